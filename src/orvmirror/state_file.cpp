#include "state_file.h"
#include "unique_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "bounded_copy.h"
#include "diag_log.h"
#include "safefs.h"
#include "staging.h"
#include "text.h"

namespace orv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c != '\0' && txt::kSpace.find(c) != std::string_view::npos; }

}  // namespace

void init_state_tables(StateTable key, StateTable val) {
  for (int i = 0; i < kStateEntries; ++i) {
    copy_field(key[i], kStateKeys[i]);
    val[i][0] = '\0';
  }
}

bool parse_state_line(const char* line, char (&key)[kStateText], char (&value)[kStateText]) {
  std::string_view s(line, ::strnlen(line, kStateText - 1));
  std::size_t i = 0;
  while (i < s.size() && !is_blank(s[i]) && s[i] != '=' && s[i] != '\n') ++i;
  if (i == 0) return false;
  std::string_view k = s.substr(0, i);
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') return false;
  ++i;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  std::size_t start = i;
  while (i < s.size() && s[i] != '"' && s[i] != '\n') ++i;
  if (i == start) return false;
  copy_field(key, k);
  copy_field(value, s.substr(start, i - start));
  return true;
}

bool read_state_file(const StateTable key, StateTable val) {
  txt::UniqueFile f(std::fopen(kStateFile, "r"));
  if (!f) return false;
  char line[kStateText];
  while (std::fgets(line, sizeof line, f.get())) {
    char k[kStateText], v[kStateText];
    if (!parse_state_line(line, k, v)) continue;
    for (int i = 0; i < kStateEntries; ++i)
      if (std::strcmp(k, key[i]) == 0) copy_field(val[i], std::string_view(v));
  }
  return true;
}

StateLock::StateLock() {
  if (mkdir_p(kStateDir) != 0) return;
  fd_ = ::open(kStateDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);
}

void StateLock::forget() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

WorkerLock::~WorkerLock() { release(); }

WorkerLock::Take WorkerLock::take(std::string* why) {
  release();
  if (mkdir_p(kStateDir) != 0) {
    *why = std::string(kStateDir) + ": " + std::strerror(errno);
    return Take::failed;
  }
  safefs::Fd dir = safefs::open_dir(kStateDir, why);
  if (!dir) return Take::failed;
  safefs::Fd f =
      safefs::open_write_at(dir.get(), kWorkerLockName, safefs::Write::append, 0600, why);
  if (!f) return Take::failed;
  int rc;
  while ((rc = ::flock(f.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return Take::busy;
    *why = std::string(kStateDir) + kWorkerLockName + ": " + std::strerror(errno);
    return Take::failed;
  }
  fd_ = f.release();
  return Take::taken;
}

void WorkerLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void WorkerLock::forget() { release(); }

bool write_state_file(const StateTable key, const StateTable val, int count) {
  if (val[0][0] == '\0') return true;
  if (mkdir_p(kStateDir) != 0) {
    orv_log("write_state_file: %s: %s", kStateDir, std::strerror(errno));
    return false;
  }
  if (count > kStateEntries) count = kStateEntries;
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(key[i]) + " = \"" + val[i] + "\"\n";
  std::string why;
  if (!safefs::replace_file(kStateFile, text, 0644, &why)) {
    orv_log("write_state_file: %s", why.c_str());
    return false;
  }
  return true;
}

}  // namespace orv
