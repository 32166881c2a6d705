// Timing of this process's SLP requests (multicast convergence), set by the program
// before SLPOpen; lib/slp reads no settings file itself.
#pragma once

namespace orv_slp {

// Defaults: finish on a link with one answering agent in a few hundred milliseconds and
// bound a silent link to 1.5 seconds per request.
inline constexpr int kDefaultWaitMs = 100;
inline constexpr int kDefaultMaxWaitMs = 1500;

struct Timing {
  int wait_ms = kDefaultWaitMs;         // first wait; doubles on every retransmission
  int max_wait_ms = kDefaultMaxWaitMs;  // total wait of one request
};

// Values out of range (wait 1..60000, max wait wait..600000) fall back to the defaults.
void set_timing(int wait_ms, int max_wait_ms);
Timing timing();

}  // namespace orv_slp
