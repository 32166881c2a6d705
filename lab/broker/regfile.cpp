#include "regfile.h"

#include <cctype>

#include "text.h"

namespace cimbroker {

namespace {

using txt::trim;
using txt::words;

std::string lower(std::string_view s) { return txt::to_lower(s); }

// Class, provider and namespace names: letters, digits, '_' (and '/' in
// namespaces, '-' and '.' in library names). Nothing else can reach a file
// name or a symbol name.
bool name_ok(std::string_view s, std::string_view extra) {
  if (s.empty() || s.size() > 256) return false;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

struct Builder {
  std::vector<Registration>& out;
  std::vector<RegProblem>& problems;
  bool open = false;
  bool bad = false;
  Registration cur;

  void problem(int line, std::string msg) { problems.push_back(RegProblem{line, std::move(msg)}); }

  void finish() {
    if (!open) return;
    open = false;
    if (bad) return;
    std::string missing;
    if (cur.provider.empty())
      missing = "provider";
    else if (cur.location.empty())
      missing = "location";
    else if (cur.types == 0)
      missing = "type";
    else if (cur.namespaces.empty())
      missing = "namespace";
    if (!missing.empty()) {
      problem(cur.line, "entry [" + cur.class_name + "] has no " + missing + " line");
      return;
    }
    out.push_back(std::move(cur));
  }

  void start(int line, std::string_view cls) {
    finish();
    open = true;
    bad = false;
    cur = Registration{};
    cur.line = line;
    cur.class_name = std::string(cls);
    if (!name_ok(cls, "")) {
      problem(line, "bad class name [" + std::string(cls.substr(0, 64)) + "]");
      bad = true;
    }
  }

  void value(int line, std::string_view key, std::string_view val) {
    if (!open) {
      problem(line, "\"" + std::string(key.substr(0, 64)) + "\" outside an entry");
      return;
    }
    std::string k = lower(key);
    if (k == "provider") {
      if (!name_ok(val, "")) {
        problem(line, "bad provider name");
        bad = true;
      }
      cur.provider = std::string(val);
    } else if (k == "location") {
      if (!name_ok(val, "-.") || val.find("..") != std::string_view::npos) {
        problem(line, "bad location");
        bad = true;
      }
      cur.location = std::string(val);
    } else if (k == "group") {
      cur.group = std::string(val);
    } else if (k == "type") {
      for (auto w : words(val)) {
        std::string t = lower(w);
        if (t == "instance")
          cur.types |= kInstance;
        else if (t == "method")
          cur.types |= kMethod;
        else if (t == "association")
          cur.types |= kAssociation;
        else if (t == "indication")
          cur.types |= kIndication;
        else if (t == "property")
          cur.types |= kProperty;
        else {
          problem(line, "unknown provider type \"" + std::string(w.substr(0, 64)) + "\"");
          bad = true;
        }
      }
    } else if (k == "namespace") {
      for (auto w : words(val)) {
        while (!w.empty() && w.front() == '/') w.remove_prefix(1);
        if (!name_ok(w, "/")) {
          problem(line, "bad namespace \"" + std::string(w.substr(0, 64)) + "\"");
          bad = true;
          continue;
        }
        cur.namespaces.emplace_back(w);
      }
    }
    // Other keys (user, unload, parameters, ...) do not concern this broker.
  }
};

}  // namespace

void parse_registrations(std::string_view text, std::vector<Registration>& out,
                         std::vector<RegProblem>& problems) {
  if (text.size() > kMaxRegFile) {
    problems.push_back(RegProblem{0, "registration file too large"});
    return;
  }
  Builder b{out, problems, false, false, Registration{}};
  int lineno = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineno;
    if (raw.size() > kMaxRegLine) {
      b.problem(lineno, "line too long");
      if (b.open) b.bad = true;
      continue;
    }
    if (raw.find('\0') != std::string_view::npos) {
      b.problem(lineno, "NUL byte in line");
      if (b.open) b.bad = true;
      continue;
    }
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) {
        b.problem(lineno, "bad entry header");
        b.finish();
        continue;
      }
      b.start(lineno, trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      b.problem(lineno, "expected \"key: value\"");
      if (b.open) b.bad = true;
      continue;
    }
    b.value(lineno, trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  b.finish();
}

}  // namespace cimbroker
