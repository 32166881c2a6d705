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
  const bool help = std::strcmp(argv[1], "--help") == 0;
  const bool version = std::strcmp(argv[1], "--version") == 0;
  if (argc == 2 && help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && version) {
    std::printf("%s %s\n", name, ORV_VERSION);
    return 0;
  }
  // The argument refused is the first one that is wrong: after "--help" or "--version"
  // that is the one that follows.
  if (help || version)
    std::fprintf(stderr, "%s: unexpected argument \"%s\" after \"%s\"\n", name, argv[2], argv[1]);
  else
    std::fprintf(stderr, "%s: unknown argument \"%s\"\n", name, argv[1]);
  std::fputs(usage, stderr);
  return 2;
}

}  // namespace orv
