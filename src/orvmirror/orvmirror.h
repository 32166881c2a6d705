// orvmirror: mirrors the controller's CIM schema into a staging tree for the broker.
#pragma once

namespace orv {

inline constexpr const char kDefaultIpmiDevice[] = "/dev/ipmi0";
inline constexpr const char kRegistrationMarker[] =
    "/var/lib/sfcb/registration/vmw_orvpassthru-providerRegister";
inline constexpr const char kOppTree[] = "/tmp/opp";
inline constexpr int kMaxProcessingRuns = 13;

}  // namespace orv

// One start of orvmirror: reads the state file and counts, acknowledges or forks a
// worker. Returns 0, 1 or -1 (the exit status; -1 shows as 255). In the forked worker it
// returns the worker's result.
int orvmirror_main();
