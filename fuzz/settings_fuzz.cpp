#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<orv::SettingsProblem> problems;
  orv::Settings s =
      orv::Settings::parse(std::string_view(reinterpret_cast<const char*>(data), size), &problems);
  (void)s.get_long(orv::kSetSlpWaitMs, 1, 0, 100000);
  (void)s.get_or(orv::kSetPasswordAlphabet, "");
  return 0;
}
