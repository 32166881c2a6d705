// Helpers shared by the conversion tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "mof_conversion.h"

namespace mof_test {

// The real classes (MOF_FIXTURES), the worked example and the files a conversion writes.
inline const std::string kFixtures = MOF_FIXTURES;
inline const std::string kData = ORV_SOURCE_DIR "/tests/orvmirror/data";
inline constexpr char kMofCimv2[] = "/tmp/opp/stage_tmp//mofs/nuv/orv0/cimv2/cimv2.mof";
inline constexpr char kReg[] = "/tmp/opp/stage_tmp/regs/nuvopp.reg";

inline std::string fixture_root() { return kFixtures; }

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Converted {
  int result;
  int is_association;
  std::string mof;
};

// Converts one class's answer into memory, as the class writer sees it.
inline Converted convert(const std::string& cn, const std::string& xml) {
  char* buf = nullptr;
  std::size_t size = 0;
  FILE* fp = open_memstream(&buf, &size);
  Converted c{};
  c.result = write_mof_file_checked(fp, cn.c_str(), xml.c_str(), &c.is_association);
  std::fclose(fp);
  c.mof.assign(buf, size);
  std::free(buf);
  return c;
}

}  // namespace mof_test
