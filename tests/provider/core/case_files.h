// The cases of a data folder of these tests: its .xml files in name order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

inline std::vector<std::filesystem::path> case_files(const char* folder) {
  std::filesystem::path dir =
      std::filesystem::path(ORV_SOURCE_DIR) / "tests/provider/core" / folder;
  std::vector<std::filesystem::path> cases;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".xml") cases.push_back(e.path());
  std::sort(cases.begin(), cases.end());
  return cases;
}
