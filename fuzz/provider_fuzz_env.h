// The provider writes fixed paths under /tmp (debug log, status files): a fuzz run gets
// a private /tmp of its own so that nothing lands on the machine.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace provider_fuzz {

inline void write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

inline void private_tmp() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      std::fprintf(stderr, "fuzz: cannot make a private /tmp\n");
      std::abort();
    }
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("fuzz-tmp", "/tmp", "tmpfs", 0, "size=64m") != 0) {
    std::fprintf(stderr, "fuzz: cannot make a private /tmp\n");
    std::abort();
  }
}

}  // namespace provider_fuzz
