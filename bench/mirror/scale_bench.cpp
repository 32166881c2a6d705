// One full mirror run against the lab controller at scale, as run-scale-bench sets it up:
// wall time and CPU per class, peak memory, the classes staged against those served, and
// the connections over time, both as the mirror process holds them (its own sockets
// established towards the controller, accepted or waiting in its backlog) and as the
// controller serves them (its connection log).
//
//   mirror_scale_bench --header
//   mirror_scale_bench LABEL EXPECTED CONNECTION_LOG [CONNECTIONS]
//
// EXPECTED is the number of classes the controller serves; CONNECTIONS sets
// mirror_connections (absent or 0: the product's default). Runs inside the lab, with the
// lab IPMI driver preloaded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mirror_run.h"

namespace {

constexpr int kBuckets = 10;
constexpr const char kControllerPort[] = "1765";  // 5989, as /proc/net/tcp writes it

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The socket inodes the process has open.
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> out;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    char link[64];
    const ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) continue;
    const std::string l(link, static_cast<std::size_t>(n));
    if (l.rfind("socket:[", 0) == 0 && l.back() == ']') out.insert(l.substr(8, l.size() - 9));
  }
  closedir(d);
  return out;
}

// TCP connections the process holds established towards the controller's port (accepted or
// waiting in its backlog). The kernel writes /proc/net/tcp in pieces while connections come
// and go, so a connection closed after its line was written and the one that replaced it,
// written further on, would both be seen: only the sockets the process had open both before
// and after the table was read count, and it held all of those at once.
int held_by(pid_t pid) {
  const std::set<std::string> before = sockets_of(pid);
  std::vector<std::string> established;
  {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the column heads
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      const std::size_t colon = remote.find(':');
      if (state == "01" && colon != std::string::npos &&
          remote.substr(colon + 1) == kControllerPort)
        established.push_back(inode);
    }
  }
  const std::set<std::string> after = sockets_of(pid);
  int n = 0;
  for (const std::string& inode : established) n += before.count(inode) && after.count(inode);
  return n;
}

// The mirror's connections, sampled every 20 ms from the parent while the run goes on.
class Sampler {
 public:
  void start(pid_t mirror) {
    thread_ = std::thread([this, mirror] {
      while (!stop_) {
        const int n = held_by(mirror);
        {
          std::lock_guard<std::mutex> lock(mu_);
          samples_.emplace_back(now_ms(), n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::vector<std::pair<long long, int>> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::thread thread_;
  std::vector<std::pair<long long, int>> samples_;
};

struct Served {
  int accepted = 0;
  int most = 0;
  std::vector<std::pair<long long, int>> events;  // time, connections then served
};

// The controller's connection log ("MS open N" / "MS close N") from t0 on.
Served read_connection_log(const char* path, long long t0) {
  Served s;
  std::ifstream in(path);
  long long ms;
  std::string what;
  int n;
  while (in >> ms >> what >> n) {
    if (ms < t0) continue;
    s.events.emplace_back(ms, n);
    s.accepted += what == "open";
    s.most = std::max(s.most, n);
  }
  return s;
}

// The most connections at once in each tenth of [t0, t1]: from samples, or from events
// (a level that holds until the next event).
std::vector<int> per_bucket(const std::vector<std::pair<long long, int>>& points, long long t0,
                            long long t1, bool levels) {
  std::vector<int> most(kBuckets, 0);
  const double width = std::max<long long>(1, t1 - t0) / static_cast<double>(kBuckets);
  auto bucket = [&](long long t) {
    return std::clamp(static_cast<int>((t - t0) / width), 0, kBuckets - 1);
  };
  int level = 0;
  long long at = t0;
  for (const auto& [t, n] : points) {
    if (levels)
      for (int b = bucket(at); b <= bucket(t); ++b) most[b] = std::max(most[b], level);
    most[bucket(t)] = std::max(most[bucket(t)], n);
    level = n;
    at = t;
  }
  if (levels)
    for (int b = bucket(at); b < kBuckets; ++b) most[b] = std::max(most[b], level);
  return most;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--header") == 0) {
    std::printf("%-34s %13s %8s %9s %9s %8s %9s %8s\n", "", "staged", "wall s", "ms/class",
                "CPU ms/cl", "peak MB", "accepted", "at once");
    return 0;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: mirror_scale_bench --header | LABEL EXPECTED CONNECTION_LOG "
                 "[CONNECTIONS]\n");
    return 2;
  }
  const char* label = argv[1];
  const int expected = std::atoi(argv[2]);
  const char* log = argv[3];
  const int connections = argc > 4 ? std::atoi(argv[4]) : 0;
  mirror_bench::keep_lab_settings();

  Sampler sampler;
  mirror_bench::Result r;
  const long long t0 = now_ms();
  const bool ran = mirror_bench::run(connections, nullptr, &r,
                                     [&sampler](pid_t mirror) { sampler.start(mirror); });
  const long long t1 = now_ms();
  const auto samples = sampler.finish();
  if (!ran) {
    std::fprintf(stderr, "mirror_scale_bench: the run failed\n");
    return 1;
  }
  const Served served = read_connection_log(log, t0);
  int held = 0;
  for (const auto& s : samples) held = std::max(held, s.second);
  const int classes = std::max(1, expected);
  char staged[32];
  std::snprintf(staged, sizeof staged, "%d/%d%s", r.classes, expected,
                r.classes == expected ? "" : "!");
  std::printf("%-34s %13s %8.2f %9.3f %9.3f %8.1f %9d %4d/%-3d\n", label, staged, r.seconds,
              1000 * r.seconds / classes, 1000 * r.cpu_seconds / classes, r.peak_kb / 1024.0,
              served.accepted, held, served.most);
  const std::vector<int> open = per_bucket(samples, t0, t1, false);
  const std::vector<int> serving = per_bucket(served.events, t0, t1, true);
  std::printf("%-34s held/served per tenth:", "");
  for (int b = 0; b < kBuckets; ++b) std::printf(" %d/%d", open[b], serving[b]);
  std::printf("%s\n", r.rc != 0 ? "  (the run's status was not OK)" : "");
  return 0;
}
