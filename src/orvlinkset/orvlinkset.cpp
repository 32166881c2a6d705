// orvlinkset's driver: the lock file, the list of USB interfaces and the two passes.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "bounded_copy.h"
#include "diag_log.h"
#include "orvlinkset.h"
#include "safefs.h"
#include "shell_boundary.h"

namespace linkset {
namespace {

// The listing tool runs alone, so that its own exit status is the one seen; the lines
// naming a USB interface and their first word are picked here, as "grep vusb | cut -d' '
// -f 1" would.
constexpr const char kFmtNicListing[] = "esxcfg-nics -l";

constexpr const char kLogEnter[] = "Orvlinkset: enter";
constexpr const char kLogExit[] = "Orvlinkset: exit";

// Appends text to the zero-filled list, never past its end.
void append(char (&nics)[kNicListSize], std::string_view text) {
  std::size_t used = orv::field_len(nics);
  orv::copy_bounded(nics + used, sizeof nics - used, text);
}

}  // namespace

void copy_word_unusable(char* field, std::size_t size) {
  orv::copy_bounded(field, size, kUnusable);
}

int create_active_lock(const char* path) {
  std::string dir, name;
  if (!safefs::split_path(path, &dir, &name)) {
    errno = EINVAL;
    return -1;
  }
  for (int tries = 0; tries < 4; ++tries) {
    std::string why;
    safefs::Fd fd = safefs::open_write(path, safefs::Write::append, 0600, &why);
    if (!fd) {
      // Another account's file, a link or anything else at the name is taken over.
      if (!safefs::remove_tree(dir, name, &why)) break;
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return -1;
      break;
    }
    // The instance that held the lock removes the name as it ends: the lock counts only
    // on the file that the name still names.
    struct stat held, named;
    if (::fstat(fd.get(), &held) == 0 && ::lstat(path, &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd.release();
  }
  errno = EPERM;
  return -1;
}

int release_active_lock(const char* path, int fd) {
  struct stat st;
  int rc = ::lstat(path, &st) == 0 ? ::unlink(path) : 0;
  if (fd >= 0) ::close(fd);
  return rc;
}

const char* copy_till_blank(const char* p, char* target, std::size_t max) {
  if (p == nullptr || target == nullptr) return nullptr;
  std::size_t n = 0;
  while (n < max && p[n] != '\0' && p[n] != ' ' && p[n] != '\n' && p[n] != '\t' && p[n] != '\r') {
    target[n] = p[n];
    ++n;
  }
  target[n] = '\0';
  return p + n;
}

int not_blank(char c) { return (c == '\0' || c == '\t' || c == '\n' || c == ' ') ? 0 : 1; }

int get_lan_usb_nics(char (&nics)[kNicListSize]) {
  Listing listing(kFmtNicListing, {});
  if (!listing) return 1;
  char line[1024];
  int count = 0;
  while (listing.next(line)) {
    std::string_view text(line);
    if (text.find("vusb") == std::string_view::npos) continue;
    bool line_end = text.back() == '\n';
    std::string_view name = text.substr(0, text.find_first_of(line_end ? " \n" : " "));
    // 49 characters at a time, line end included: a longer name is no name of this list.
    std::string entry(name.size() + line_end < kNameSize ? name : kUnusable);
    if (line_end || entry == kUnusable) entry += '\n';
    orv_log("Orvlinkset: get_lan_usb_nics, nic is %s", entry.c_str());
    if (count >= kMaxNics) continue;
    std::string_view entry_name(entry);
    if (entry_name.back() == '\n') entry_name.remove_suffix(1);
    // ";" ends an entry of the list: a name holding one cannot be entered as it is.
    if (entry_name.find(';') != std::string_view::npos) entry_name = kUnusable;
    append(nics, entry_name);
    if (entry.back() == '\n') append(nics, "\n");
    append(nics, ";");
    ++count;
  }
  // The tool could not be run (not found) or failed: no listing to go by.
  return listing.close() ? 0 : 1;
}

int orvlinkset_run() {
  orv_log(kLogEnter);
  const int lock = create_active_lock(kLockFile);
  if (lock < 0) {
    // Another instance holds the lock: nothing to do. Any other reason means this run
    // could not do its work.
    const bool held = errno == EWOULDBLOCK;
    orv_log(held ? "Orvlinkset: there is another process running."
                 : "Orvlinkset: create_active_lock failed.");
    return held ? 0 : 1;
  }

  char nics[kNicListSize] = {};
  if (get_lan_usb_nics(nics) != 0) {
    orv_log("Orvlinkset: exit, get usb nic failed");
    release_active_lock(kLockFile, lock);
    return 1;
  }
  orv_log("Orvlinkset:  get usb nic %s", nics);

  del_unused_vnic(nics);

  char reconfig_nics[kMaxNics][kNameSize] = {};
  int reconfig_count = 0;
  char nic_name[kNameSize] = {};
  std::size_t len = 0;
  bool too_long = false;
  for (const char* p = nics; *p != '\0'; ++p) {
    if (*p == '\n') continue;
    if (*p != ';') {
      if (len + 1 < sizeof nic_name)
        nic_name[len++] = *p;
      else
        too_long = true;
      continue;
    }
    if (too_long) orv::copy_field(nic_name, kUnusable);
    if (lan_usb_config(nic_name) != 0 && reconfig_count < kMaxNics)
      orv::copy_field(reconfig_nics[reconfig_count++], nic_name);
    std::memset(nic_name, 0, sizeof nic_name);
    len = 0;
    too_long = false;
  }

  for (int i = 0; i < reconfig_count; ++i) {
    int rc = lan_usb_config(reconfig_nics[i]);
    if (rc != 0) {
      release_active_lock(kLockFile, lock);
      return 1;
    }
  }

  release_active_lock(kLockFile, lock);
  orv_log(kLogExit);
  return 0;
}

}  // namespace linkset
