#include "settings.h"
#include "text.h"
#include "unique_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "diag_log.h"

namespace orv {
namespace {

// Blanks around keys and values; a line feed never reaches here.
std::string_view trim(std::string_view s) { return txt::trim(s, " \t\r\f\v"); }

bool valid_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::mutex g_mutex;
std::unique_ptr<Settings> g_settings;

}  // namespace

Settings Settings::parse(std::string_view text, std::vector<SettingsProblem>* problems) {
  Settings s;
  int lineno = 0;
  auto report = [&](const char* why) {
    if (problems) problems->push_back({lineno, why});
  };
  while (!text.empty()) {
    ++lineno;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

    if (line.size() > kMaxSettingsLine) {
      report("line too long");
      continue;
    }
    if (line.find('\0') != std::string_view::npos) {
      report("line holds a NUL byte");
      continue;
    }
    std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;

    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      report("no \"=\" in line");
      continue;
    }
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (!valid_key(key)) {
      report("malformed key");
      continue;
    }
    s.values_[std::string(key)] = std::string(value);
  }
  return s;
}

Settings Settings::load(const char* path) {
  txt::UniqueFile f(std::fopen(path, "r"));
  if (!f) return Settings();
  struct stat st;
  const bool shared = ::fstat(::fileno(f.get()), &st) == 0 && (st.st_mode & 066) != 0;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    if (text.size() + n > kMaxSettingsFile) {
      orv_log("settings: %s is larger than %zu bytes, ignored", path, kMaxSettingsFile);
      return Settings();
    }
    text.append(buf, n);
  }
  std::vector<SettingsProblem> problems;
  Settings s = parse(text, &problems);
  explicit_bzero(text.data(), text.size());
  explicit_bzero(buf, sizeof buf);
  for (const auto& p : problems)
    orv_log("settings: %s line %d ignored: %s", path, p.line, p.reason.c_str());
  // Refusing such a file would stop hosts already deployed: it is reported and used.
  static std::atomic<bool> told{false};
  if (shared &&
      (s.get(kSetPasswordAlphabet) || s.get(kSetFallbackPassword) || s.get(kSetBrokerPassword)) &&
      !told.exchange(true)) {
    char note[512];
    std::snprintf(note, sizeof note,
                  "settings: %s holds a password and is readable or writable by group or "
                  "others (mode %04o); it should be 0600",
                  path, static_cast<unsigned>(st.st_mode & 07777));
    warn_log_and_syslog(note);
  }
  return s;
}

std::optional<std::string> Settings::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string Settings::get_or(std::string_view key, std::string_view fallback) const {
  auto v = get(key);
  return v ? *v : std::string(fallback);
}

long Settings::get_long(std::string_view key, long fallback, long min_value, long max_value) const {
  auto v = get(key);
  if (!v || v->empty()) return fallback;
  for (char c : *v)
    if (c < '0' || c > '9') return fallback;
  errno = 0;
  char* end = nullptr;
  long x = std::strtol(v->c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || x < min_value || x > max_value) return fallback;
  return x;
}

const Settings& settings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_settings) g_settings = std::make_unique<Settings>(Settings::load(kSettingsFile));
  return *g_settings;
}

void settings_reload() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings.reset();
}

}  // namespace orv
