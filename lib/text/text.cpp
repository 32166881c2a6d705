#include "text.h"

namespace txt {

std::string_view trim_front(std::string_view s, std::string_view blanks) {
  std::size_t b = s.find_first_not_of(blanks);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view trim_back(std::string_view s, std::string_view blanks) {
  std::size_t e = s.find_last_not_of(blanks);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view trim(std::string_view s, std::string_view blanks) {
  return trim_back(trim_front(s, blanks), blanks);
}

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool parse_ipv4(std::string_view s, std::uint32_t* value) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned v = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
      if (++digits > 3) return false;
      v = v * 10 + static_cast<unsigned>(s[digits - 1] - '0');
    }
    if (digits == 0 || v > 255) return false;
    s.remove_prefix(digits);
    address = address << 8 | v;
  }
  if (!s.empty()) return false;
  if (value) *value = address;
  return true;
}

const char* skip_blank(const char* p) {
  if (p == nullptr) return nullptr;
  while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
  return p;
}

std::vector<std::string_view> words(std::string_view s, std::string_view blanks) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) break;
    std::size_t e = s.find_first_of(blanks, b);
    out.push_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    s.remove_prefix(e);
  }
  return out;
}

std::string mask_uri_passwords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  std::size_t mark = s.find("://");
  while (mark != std::string_view::npos) {
    // The authority runs to the path, query or fragment, or to what ends a URI in a text.
    const std::size_t from = mark + 3;
    std::size_t end = s.find_first_of("/?#|\"'<> \t\n\v\f\r", from);
    if (end == std::string_view::npos) end = s.size();
    const std::size_t at = end > from ? s.substr(from, end - from).rfind('@') : std::string::npos;
    const std::size_t colon =
        at != std::string::npos ? s.substr(from, at).find(':') : std::string::npos;
    if (colon != std::string::npos) {
      out.append(s.substr(done, from + colon + 1 - done));
      out.append("***");
      done = from + at;
    }
    mark = s.find("://", from);
  }
  out.append(s.substr(done));
  return out;
}

}  // namespace txt
