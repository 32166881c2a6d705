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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "getclass_client.h"
#include "getclass_window.h"
#include "mirror_run.h"

namespace {

struct Row {
  int connections;
  bool reuse;       // connections and sessions shared between the classes
  bool quick_acks;  // the window's quick ACKs
};

// Lines of the controller's handshake log that say `what`.
int count_lines(const char* path, const char* what) {
  if (path == nullptr) return 0;
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line == what;
  return n;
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
  mirror_bench::keep_lab_settings();  // each row sets its connections
  const Row rows[] = {{1, true, true}, {4, true, true}, {4, true, false}, {1, false, true}};
  for (const Row& row : rows) {
    if (!row.reuse && writer != "whole") continue;  // a new connection per class: once
    double best = 0;
    long peak = 0;
    int full = 0, resumed = 0;
    mirror_bench::Result best_r;
    for (int i = 0; i < runs; ++i) {
      mirror_bench::Result r;
      const int full0 = count_lines(handshakes, "full");
      const int resumed0 = count_lines(handshakes, "resumed");
      const auto switches = [&row] {
        orv::set_getclass_connection_reuse(row.reuse);
        orv::set_getclass_quick_acks(row.quick_acks);
      };
      if (!mirror_bench::run(row.connections, switches, &r)) {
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
      if (r.peak_kb > peak) peak = r.peak_kb;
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
