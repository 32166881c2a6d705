// orvsim SCENARIO [--ready-file PATH]
//
// The virtual controller: starts every registered side (IPMI, SLP, CIM-XML) with the
// scenario, writes PATH (when given) once all sides are up, and runs until SIGTERM or
// SIGINT. Exit status 0 after a clean stop, 2 on bad arguments or a side that cannot start.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "side.h"

namespace orvsim {

std::vector<RegisteredSide>& registered_sides() {
  static std::vector<RegisteredSide> sides;
  return sides;
}

SideRegistrar::SideRegistrar(const char* name, SideFactory factory) {
  registered_sides().push_back({name, std::move(factory)});
}

}  // namespace orvsim

int main(int argc, char** argv) {
  using namespace orvsim;
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--ready-file") == 0)) {
    std::fprintf(stderr, "usage: orvsim SCENARIO [--ready-file PATH]\n");
    return 2;
  }
  Scenario scenario;
  std::string error;
  if (!Scenario::load(argv[1], scenario, &error)) {
    std::fprintf(stderr, "orvsim: %s: %s\n", argv[1], error.c_str());
    return 2;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the sides' threads inherit the mask
  signal(SIGPIPE, SIG_IGN);

  auto& regs = registered_sides();
  std::sort(regs.begin(), regs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<std::unique_ptr<Side>> sides;
  for (auto& r : regs) {
    auto side = r.factory();
    if (!side->start(scenario)) {
      std::fprintf(stderr, "orvsim: side %s failed to start\n", r.name.c_str());
      for (auto& s : sides) s->stop();
      return 2;
    }
    sides.push_back(std::move(side));
  }
  if (argc == 4) std::ofstream(argv[3]) << getpid() << "\n";

  int sig = 0;
  sigwait(&set, &sig);
  for (auto& s : sides) s->stop();
  return 0;
}
