#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<cimbroker::Registration> regs;
  std::vector<cimbroker::RegProblem> problems;
  cimbroker::parse_registrations(std::string_view(reinterpret_cast<const char*>(data), size), regs,
                                 problems);
  // Whatever is taken is complete.
  for (const auto& r : regs)
    if (r.provider.empty() || r.location.empty() || r.types == 0 || r.namespaces.empty() ||
        r.location.find("..") != std::string::npos || r.location.find('/') != std::string::npos)
      __builtin_trap();
  return 0;
}
