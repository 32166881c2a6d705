// slp_discover [--addr-only] [BIND]: runs one controller discovery and prints its result
// as "rc=R addr=A http=P https=P" (used by the end-to-end scripts and the benchmark).
#include <cstdio>
#include <cstring>

#include "orv_discovery.h"

int main(int argc, char** argv) {
  bool addr_only = false;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--addr-only") == 0) {
    addr_only = true;
    ++i;
  }
  const char* bind = i < argc ? argv[i] : nullptr;
  char addr[20] = "";
  char http[20] = "";
  char https[20] = "";
  const int rc = addr_only
                     ? util_orv_addr_slp_discovery(bind, addr, sizeof addr)
                     : util_init_slp_discovery(bind, addr, sizeof addr, http, sizeof http, https);
  std::printf("rc=%d addr=%s http=%s https=%s\n", rc, addr, http, https);
  return rc == 0 ? 0 : 1;
}
