// orvlinkset: the host's networking towards the controller's USB network interfaces.
//
// For each USB interface ("vusb" in its name, index = its last character, 0..3) the tool
// makes sure a standard virtual switch with the interface as uplink, a port group on it
// and a VMkernel interface in that port group exist, and gives the VMkernel interface the
// ".101" address of the controller's subnet, found over SLP. Before that it removes what
// earlier runs left for interfaces that have gone. Every change is made through the
// hypervisor's command-line tools (shell_boundary.h).
#pragma once

#include <cstddef>

#include "text.h"

namespace linkset {

inline constexpr const char kLockFile[] = "/tmp/lauusb_flag";

inline constexpr std::size_t kNicListSize = 204;  // the NIC list
inline constexpr std::size_t kNameSize = 50;      // names: 49 characters and terminator
inline constexpr std::size_t kAddrSize = 20;      // addresses and netmasks
inline constexpr std::size_t kLineSize = 1024;    // listing lines
inline constexpr int kMaxNics = 4;

// --- driver and helpers (orvlinkset.cpp)

// The whole run; returns the exit status (0 or 1).
int orvlinkset_run();

// The one-instance lock: path opened as a file of ours (another account's file, a link or
// anything else at the name is removed and made anew, 0600) and held with an exclusive,
// non-blocking flock, so a file left by an instance that died does not block. Returns the
// held descriptor, or -1 with errno EWOULDBLOCK when another instance holds the lock (any
// other errno: the lock could not be made).
int create_active_lock(const char* path);
// Removes path while the lock is still held, then closes fd (-1: none). The result of the
// removal; 0 when path does not exist.
int release_active_lock(const char* path, int fd);

// Appends the USB interface names of the host to nics (zero-filled, kNicListSize bytes),
// each as the name, its line end and ";"; at most kMaxNics entries. A name that cannot be
// held (too long, or containing ";") is entered as kUnusable. 0 when the listing tool ran
// and exited with status 0 (even if it named no interface), 1 when it could not be run
// (not found) or exited with another status.
int get_lan_usb_nics(char (&nics)[kNicListSize]);

// The first position that is not a space, line feed, tab or carriage return; null for null.
using txt::skip_blank;
// Copies characters up to the first space, line feed, tab, carriage return or end of text,
// at most max characters, into target (which must hold max + 1) and terminates it. Returns
// the position after the copied characters; null when p or target is null.
const char* copy_till_blank(const char* p, char* target, std::size_t max);
// 0 for NUL, tab, line feed and space; 1 otherwise.
int not_blank(char c);

// The word at p (see copy_till_blank) into a fixed field. A word that does not fit is not
// cut: the field gets kUnusable. Returns the position after the word.
template <std::size_t N>
const char* take_word(const char* p, char (&field)[N]);

// --- set-up of one interface (link_setup.cpp)

// 0 when the interface ended up configured, 1 on any failure.
int lan_usb_config(const char* nic_name);
// 0 when the address is set or already right; 1 when the link's default address was
// applied after two failed discoveries; -1 on failure.
int config_lan_addr(const char* curr_ip, const char* curr_mask, const char* vmk_name,
                    int nic_index);
// 0 with the name of the port group's VMkernel interface in vmk_name; 1 when none was
// found or the listing could not be started.
int get_inter_from_pg(const char* pg_name, char (&vmk_name)[kNameSize]);

// --- clean-up of stale switches (stale_cleanup.cpp)

// Removes each "vSwitchUSBn" switch that lost its "vusbn" uplink, after the VMkernel
// interfaces of its port groups. 0 when everything went through, 1 otherwise.
int del_failed_switch();
// del_failed_switch, then removes the VMkernel interfaces of the port groups of every
// switch whose "vusb" uplink is not in nics. 0 when done, 1 on the first failure.
int del_unused_vnic(const char* nics);

// --- implementation

void copy_word_unusable(char* field, std::size_t size);

template <std::size_t N>
const char* take_word(const char* p, char (&field)[N]) {
  const char* end = copy_till_blank(p, field, N - 1);
  if (end == nullptr) {
    field[0] = '\0';
    return p;
  }
  if (*end != '\0' && *end != ' ' && *end != '\n' && *end != '\t' && *end != '\r') {
    copy_word_unusable(field, N);
    while (*end != '\0' && *end != ' ' && *end != '\n' && *end != '\t' && *end != '\r') ++end;
  }
  return end;
}

}  // namespace linkset
