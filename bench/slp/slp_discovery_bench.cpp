// slp_discovery_bench LABEL [ROUNDS]: times util_init_slp_discovery on the lab link that is
// up (see bench/slp/run) and prints the figures in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orv_discovery.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: slp_discovery_bench LABEL [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::vector<double> ms;
  int found = 0;
  for (int i = 0; i < rounds; ++i) {
    char addr[20], http[20], https[20];
    const auto t0 = std::chrono::steady_clock::now();
    found += util_init_slp_discovery(nullptr, addr, sizeof addr, http, sizeof http, https) == 0;
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s rounds %3d  found %3d  min %8.1f ms  median %8.1f ms  max %8.1f ms\n", argv[1],
              rounds, found, ms.front(), ms[ms.size() / 2], ms.back());
  return 0;
}
