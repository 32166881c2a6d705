// The service's lab settings and scenario files (the key = value format of the lab's
// scenarios, read with orvsim's reader).

#include <fnmatch.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "filetransfer.h"
#include "scenario.h"

namespace filetransfer {

namespace {

bool number(const std::string& v, long long lo, long long hi, long long& out) {
  if (v.empty() || v.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(v.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || x < lo || x > hi) return false;
  out = x;
  return true;
}

bool fail(std::string* error, const orvsim::Section& s, const std::string& key,
          const std::string& what) {
  if (error)
    *error = (s.name.empty() ? std::string("settings") : "[" + s.name + "]") + " (line " +
             std::to_string(s.line) + "): " + key + " " + what;
  return false;
}

}  // namespace

bool parse_settings(const std::string& text, Settings& out, std::string* error) {
  orvsim::Scenario sc;
  if (!orvsim::Scenario::parse(text, sc, error)) return false;
  out = Settings{};
  const orvsim::Section& top = sc.sections.front();
  for (const auto& [key, value] : top.entries) {
    long long n = 0;
    if (key == "sftp_user") {
      out.sftp_user = value;
    } else if (key == "sftp_key") {
      out.sftp_key = value;
    } else if (key == "sftp_known_hosts") {
      out.sftp_known_hosts = value;
    } else if (key == "call_log") {
      out.call_log = value;
    } else if (key == "scenario") {
      out.scenario = value;
    } else if (key == "connect_timeout_s") {
      if (!number(value, 1, 3600, n)) return fail(error, top, key, "wants 1..3600 seconds");
      out.connect_timeout_s = static_cast<long>(n);
    } else if (key == "timeout_s") {
      if (!number(value, 1, 86400, n)) return fail(error, top, key, "wants 1..86400 seconds");
      out.timeout_s = static_cast<long>(n);
    } else {
      return fail(error, top, key, "is not a setting");
    }
  }
  if (sc.sections.size() > 1) {
    if (error)
      *error = "settings have no sections (line " + std::to_string(sc.sections[1].line) + ")";
    return false;
  }
  return true;
}

bool scenario_force(const std::string& text, const std::string& method, const std::string& uri,
                    Force& out, std::string* error) {
  orvsim::Scenario sc;
  if (!orvsim::Scenario::parse(text, sc, error)) return false;
  out = Force{};
  bool found = false;
  // Every section is checked, so that a mistake shows whichever call comes first.
  for (const auto& s : sc.sections) {
    if (s.name.empty()) {
      if (!s.entries.empty()) return fail(error, s, s.entries.front().first, "outside a section");
      continue;
    }
    if (s.name != "any" && s.name != "TransferViaTFTP" && s.name != "TransferViaURL" &&
        s.name != "DeleteTransferredFile")
      return fail(error, s, "section", "is not a method or \"any\"");
    Force f;
    bool matches = s.name == "any" || strcasecmp(s.name.c_str(), method.c_str()) == 0;
    for (const auto& [key, value] : s.entries) {
      long long n = 0;
      if (key == "source") {
        if (fnmatch(value.c_str(), uri.c_str(), 0) != 0) matches = false;
      } else if (key == "return") {
        if (!number(value, 0, 4294967295LL, n)) return fail(error, s, key, "wants 0..4294967295");
        f.answer = static_cast<uint32_t>(n);
      } else if (key == "destination") {
        if (value == "absent") {
          f.dest = Force::Dest::Absent;
        } else if (value == "not-a-string") {
          f.dest = Force::Dest::NotString;
        } else {
          f.dest = Force::Dest::Text;
          f.dest_text = value;
        }
      } else if (key == "error") {
        f.error = value;
      } else if (key == "error_code") {
        if (!number(value, 1, 200, n)) return fail(error, s, key, "wants a CMPI code 1..200");
        f.error_code = static_cast<int>(n);
      } else if (key == "async_delay_ms") {
        if (!number(value, 0, 600000, n)) return fail(error, s, key, "wants 0..600000 ms");
        f.async_delay_ms = static_cast<long>(n);
      } else if (key == "hold_while") {
        if (value.empty() || value[0] != '/') return fail(error, s, key, "wants an absolute path");
        f.hold_while = value;
      } else {
        return fail(error, s, key, "is not a scenario key");
      }
    }
    if (matches && !found) {
      out = f;
      found = true;
    }
  }
  return true;
}

}  // namespace filetransfer
