// The host system as the controller access library and the programs reach it beyond
// plain files: shell commands and their output, the clock, the controller's IPMI
// credential query and SLP discovery. One record; the code calls through host(), tests put
// stand-ins into its members and reset_host() puts the real ones back.
#pragma once

#include <cstdio>
#include <ctime>

namespace orv {

struct Host {
  int (*run)(const char* cmdline);          // like system(): wait status, -1 when not run
  FILE* (*open_pipe)(const char* cmdline);  // like popen(cmdline, "r"); null when not started
  int (*close_pipe)(FILE* stream);          // like pclose()
  std::time_t (*now)();                     // like time(nullptr)
  // like util_get_orv_credential()
  int (*credential)(char* user, char* password, const char* ipmi_path);
  // like util_init_slp_discovery(): address and both CIM-XML ports
  int (*slp_discovery)(const char* bind_addr, char* addr, int addr_size, char* http_port,
                       int port_size, char* https_port);
  // like util_orv_addr_slp_discovery(): the address only
  int (*slp_addr_discovery)(const char* bind_addr, char* addr, int addr_size);
};

Host& host();
void reset_host();

}  // namespace orv
