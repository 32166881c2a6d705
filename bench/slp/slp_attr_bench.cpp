// slp_attr_bench LABEL [ROUNDS]: times one attribute lookup for the controller's service
// URL on the lab link that is up (see bench/slp/run): by unicast to the agent that
// reported the URL (the URL found on the same handle) and by multicast convergence (a
// handle that has not seen the URL). Prints the figures in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "slp.h"
#include "slp_timing.h"

namespace {

SLPBoolean keep_url(SLPHandle, const char* url, unsigned short, SLPError err, void* cookie) {
  if (url != nullptr && err == SLP_OK) *static_cast<std::string*>(cookie) = url;
  return SLP_TRUE;
}

SLPBoolean count_attrs(SLPHandle, const char* attrs, SLPError err, void* cookie) {
  if (attrs != nullptr && err == SLP_OK) ++*static_cast<int*>(cookie);
  return SLP_TRUE;
}

void print(const char* label, const char* how, std::vector<double>& ms, int found) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s %-10s rounds %3zu  found %3d  min %8.1f ms  median %8.1f ms  max %8.1f ms\n",
              label, how, ms.size(), found, ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: slp_attr_bench LABEL [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const char* wait = std::getenv("SLP_WAIT_MS");
  const char* max_wait = std::getenv("SLP_MAX_WAIT_MS");
  orv_slp::set_timing(wait ? std::atoi(wait) : orv_slp::kDefaultWaitMs,
                      max_wait ? std::atoi(max_wait) : orv_slp::kDefaultMaxWaitMs);
  std::vector<double> unicast, multicast;
  int found_u = 0, found_m = 0;
  for (int i = 0; i < rounds; ++i) {
    SLPHandle h = nullptr, fresh = nullptr;
    if (SLPOpen("", SLP_FALSE, &h) != SLP_OK || SLPOpen("", SLP_FALSE, &fresh) != SLP_OK) return 1;
    SLPAssociateIFList(h, "169.254.95.101");
    SLPAssociateIFList(fresh, "169.254.95.101");
    std::string url;
    SLPFindSrvs(h, "management-hardware.NUV:orvunit", "", "", keep_url, &url);
    if (url.empty()) {
      std::fprintf(stderr, "slp_attr_bench: no service URL found\n");
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    SLPFindAttrs(h, url.c_str(), "", "", count_attrs, &found_u);
    auto t1 = std::chrono::steady_clock::now();
    SLPFindAttrs(fresh, url.c_str(), "", "", count_attrs, &found_m);
    auto t2 = std::chrono::steady_clock::now();
    unicast.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    multicast.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    SLPClose(h);
    SLPClose(fresh);
  }
  print(argv[1], "unicast", unicast, found_u);
  print(argv[1], "multicast", multicast, found_m);
  return 0;
}
