#include "vendor_kit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "cmpimacs.h"

namespace labvendor {

orvsim::Section scenario_section(const char* name) {
  orvsim::Scenario sc;
  std::string error;
  if (!orvsim::Scenario::load(kScenarioFile, sc, &error)) return {};
  const orvsim::Section* s = sc.first(name);
  return s ? *s : orvsim::Section{};
}

const char* chars(const CMPIString* s) {
  const char* c = s ? CMGetCharsPtr(s, nullptr) : nullptr;
  return c ? c : "";
}

bool is_text(CMPIData d) {
  return !(d.state & CMPI_nullValue) &&
         ((d.type == CMPI_string && d.value.string) || (d.type == CMPI_chars && d.value.chars));
}

std::string text_of(CMPIData d) {
  if (d.state & CMPI_nullValue) return "<null>";
  if (d.type == CMPI_string) return chars(d.value.string);
  if (d.type == CMPI_chars && d.value.chars) return d.value.chars;
  return "<none>";
}

std::string where(const CMPIObjectPath* ref) {
  if (!ref) return "- -";
  return std::string(chars(CMGetNameSpace(ref, nullptr))) + " " +
         chars(CMGetClassName(ref, nullptr));
}

std::string key_text(const CMPIObjectPath* ref, const char* name) {
  if (!ref) return "";
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData d = CMGetKey(ref, name, &rc);
  return rc.rc == CMPI_RC_OK && is_text(d) ? text_of(d) : "";
}

void record(const char* file, const std::string& line) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lk(mu);
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

CMPIStatus status(const CMPIBroker* b, CMPIrc rc, const std::string& msg) {
  return CMPIStatus{rc, b ? CMNewString(b, msg.c_str(), nullptr) : nullptr};
}

bool directory_with_files(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string full = path + (path.back() == '/' ? "" : "/") + n;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && directory_with_files(full))) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace labvendor
