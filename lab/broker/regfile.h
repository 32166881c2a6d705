// Provider registration files:
//
//   [ClassName]
//      provider: ProviderName
//      location: libname          (the library is lib<location>.so)
//      type: instance method      (any of instance method association indication property)
//      namespace: root/cimv2 other/ns
//      group: name                (optional; other keys are ignored)
//
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cimbroker {

enum ProviderType : unsigned {
  kInstance = 1u << 0,
  kMethod = 1u << 1,
  kAssociation = 1u << 2,
  kIndication = 1u << 3,
  kProperty = 1u << 4,
};

struct Registration {
  std::string class_name;
  std::string provider;
  std::string location;
  std::string group;
  unsigned types = 0;
  std::vector<std::string> namespaces;
  int line = 0;  // of the [ClassName] header
};

struct RegProblem {
  int line = 0;
  std::string message;
};

// Parses one registration file. Complete entries go to out; every line or
// entry that cannot be used is reported in problems (with its line) and
// skipped, so one bad entry does not lose the others.
void parse_registrations(std::string_view text, std::vector<Registration>& out,
                         std::vector<RegProblem>& problems);

// Longest accepted line and file; longer input is refused as a problem.
inline constexpr std::size_t kMaxRegLine = 4096;
inline constexpr std::size_t kMaxRegFile = 4u << 20;

}  // namespace cimbroker
