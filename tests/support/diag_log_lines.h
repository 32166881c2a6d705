// The messages of the diagnostic log, one per line, without their 24-character time stamp
// and its blank.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "diag_log.h"

namespace orvtest {

inline std::vector<std::string> log_messages() {
  std::ifstream f(orv::kDiagLogFile);
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);)
    out.push_back(line.size() > 25 ? line.substr(25) : "");
  return out;
}

}  // namespace orvtest
