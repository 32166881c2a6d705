// The deployment's settings file, "/etc/cim/nuv/orv.conf".
//
// "key = value" lines; "#" starts a comment (to the end of the line); blanks around keys
// and values are dropped; empty lines are skipped. A later line for the same key wins.
// A malformed line (no "=", an empty key, a key with characters other than letters,
// digits, "_" and "-", or a line longer than kMaxSettingsLine) is reported in the
// diagnostic log and ignored. A missing file is the same as all defaults.
//
// The file holds passwords and the derivation alphabet: it belongs to root with mode 0600.
// A file that holds one of them and that group or others may read or write is reported once
// per process, in the diagnostic log and the system log, and still used.
//
// Nothing secret is built into the code: keys without a value in the file have no
// value (setting_or returns the caller's default, which is never a secret).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr const char kSettingsFile[] = "/etc/cim/nuv/orv.conf";
inline constexpr std::size_t kMaxSettingsLine = 4096;
inline constexpr std::size_t kMaxSettingsFile = 1 << 20;

// The keys in use.
inline constexpr const char kSetPasswordAlphabet[] = "password_alphabet";
inline constexpr const char kSetFallbackUser[] = "fallback_user";
inline constexpr const char kSetFallbackPassword[] = "fallback_password";
inline constexpr const char kSetOrvCaFile[] = "orv_ca_file";
inline constexpr const char kSetBrokerAddress[] = "broker_address";
inline constexpr const char kSetBrokerScheme[] = "broker_scheme";
inline constexpr const char kSetBrokerPort[] = "broker_port";
inline constexpr const char kSetBrokerUser[] = "broker_user";
inline constexpr const char kSetBrokerPassword[] = "broker_password";
inline constexpr const char kSetBrokerCaFile[] = "broker_ca_file";
inline constexpr const char kSetSlpWaitMs[] = "slp_wait_ms";
inline constexpr const char kSetSlpMaxWaitMs[] = "slp_max_wait_ms";
inline constexpr const char kSetMirrorConnections[] = "mirror_connections";
inline constexpr const char kSetMirrorAnswerSeconds[] = "mirror_answer_seconds";
inline constexpr const char kSetMirrorRetrySeconds[] = "mirror_retry_seconds";
inline constexpr const char kSetVendorJobMaxSeconds[] = "vendor_job_max_seconds";

struct SettingsProblem {
  int line;            // 1-based line number
  std::string reason;  // what is wrong; never contains the line's value
};

class Settings {
 public:
  // Parses a whole settings text. Problems are collected, never thrown.
  static Settings parse(std::string_view text, std::vector<SettingsProblem>* problems = nullptr);

  // Reads and parses a file. A missing or unreadable file gives empty settings; every
  // problem is written to the diagnostic log (with the line number, not the value).
  static Settings load(const char* path = kSettingsFile);

  std::optional<std::string> get(std::string_view key) const;
  std::string get_or(std::string_view key, std::string_view fallback) const;
  // A non-negative decimal value; fallback when missing, malformed or out of range.
  long get_long(std::string_view key, long fallback, long min_value, long max_value) const;
  bool empty() const { return values_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The process's settings: loaded from kSettingsFile on first use.
const Settings& settings();
// Forgets the loaded settings, so the next settings() reads the file again (tests, and a
// long-running process that wants fresh values).
void settings_reload();

}  // namespace orv
