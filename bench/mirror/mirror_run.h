// One full mirror run in a child process, for the mirror benchmarks: the lab's settings
// with mirror_connections set, the staging tree emptied, get_orv_schema against the lab
// controller, and what the run cost (wall time, CPU, peak memory) and staged.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "inventory.h"
#include "orv_links.h"
#include "settings.h"

namespace mirror_bench {

inline constexpr const char kRegFile[] = "/tmp/opp/stage_tmp/regs/nuvopp.reg";
inline constexpr const char kLabSettings[] = "/tmp/bench-orv.conf";

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kb = 0;
  int classes = 0;  // registration entries staged
  int rc = 0;       // the run's CIM status
};

// Registration entries in the staged registration file.
inline int count_entries() {
  std::ifstream in(kRegFile);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] == '[';
  return n;
}

// Keeps the settings as the lab has them aside (once, before the first run).
inline void keep_lab_settings() {
  std::ifstream in(orv::kSettingsFile);
  std::ofstream(kLabSettings) << in.rdbuf();
}

// The lab settings with mirror_connections set (0: the product's default).
inline bool write_settings(int connections) {
  std::ifstream lab(kLabSettings);
  std::ofstream out(orv::kSettingsFile);
  for (std::string line; std::getline(lab, line);)
    if (line.rfind(orv::kSetMirrorConnections, 0) != 0) out << line << "\n";
  if (connections > 0) out << orv::kSetMirrorConnections << " = " << connections << "\n";
  return static_cast<bool>(out);
}

// One run with the given connections; in_child runs in the child before the mirror
// (switches of the library), started in the parent once the child runs (with the child's
// pid). False when the run could not be made.
inline bool run(int connections, const std::function<void()>& in_child, Result* r,
                const std::function<void(pid_t)>& started = nullptr) {
  if (!write_settings(connections)) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    if (std::system("rm -rf /tmp/opp") != 0) _exit(1);
    if (in_child) in_child();
    CMPIStatus st{CMPI_RC_OK, nullptr};
    auto t0 = std::chrono::steady_clock::now();
    get_orv_schema(orv::host_link_addr(), "/dev/ipmi0", &st);
    Result out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.classes = count_entries();
    out.rc = st.rc;
    ssize_t w = write(fds[1], &out, sizeof out);
    _exit(w == static_cast<ssize_t>(sizeof out) ? 0 : 1);
  }
  close(fds[1]);
  if (started) started(pid);
  ssize_t got = read(fds[0], r, sizeof *r);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r->peak_kb = ru.ru_maxrss;
  r->cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return got == static_cast<ssize_t>(sizeof *r) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace mirror_bench
