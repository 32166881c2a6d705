#include "command_line.h"

#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

namespace orv {

int run_program(int argc, char** argv, const char* name, const char* usage, int (*run)()) {
  // The work holds passwords (the settings, the controller's login): no core dump of it,
  // and no other account's debugger.
  if (argc <= 1) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return run();
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", name, ORV_VERSION);
    return 0;
  }
  std::fprintf(stderr, "%s: unknown argument \"%s\"\n", name, argv[1]);
  std::fputs(usage, stderr);
  return 2;
}

}  // namespace orv
