// Clean-up of what earlier runs left for USB interfaces that have gone.
//
// The switch listing has, for each switch, a header line starting with the word "Switch",
// the switch's own line (name first, uplinks in the sixth column), a header line starting
// with the word "PortGroup", one line per port group (name first), and blank lines.
#include <cstring>
#include <string_view>

#include "bounded_copy.h"
#include "diag_log.h"
#include "orvlinkset.h"
#include "shell_boundary.h"

namespace linkset {
namespace {

constexpr const char kFmtFullListing[] = "esxcfg-vswitch -l | awk -F' ' {'print $1, $6'}";
constexpr const char kFmtUsbListing[] =
    "esxcfg-vswitch -l | grep vusb | awk -F' ' {'print $1, $6'}";
constexpr const char kFmtOneWordListing[] = "esxcfg-vswitch -l | awk -F' ' {'print $1'}";
constexpr const char kFmtRemoveSwitch[] = " esxcli network  vswitch standard  remove -v  %s";
constexpr const char kFmtRemoveVmk[] = "esxcli network ip  interface    remove -i  %s";

constexpr const char kSwitchHeader[] = "Switch";
constexpr const char kPortGroupHeader[] = "PortGroup";
constexpr const char kOurSwitch[] = "vSwitchUSB";
constexpr const char kUsbNic[] = "vusb";

constexpr const char kLogEnter[] = "del_unused_vnic: enter";
constexpr const char kLogExit[] = "del_unused_vnic: exit";

// Removes the VMkernel interface of a port group; false when there is none or the
// removal failed.
bool remove_vmknic_of(const char* pg_name) {
  char vmk_name[kNameSize] = {};
  if (get_inter_from_pg(pg_name, vmk_name) != 0) return false;
  return run_command(kFmtRemoveVmk, {name_arg(vmk_name)});
}

// Whether name is one of the entries ("name", line end, ";") of the NIC list.
bool in_nic_list(const char* nics, const char* name) {
  return nics != nullptr && std::strstr(nics, name) != nullptr;
}

}  // namespace

int del_failed_switch() {
  Listing listing(kFmtFullListing, {});
  if (!listing) return 1;

  char line[kLineSize];
  char print1[kNameSize] = {};
  char vswitch[kNameSize] = {};
  char vswitch_index[2] = {};
  char vmnic_full[sizeof kUsbNic + 1] = {};
  int found_switch = 0, found_pg = 0, need_delete = 0;

  while (listing.next(line)) {
    // The first word is the text before the first space.
    const char* rest = take_word(line, print1);
    if (print1[0] == '\0') continue;

    if (std::strcmp(print1, kSwitchHeader) == 0) {
      if (need_delete && !run_command(kFmtRemoveSwitch, {name_arg(vswitch)})) return 1;
      found_switch = 1;
      found_pg = 0;
      need_delete = 0;
    } else if (std::strcmp(print1, kPortGroupHeader) == 0) {
      found_pg = 1;
    } else if (found_switch) {
      // The switch's own line: its name and its uplinks.
      found_switch = 0;
      orv::copy_field(vswitch, print1);
      const char* up = skip_blank(rest);
      std::string_view vmnic(up, std::strcspn(up, " \t\r\n"));
      const char* ours = std::strstr(vswitch, kOurSwitch);
      if (ours != nullptr) {
        // The digit after "vSwitchUSB" names the uplink the switch was made for.
        vswitch_index[0] = ours[sizeof kOurSwitch - 1];
        orv::copy_field(vmnic_full, std::string(kUsbNic) + vswitch_index);
        if (vmnic.find(vmnic_full) == std::string_view::npos) need_delete = 1;
      }
    } else if (found_pg && need_delete) {
      // A port group of the switch that is about to go.
      if (!remove_vmknic_of(print1)) return 1;
    }
  }
  listing.close();

  if (need_delete && !run_command(kFmtRemoveSwitch, {name_arg(vswitch)})) return 1;
  return 0;
}

int del_unused_vnic(const char* nics) {
  orv_log(kLogEnter);
  if (del_failed_switch() != 0) {
    orv_log("del_unused_vnic: exit, del_failed_switch failed");
    return 1;
  }

  Listing usb(kFmtUsbListing, {});
  if (!usb) return 1;
  char line[kLineSize];
  char vswitch[kNameSize];
  char nic[kNameSize];
  while (usb.next(line)) {
    const char* p = take_word(skip_blank(line), vswitch);
    take_word(skip_blank(p), nic);
    if (vswitch[0] == '\0' || nic[0] == '\0') continue;
    // A switch name that cannot be told apart from others is left alone.
    if (!is_valid_name(vswitch)) continue;
    if (in_nic_list(nics, nic)) continue;

    // The uplink has gone: every port group of this switch loses its VMkernel interface.
    int match_switch = 0, match_pg = 0;
    Listing words(kFmtOneWordListing, {});
    if (!words) continue;
    char wline[kLineSize];
    char word[kNameSize];
    while (words.next(wline)) {
      take_word(wline, word);
      if (word[0] != '\0' && std::strcmp(word, vswitch) == 0) {
        match_switch = 1;
      } else if (std::strcmp(word, kSwitchHeader) == 0) {
        match_switch = 0;
        match_pg = 0;
      } else if (std::strcmp(word, kPortGroupHeader) == 0) {
        if (match_switch) match_pg = 1;
      } else if (not_blank(wline[0]) && match_switch && match_pg) {
        if (!remove_vmknic_of(word)) return 1;
      }
    }
  }
  orv_log(kLogExit);
  return 0;
}

}  // namespace linkset
