#include "host.h"

#include <cstdlib>

#include "credential.h"
#include "orv_discovery.h"

namespace orv {
namespace {

int shell_run(const char* cmdline) { return std::system(cmdline); }
FILE* shell_open(const char* cmdline) { return ::popen(cmdline, "r"); }
int shell_close(FILE* f) { return ::pclose(f); }
std::time_t clock_now() { return std::time(nullptr); }

constexpr Host kRealHost = {shell_run,
                            shell_open,
                            shell_close,
                            clock_now,
                            util_get_orv_credential,
                            util_init_slp_discovery,
                            util_orv_addr_slp_discovery};

Host g_host = kRealHost;

}  // namespace

Host& host() { return g_host; }
void reset_host() { g_host = kRealHost; }

}  // namespace orv
