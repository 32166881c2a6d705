// orvlinkset's reading of the hypervisor's listings. The input is one flag byte and then
// the listings, separated by NUL bytes, in this order: interfaces, switches of vusb0,
// VMkernel interfaces of a port group, name of a port group's interface, full switch
// listing, USB switch listing, one-word switch listing. Whatever they hold, every command
// that is run must keep to its format: no value may bring shell syntax along.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "orvlinkset.h"
#include "shell_boundary.h"

namespace {

std::vector<std::string> g_listings;
unsigned g_flags = 0;
int g_discoveries = 0;

// Every command line is a format with checked names and addresses put in.
void check_line(const char* cmd) {
  for (const char* p = cmd; *p; ++p) {
    if (std::strchr(";&`()<>\"\\*?~#!\n\r\t", *p) != nullptr) std::abort();
    if (*p == '$' && p[1] != '1' && p[1] != '6') std::abort();
  }
}

std::size_t kind_of(std::string_view cmd) {
  if (cmd.rfind("esxcfg-nics", 0) == 0) return 0;
  if (cmd.rfind("esxcfg-vswitch -l | grep vusb |", 0) == 0) return 5;
  if (cmd.rfind("esxcfg-vswitch -l | grep ", 0) == 0) return 1;
  if (cmd.rfind("esxcfg-vmknic -l | grep  ", 0) == 0) return 3;
  if (cmd.rfind("esxcfg-vmknic -l | grep ", 0) == 0) return 2;
  if (cmd.find("print $1, $6") != std::string_view::npos) return 4;
  return 6;
}

int fake_run(const char* cmd) {
  check_line(cmd);
  return (g_flags & 1) ? (1 << 8) : 0;
}

FILE* fake_open(const char* cmd) {
  check_line(cmd);
  std::size_t k = kind_of(cmd);
  if (k >= g_listings.size() || g_listings[k].empty()) return std::fopen("/dev/null", "r");
  return fmemopen(g_listings[k].data(), g_listings[k].size(), "r");
}

int fake_close(FILE* f) { return std::fclose(f); }

int fake_discover(const char* bind, char* out, int size) {
  check_line(bind);
  if (((g_flags >> 1) >> (g_discoveries++ & 3)) & 1) return -1;
  std::snprintf(out, static_cast<std::size_t>(size), "%s",
                (g_flags & 0x40) ? "169.254.97.118" : "169.254.95.118");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_flags = data[0];
  g_discoveries = 0;
  g_listings.clear();
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (g_listings.size() < 7) {
    std::size_t z = rest.find('\0');
    g_listings.emplace_back(rest.substr(0, z));
    if (z == std::string_view::npos) break;
    rest.remove_prefix(z + 1);
  }

  orv::Host& ops = orv::host();
  ops.run = fake_run;
  ops.open_pipe = fake_open;
  ops.close_pipe = fake_close;
  ops.slp_addr_discovery = fake_discover;

  char nics[linkset::kNicListSize] = {};
  linkset::get_lan_usb_nics(nics);
  if (nics[sizeof nics - 1] != '\0') std::abort();
  linkset::del_unused_vnic(nics);
  linkset::lan_usb_config("vusb0");
  char vmk[linkset::kNameSize];
  linkset::get_inter_from_pg("ORV_Network0", vmk);
  return 0;
}
