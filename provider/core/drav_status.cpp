// Package table, installation status, the job status file and the debug log.
#include "drav_status.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "bounded_copy.h"
#include "diag_log.h"
#include "safefs.h"

extern "C" {
PkgRecord pkgInstance[drav::kMaxPkgs];
int32_t pkgnum;
int32_t PkgSeq[drav::kMaxPkgs];
PayloadResult payload_result[10];
char instanceID[drav::kInstanceIdSize];
int32_t totalstatus;
int32_t is_async_install;
int32_t is_sync_install;
}

namespace {

// Serialises the writing of the job status file.
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

std::atomic<bool> g_status_file_suppressed{false};

constexpr const char kMsgEnterUpdate[] = "enter update drav status.\n";
constexpr const char kMsgWriteStatus[] = "Write current status into file";
constexpr const char kMsgForAsync[] = " for async installation.";
constexpr const char kMsgCurrentResult[] = "Current result:";
constexpr const char kMsgMutexLock[] = "mutex lock.\n";
constexpr const char kMsgMutexUnlock[] = "mutex unlock.\n";
constexpr const char kMsgUpdateFail[] = "update drav status fail.\n";
constexpr const char kMsgUpdateOk[] = "Update async status sucessfully.\n";
constexpr const char kStatusQueryFormat[] = "begin to record %s-%s\n";

// RAII for FILE*.
struct File {
  FILE* f;
  explicit File(FILE* file) : f(file) {}
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

void append_to_debug_log(std::string_view text) {
  std::string why;
  safefs::Fd fd = safefs::open_write(drav::kDebugLogFile, safefs::Write::append, 0644, &why);
  if (!fd) {
    orv::report_refused_log(why);
    return;
  }
  File log(::fdopen(fd.get(), "a"));
  if (!log.f) return;
  fd.release();
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), log.f);
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, drav::kTimestampFormat, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string vformat(const char* fmt, va_list ap) {
  char buf[4096];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return std::string();
  return std::string(
      buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  return text;
}

// The status file of the job named in a job id ("name-number"); false without a "-".
bool status_file_for_job(const char* jobId, char (&path)[64]) {
  if (!jobId) return false;
  const char* dash = std::strchr(jobId, '-');
  if (!dash) return false;
  errno = 0;
  long n = std::strtol(dash + 1, nullptr, 10);
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  std::snprintf(path, sizeof path, drav::kStatusReadFormat, static_cast<int>(n));
  return true;
}

}  // namespace

namespace drav {

void debug_ts(const char* text) {
  std::string entry = timestamp();
  if (text) entry += text;
  append_to_debug_log(entry);
}

void debugf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  append_to_debug_log(text);
}

void debugf_ts(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = timestamp() + vformat(fmt, ap);
  va_end(ap);
  append_to_debug_log(text);
}

void build_status_line(int done, char (&line)[kStatusLineSize]) {
  std::string text = done ? "1|" : "0|";
  int n = pkgnum;
  if (n < 0) n = 0;
  if (n > kMaxPkgs) n = kMaxPkgs;
  for (int i = 0; i < n && text.size() < kStatusLineSize; ++i) {
    text += orv::field_view(pkgInstance[i].InstallStatus);
    text += '|';
  }
  orv::copy_field(line, text);
}

bool write_status_file(const char* line) {
  std::string path =
      std::string(kStatusFilePrefix) + std::string(orv::field_view(instanceID)) + kStatusFileSuffix;
  debugf("%s%s%s%s", kMsgWriteStatus, path.c_str(), kMsgForAsync, "\n");
  debugf("%s%s%s", kMsgCurrentResult, line, "\n");

  pthread_mutex_lock(&mutex);
  debug(kMsgMutexLock);
  // The line goes to a new file that replaces the old one whole, so a reader sees either
  // the previous line or this one, never a part of it.
  std::string tmpl = path + ".XXXXXX";
  bool ok = false;
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) {
    std::size_t len = std::strlen(line);
    std::size_t off = 0;
    ok = true;
    while (off < len) {
      ssize_t w = ::write(fd, line + off, len - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    if (fchmod(fd, 0644) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmpl.c_str());
  }
  debug(ok ? kMsgUpdateOk : kMsgUpdateFail);
  pthread_mutex_unlock(&mutex);
  debug(kMsgMutexUnlock);
  return ok;
}

void suppress_status_file(bool on) { g_status_file_suppressed.store(on); }

}  // namespace drav

extern "C" {

void debug(const char* text) {
  if (text) append_to_debug_log(text);
}

void set_totalstatus(int value) { __atomic_store_n(&totalstatus, value, __ATOMIC_SEQ_CST); }

void trimPackageID(char* text) {
  if (!text) return;
  char* slash = std::strrchr(text, '/');
  if (slash) std::memmove(text, slash + 1, std::strlen(slash + 1) + 1);
  char* dot = std::strrchr(text, '.');
  if (dot) *dot = '\0';
}

void update_Pkg_Install_status(int pkgIdx, int code, const char* message) {
  debug(kMsgEnterUpdate);
  if (pkgIdx < 0 || pkgIdx >= drav::kMaxPkgs) {
    drav::debugf_ts("update drav status: no package %d.\n", pkgIdx);
    return;
  }
  PkgRecord& rec = pkgInstance[pkgIdx];
  char id[sizeof rec.InstallStatus];
  orv::copy_field(id, rec.PkgXMLURI);
  trimPackageID(id);
  std::string status = id;
  status += ": " + std::to_string(code) + ": ";
  status += message ? message : "";
  // The status file is one line that the job library reads: a line break in a message
  // (a broker's or a vendor's text) would cut off this record and every later one.
  std::replace(status.begin(), status.end(), '\n', ' ');
  std::replace(status.begin(), status.end(), '\r', ' ');
  orv::copy_field(rec.InstallStatus, status);
  drav::debug_ts(rec.InstallStatus);

  int done = 0;
  if (pkgIdx == pkgnum - 1 && code != drav::kStatusScanning && code != drav::kStatusScanDone &&
      code != drav::kStatusRunning)
    done = 1;

  char line[drav::kStatusLineSize];
  drav::build_status_line(done, line);

  if (is_async_install == 1 && !g_status_file_suppressed.load()) drav::write_status_file(line);

  set_totalstatus(done);
}

int getDRAVStatus(const char* jobId, int* jobState, char* statusText, int size) {
  char path[64];
  if (!status_file_for_job(jobId, path)) return 0;

  char line[drav::kStatusLineSize];
  {
    // Only the file the writer made is read: a link or someone else's file at its name
    // is refused (a missing file is the usual answer before the first status).
    struct stat st;
    if (::lstat(path, &st) != 0) return 0;
    std::string why;
    safefs::Fd fd = safefs::open_read(path, &why);
    if (!fd) {
      drav::debugf("%s\n", why.c_str());
      return 0;
    }
    File in(::fdopen(fd.get(), "r"));
    if (!in.f) return 0;
    fd.release();
    if (!std::fgets(line, sizeof line, in.f)) return 0;
  }
  std::size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
  if (len == 0) return 0;

  if (statusText && size > 0) orv::copy_bounded(statusText, static_cast<std::size_t>(size), line);

  {
    std::string record =
        format(kStatusQueryFormat, jobId, statusText && size > 0 ? statusText : line);
    std::string why;
    if (!safefs::replace_file(drav::kStatusQueryLog, record, 0644, &why))
      drav::debugf("%s\n", why.c_str());
  }

  if (jobState) {
    if (std::strstr(line, "successfully"))
      *jobState = drav::kJobCompleted;
    else if (std::strstr(line, "running"))
      *jobState = drav::kJobRunning;
    else
      *jobState = drav::kJobException;
  }
  return 0;
}

int DRAVStatusCleanup(const char* jobId) {
  char path[64];
  if (!status_file_for_job(jobId, path)) return 0;
  return std::remove(path) == 0 ? 1 : 0;
}

}  // extern "C"
