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
  fd_ = ::open(kStateFile, O_RDONLY | O_CLOEXEC);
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

}  // namespace orv

int write_state_file(const orv::StateTable key, const orv::StateTable val, int count) {
  if (val[0][0] == '\0') return 0;
  if (mkdir_p(orv::kStateDir) != 0) return -1;
  txt::UniqueFile f(std::fopen(orv::kStateFile, "w"));
  if (!f) return -1;
  if (count > orv::kStateEntries) count = orv::kStateEntries;
  for (int i = 0; i < count; ++i) std::fprintf(f.get(), "%s = \"%s\"\n", key[i], val[i]);
  return 0;
}
