// A full mirror run against the lab controller: wall time, GetClass requests per second
// and peak memory, with connections and TLS sessions shared between the classes and with
// a new connection forced for every class.
//
//   mirror_bench [RUNS]
//
// Runs inside the lab (see run-mirror-bench): the controller on its link, the lab IPMI
// driver preloaded. Each run is its own process, so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "inventory.h"
#include "getclass_client.h"
#include "orv_links.h"

namespace {

constexpr const char kRegFile[] = "/tmp/opp/stage_tmp/regs/nuvopp.reg";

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

// One mirror run in a child process; false when it could not be run.
bool run(bool reuse, Result* r, long* peak_kb) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    if (std::system("rm -rf /tmp/opp") != 0) _exit(1);
    orv::set_getclass_connection_reuse(reuse);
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
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  std::printf("%-34s %8s %10s %12s %12s\n", "full mirror over HTTPS", "classes", "seconds",
              "requests/s", "peak MB");
  for (bool reuse : {true, false}) {
    double best = 0;
    long peak = 0;
    Result best_r;
    for (int i = 0; i < runs; ++i) {
      Result r;
      long kb = 0;
      if (!run(reuse, &r, &kb)) {
        std::fprintf(stderr, "mirror_bench: a run failed\n");
        return 1;
      }
      if (r.rc != 0) std::fprintf(stderr, "mirror_bench: the run ended with status %d\n", r.rc);
      if (best == 0 || r.seconds < best) {
        best = r.seconds;
        best_r = r;
      }
      if (kb > peak) peak = kb;
    }
    std::printf("%-34s %8d %10.3f %12.1f %12.1f\n",
                reuse ? "shared connections and sessions" : "new connection per class",
                best_r.classes, best, best_r.classes / best, peak / 1024.0);
  }
  return 0;
}
