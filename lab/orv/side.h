// The sides of the virtual controller. A side is started with the whole scenario, runs
// on its own threads until stop() is called, and reports problems on stderr.
//
//   static orvsim::SideRegistrar reg("ipmi", [] { return std::make_unique<IpmiSide>(); });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"

namespace orvsim {

class Side {
 public:
  virtual ~Side() = default;
  // Returns false (after writing why to stderr) when the side cannot start. A side whose
  // sections are absent from the scenario starts as idle and returns true.
  virtual bool start(const Scenario& scenario) = 0;
  virtual void stop() = 0;
};

using SideFactory = std::function<std::unique_ptr<Side>()>;

struct SideRegistrar {
  SideRegistrar(const char* name, SideFactory factory);
};

struct RegisteredSide {
  std::string name;
  SideFactory factory;
};
std::vector<RegisteredSide>& registered_sides();

}  // namespace orvsim
