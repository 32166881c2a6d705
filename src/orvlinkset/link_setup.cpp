// Set-up of one USB interface: switch, uplink, port group, VMkernel interface, address.
#include <cstring>
#include <string>
#include <string_view>

#include "bounded_copy.h"
#include "diag_log.h"
#include "host.h"
#include "orv_links.h"
#include "orvlinkset.h"
#include "shell_boundary.h"

namespace linkset {
namespace {

// The switch and port group of each link; its addresses are in orv_links.h (the search
// address with kMaskSearch, the host side as the default with kMaskLink).
struct LinkRow {
  const char* vswitch;
  const char* orv_pg_group;
};

constexpr LinkRow kLinks[kMaxNics] = {
    {"vSwitchUSB0", "ORV_Network0"},
    {"vSwitchUSB1", "ORV_Network1"},
    {"vSwitchUSB2", "ORV_Network2"},
    {"vSwitchUSB3", "ORV_Network3"},
};
static_assert(kMaxNics == kOrvLinkCount);

constexpr const char kMaskSearch[] = "255.255.0.0";
constexpr const char kMaskLink[] = "255.255.255.0";
constexpr const char kNotAvailable[] = "N/A";
constexpr const char kIpv4[] = "IPv4";
constexpr const char kHostPart[] = "101";

constexpr const char kFmtSwitchListing[] = "esxcfg-vswitch -l | grep %s";
constexpr const char kFmtSwitchAdd[] = " esxcli network  vswitch  standard   add -v %s";
constexpr const char kFmtUplinkAdd[] =
    "esxcli network  vswitch  standard     uplink   add  -u %s  -v  %s";
constexpr const char kFmtPortGroupAdd[] =
    "esxcli network vswitch  standard  portgroup  add -p   %s  -v %s";
constexpr const char kFmtVmkListing[] = "esxcfg-vmknic -l | grep %s";
constexpr const char kFmtVmkAdd[] = "esxcli network ip   interface    add  -p %s";
constexpr const char kFmtVmkName[] = "esxcfg-vmknic -l | grep  %s | cut -d' ' -f 1 ";
constexpr const char kFmtStartAddrSetup[] =
    "esxcli network ip   interface    ipv4 set -i %s -I %s -N  255.255.0.0 -t static ";
constexpr const char kFmtStartAddrStep[] =
    "esxcli network ip   interface ipv4 set -i %s -I %s -N  255.255.0.0 -t static ";
constexpr const char kFmtFinalAddr[] =
    "esxcli network ip   interface ipv4 set -i %s -I %s -N  255.255.255.0 -t static ";

// The last character of the name as a digit 0..3; -1 otherwise.
int nic_index_of(const char* name) {
  std::size_t n = name ? std::strlen(name) : 0;
  if (n == 0) return -1;
  char c = name[n - 1];
  return (c >= '0' && c < '0' + kMaxNics) ? c - '0' : -1;
}

// The controller's address as the host's: everything after the last "." becomes "101".
// -1 without a "."; 1 when the result is no usable address; 0 with it in host.
int host_address_of(const char* found, char (&host)[kAddrSize]) {
  std::string_view addr(found);
  std::size_t dot = addr.rfind('.');
  if (dot == std::string_view::npos) return -1;
  if (!orv::copy_field(host, std::string(addr.substr(0, dot + 1)) + kHostPart)) return 1;
  return txt::is_ipv4(host) ? 0 : 1;
}

}  // namespace

int get_inter_from_pg(const char* pg_name, char (&vmk_name)[kNameSize]) {
  Listing listing(kFmtVmkName, {name_arg(pg_name)});
  if (!listing) return 1;
  if (!listing.next(vmk_name)) return 1;
  char* nl = std::strchr(vmk_name, '\n');
  if (nl != nullptr) *nl = '\0';
  return 0;
}

int config_lan_addr(const char* curr_ip, const char* curr_mask, const char* vmk_name,
                    int nic_index) {
  orv_log("config_lan_addr: enter, current_ip %s , current_mask %s, vmk_name %s, nic_index %d",
          curr_ip, curr_mask, vmk_name, nic_index);
  if (nic_index < 0 || nic_index >= kMaxNics) return -1;
  const char* search_ip = orv::kLinkSearchAddr[nic_index];

  char bind[kAddrSize];
  orv::copy_field(bind, curr_ip);
  char host[kAddrSize] = {};
  for (int attempt = 1;; ++attempt) {
    char found[kAddrSize] = {};
    int got = -1;
    // Only an interface address can say where to search from.
    if (txt::is_ipv4(bind) &&
        orv::host().slp_addr_discovery(bind, found, static_cast<int>(sizeof found)) == 0) {
      found[sizeof found - 1] = '\0';
      got = host_address_of(found, host);
      if (got < 0) return -1;
    }
    if (got == 0) break;
    if (attempt == 1) {
      orv_log("config_lan_addr: util_orv_addr_slp_discovery failed for the first time");
      if (!run_command(kFmtStartAddrStep, {name_arg(vmk_name), addr_arg(search_ip)})) return -1;
      orv::copy_field(bind, search_ip);
      continue;
    }
    orv_log(
        "config_lan_addr: util_orv_addr_slp_discovery failed for the second time, use the default "
        "one");
    // The default address counts only when it was really set.
    return run_command(kFmtFinalAddr, {name_arg(vmk_name), addr_arg(int_bind[nic_index])}) ? 1 : -1;
  }

  orv_log("config_lan_addr: util_orv_addr_slp_discovery get the ip %s ", host);
  if (std::strcmp(host, bind) == 0 && curr_mask != nullptr &&
      std::strcmp(curr_mask, kMaskLink) == 0) {
    orv_log("config_lan_addr: exit, The same ip, no need re-config ");
    return 0;
  }
  orv_log("config_lan_addr: config network ");
  if (run_command(kFmtFinalAddr, {name_arg(vmk_name), addr_arg(host)})) {
    orv_log("config_lan_addr: exit");
    return 0;
  }
  run_command(kFmtStartAddrStep, {name_arg(vmk_name), addr_arg(search_ip)});
  return -1;
}

int lan_usb_config(const char* nic_name) {
  orv_log("Config lau_usb: enter");
  int index = nic_index_of(nic_name);
  if (index < 0) return 1;
  const LinkRow& row = kLinks[index];

  char switch_name[kNameSize] = {};
  char pg_name[kNameSize] = {};
  char vmk_name[kNameSize] = {};
  char curr_ip[kAddrSize] = {};
  char curr_mask[kAddrSize] = {};
  int find_vswitch = 0, find_port_group = 0, add_vmknic = 1, need_reconfig = 0;
  char line[kLineSize];

  {
    // The first line is the switch with this uplink, the second a port group on it.
    Listing switches(kFmtSwitchListing, {name_arg(nic_name)});
    if (!switches) return 1;
    if (switches.next(line)) {
      take_word(skip_blank(line), switch_name);
      find_vswitch = 1;
      if (switches.next(line)) {
        take_word(skip_blank(line), pg_name);
        find_port_group = 1;
      }
    }
  }

  if (!find_vswitch) {
    orv::copy_field(switch_name, row.vswitch);
    if (!run_command(kFmtSwitchAdd, {name_arg(switch_name)})) return 1;
    if (!run_command(kFmtUplinkAdd, {name_arg(nic_name), name_arg(switch_name)})) return 1;
  }

  if (find_port_group) {
    Listing vmknics(kFmtVmkListing, {name_arg(pg_name)});
    if (!vmknics) return 1;
    while (vmknics.next(line)) {
      add_vmknic = 0;
      const char* ipv4 = std::strstr(line, kIpv4);
      if (ipv4 == nullptr) continue;
      take_word(line, vmk_name);
      const char* p = take_word(skip_blank(ipv4 + sizeof kIpv4 - 1), curr_ip);
      take_word(skip_blank(p), curr_mask);
      if (std::strcmp(curr_ip, kNotAvailable) == 0 || std::strcmp(curr_mask, kNotAvailable) == 0)
        need_reconfig = 1;
    }
  } else {
    orv::copy_field(pg_name, row.orv_pg_group);
    if (!run_command(kFmtPortGroupAdd, {name_arg(pg_name), name_arg(switch_name)})) return 1;
  }

  int rc;
  if (add_vmknic) {
    if (!run_command(kFmtVmkAdd, {name_arg(pg_name)})) return 1;
    if (get_inter_from_pg(pg_name, vmk_name) != 0) return 1;
    if (!run_command(kFmtStartAddrSetup,
                     {name_arg(vmk_name), addr_arg(orv::kLinkSearchAddr[index])}))
      return 1;
    rc = config_lan_addr(orv::kLinkSearchAddr[index], kMaskSearch, vmk_name, index);
  } else if (need_reconfig) {
    if (!run_command(kFmtStartAddrSetup,
                     {name_arg(vmk_name), addr_arg(orv::kLinkSearchAddr[index])}))
      return 1;
    rc = config_lan_addr(orv::kLinkSearchAddr[index], kMaskSearch, vmk_name, index);
  } else {
    rc = config_lan_addr(curr_ip, curr_mask, vmk_name, index);
  }
  return rc < 0 ? 1 : 0;
}

}  // namespace linkset
