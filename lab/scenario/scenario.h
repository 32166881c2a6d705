// Scenario files of the virtual controller.
//
//   # comment
//   [section]            a section; a name may repeat ([node] once per node, ...)
//   key = value          blanks around key and value are dropped
//
// Each side of orvsim reads the sections it knows; unknown sections are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvsim {

struct Section {
  std::string name;
  int line = 0;  // where it starts, for messages
  std::vector<std::pair<std::string, std::string>> entries;

  // The last value given for key, if any.
  std::optional<std::string> get(std::string_view key) const;
  std::string get_or(std::string_view key, std::string_view fallback) const;
  long get_long(std::string_view key, long fallback) const;
  bool get_bool(std::string_view key, bool fallback) const;  // 1/0, yes/no, true/false, on/off
};

struct Scenario {
  std::string path;
  std::vector<Section> sections;

  // Parses a scenario text; on a malformed line returns false and says why in *error.
  static bool parse(std::string_view text, Scenario& out, std::string* error);
  static bool load(const std::string& path, Scenario& out, std::string* error);

  std::vector<const Section*> all(std::string_view name) const;
  const Section* first(std::string_view name) const;  // null when absent
};

}  // namespace orvsim
