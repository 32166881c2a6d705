// The provider writes fixed paths under /tmp (debug log, status files): a fuzz run gets
// a private /tmp of its own so that nothing lands on the machine.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace provider_fuzz {

// open_tree and move_mount flags (linux/mount.h).
constexpr unsigned kOpenTreeClone = 1;
constexpr unsigned kMoveMountEmptyPath = 0x00000004;

inline void write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

// The run's own files (corpus, artifacts) may lie under /tmp: the machine's /tmp stays
// reachable at /tmp/.host, and the arguments that name it are pointed there.
inline void private_tmp(int* argc, char*** argv) {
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
  int host_tmp = -1;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      (host_tmp = static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, "/tmp",
                                           kOpenTreeClone | AT_RECURSIVE | O_CLOEXEC))) < 0 ||
      mount("fuzz-tmp", "/tmp", "tmpfs", 0, "size=64m") != 0 || mkdir("/tmp/.host", 0700) != 0 ||
      syscall(SYS_move_mount, host_tmp, "", AT_FDCWD, "/tmp/.host", kMoveMountEmptyPath) != 0) {
    std::fprintf(stderr, "fuzz: cannot make a private /tmp\n");
    std::abort();
  }
  close(host_tmp);
  for (int i = 1; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    std::size_t pos = 0;
    if (arg.rfind("/tmp/", 0) != 0) {
      std::size_t eq = arg.find("=/tmp/");
      if (eq == std::string::npos) continue;
      pos = eq + 1;
    }
    arg.insert(pos + 4, "/.host");
    (*argv)[i] = strdup(arg.c_str());
  }
}

// The payload list and extraction directory lie under /var/tmp: a target that reads them
// gets a private /var/tmp as well. Call after private_tmp.
inline void private_var_tmp() {
  if (mount("fuzz-var-tmp", "/var/tmp", "tmpfs", 0, "size=64m") != 0) {
    std::fprintf(stderr, "fuzz: cannot make a private /var/tmp\n");
    std::abort();
  }
}

}  // namespace provider_fuzz
