#include "scenario.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text.h"

namespace orvsim {
namespace {

std::string_view trim(std::string_view s) { return txt::trim(s, " \t\r"); }

}  // namespace

std::optional<std::string> Section::get(std::string_view key) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

std::string Section::get_or(std::string_view key, std::string_view fallback) const {
  auto v = get(key);
  return v ? *v : std::string(fallback);
}

long Section::get_long(std::string_view key, long fallback) const {
  auto v = get(key);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  long x = std::strtol(v->c_str(), &end, 0);
  return *end == '\0' ? x : fallback;
}

bool Section::get_bool(std::string_view key, bool fallback) const {
  auto v = get(key);
  if (!v) return fallback;
  if (*v == "1" || *v == "yes" || *v == "true" || *v == "on") return true;
  if (*v == "0" || *v == "no" || *v == "false" || *v == "off") return false;
  return fallback;
}

bool Scenario::parse(std::string_view text, Scenario& out, std::string* error) {
  out.sections.clear();
  out.sections.push_back(Section{"", 0, {}});  // entries before the first [section]
  int lineno = 0;
  while (!text.empty()) {
    ++lineno;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) {
        if (error) *error = "line " + std::to_string(lineno) + ": malformed section header";
        return false;
      }
      out.sections.push_back(
          Section{std::string(trim(line.substr(1, line.size() - 2))), lineno, {}});
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) {
      if (error) *error = "line " + std::to_string(lineno) + ": expected key = value";
      return false;
    }
    out.sections.back().entries.emplace_back(std::string(trim(line.substr(0, eq))),
                                             std::string(trim(line.substr(eq + 1))));
  }
  return true;
}

bool Scenario::load(const std::string& path, Scenario& out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  out.path = path;
  return parse(ss.str(), out, error);
}

std::vector<const Section*> Scenario::all(std::string_view name) const {
  std::vector<const Section*> r;
  for (const auto& s : sections)
    if (s.name == name) r.push_back(&s);
  return r;
}

const Section* Scenario::first(std::string_view name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace orvsim
