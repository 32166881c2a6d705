#include "slp.h"
#include "slp_timing.h"

#include <atomic>

namespace orv_slp {
namespace {
std::atomic<int> g_wait{kDefaultWaitMs};
std::atomic<int> g_max{kDefaultMaxWaitMs};
}  // namespace

void set_timing(int wait_ms, int max_wait_ms) {
  if (wait_ms < 1 || wait_ms > 60000) wait_ms = kDefaultWaitMs;
  if (max_wait_ms < wait_ms || max_wait_ms > 600000) max_wait_ms = kDefaultMaxWaitMs;
  g_wait = wait_ms;
  g_max = max_wait_ms;
}

Timing timing() { return Timing{g_wait.load(), g_max.load()}; }

}  // namespace orv_slp

extern "C" {
SLPError SLPOpen(const char*, SLPBoolean, SLPHandle* phSLP) {
  if (phSLP) *phSLP = nullptr;
  return SLP_NOT_IMPLEMENTED;
}
void SLPClose(SLPHandle) {}
SLPError SLPAssociateIFList(SLPHandle, const char*) { return SLP_NOT_IMPLEMENTED; }
SLPError SLPFindSrvs(SLPHandle, const char*, const char*, const char*, SLPSrvURLCallback, void*) {
  return SLP_NOT_IMPLEMENTED;
}
SLPError SLPFindAttrs(SLPHandle, const char*, const char*, const char*, SLPAttrCallback, void*) {
  return SLP_NOT_IMPLEMENTED;
}
}
