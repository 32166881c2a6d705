// A full mirror run against the lab controller: wall time, GetClass requests per second,
// TLS handshakes the controller saw (full and resumed) and peak memory, for one
// connection at a time and for 4 at once (with and without quick ACKs), and once with a
// new connection forced for every class.
//
//   mirror_bench WRITER RUNS [HANDSHAKE_LOG]
//
// Runs inside the lab (see run-mirror-bench): the controller on its link, the lab IPMI
// driver preloaded; WRITER names how the controller writes its answers (for the table).
// Each run is its own process, so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "getclass_client.h"
#include "getclass_window.h"
#include "inventory.h"
#include "orv_links.h"
#include "settings.h"

namespace {

constexpr const char kRegFile[] = "/tmp/opp/stage_tmp/regs/nuvopp.reg";
constexpr const char kLabSettings[] = "/tmp/bench-orv.conf";

struct Row {
  int connections;
  bool reuse;       // connections and sessions shared between the classes
  bool quick_acks;  // the window's quick ACKs
};

struct Result {
  double seconds = 0;
  int classes = 0;
  int rc = 0;
};

int count_entries() {
  std::ifstream in(kRegFile);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] == '[';
  return n;
}

// Lines of the controller's handshake log that say `what`.
int count_lines(const char* path, const char* what) {
  if (path == nullptr) return 0;
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line == what;
  return n;
}

// The lab settings with mirror_connections set.
bool write_settings(int connections) {
  std::ifstream lab(kLabSettings);
  std::ofstream out(orv::kSettingsFile);
  for (std::string line; std::getline(lab, line);)
    if (line.rfind(orv::kSetMirrorConnections, 0) != 0) out << line << "\n";
  out << orv::kSetMirrorConnections << " = " << connections << "\n";
  return static_cast<bool>(out);
}

// One mirror run in a child process; false when it could not be run.
bool run(const Row& row, Result* r, long* peak_kb) {
  if (!write_settings(row.connections)) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    if (std::system("rm -rf /tmp/opp") != 0) _exit(1);
    orv::set_getclass_connection_reuse(row.reuse);
    orv::set_getclass_quick_acks(row.quick_acks);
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
  ssize_t got = read(fds[0], r, sizeof *r);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  *peak_kb = ru.ru_maxrss;
  return got == static_cast<ssize_t>(sizeof *r) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mirror_bench WRITER RUNS [HANDSHAKE_LOG]\n");
    return 2;
  }
  const std::string writer = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  const char* handshakes = argc > 3 ? argv[3] : nullptr;
  {
    // The settings as the lab has them, kept aside: each row sets its connections.
    std::ifstream in(orv::kSettingsFile);
    std::ofstream(kLabSettings) << in.rdbuf();
  }
  const Row rows[] = {{1, true, true}, {4, true, true}, {4, true, false}, {1, false, true}};
  for (const Row& row : rows) {
    if (!row.reuse && writer != "whole") continue;  // a new connection per class: once
    double best = 0;
    long peak = 0;
    int full = 0, resumed = 0;
    Result best_r;
    for (int i = 0; i < runs; ++i) {
      Result r;
      long kb = 0;
      const int full0 = count_lines(handshakes, "full");
      const int resumed0 = count_lines(handshakes, "resumed");
      if (!run(row, &r, &kb)) {
        std::fprintf(stderr, "mirror_bench: a run failed\n");
        return 1;
      }
      if (r.rc != 0) std::fprintf(stderr, "mirror_bench: the run ended with status %d\n", r.rc);
      if (best == 0 || r.seconds < best) {
        best = r.seconds;
        best_r = r;
        full = count_lines(handshakes, "full") - full0;
        resumed = count_lines(handshakes, "resumed") - resumed0;
      }
      if (kb > peak) peak = kb;
    }
    char label[64];
    std::snprintf(label, sizeof label, "%s, %d %s%s%s", writer.c_str(), row.connections,
                  row.connections == 1 ? "connection" : "connections",
                  row.reuse ? "" : ", new per class", row.quick_acks ? "" : ", no quick ACK");
    std::printf("%-40s %8d %9.3f %11.1f %9d %9d %9.1f\n", label, best_r.classes, best,
                best_r.classes / best, full, resumed, peak / 1024.0);
  }
  return 0;
}
