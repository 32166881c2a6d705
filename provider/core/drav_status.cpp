// Package table, installation status, the job status file and the debug log.
#include "drav_status.h"

#include <dirent.h>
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
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bounded_copy.h"
#include "diag_log.h"
#include "safefs.h"
#include "text.h"
#include "unique_file.h"

extern "C" {
char instanceID[drav::kInstanceIdSize];
int32_t is_async_install;
int32_t is_sync_install;
}

namespace {

drav::Run g_run;

// Serialises the writing of the job status file.
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

std::atomic<bool> g_status_file_suppressed{false};

// Jobs whose run ended while their status file could not be written: the job number and
// the line the file should hold. getDRAVStatus answers for them from here.
std::mutex g_ends_mutex;
std::vector<std::pair<int, std::string>> g_unrecorded_ends;
// Kept for the latest runs only; the job library asks about the current job.
constexpr std::size_t kUnrecordedEndsKept = 16;

// Longest status line: the flag, "|", and every record whole with its "|".
constexpr std::size_t kLongestLine = 2 + drav::kMaxPkgs * sizeof(PkgRecord::InstallStatus);

constexpr const char kMsgEnterUpdate[] = "enter update drav status.\n";
constexpr const char kMsgWriteStatus[] = "Write current status into file";
constexpr const char kMsgForAsync[] = " for async installation.";
constexpr const char kMsgCurrentResult[] = "Current result:";
constexpr const char kMsgMutexLock[] = "mutex lock.\n";
constexpr const char kMsgMutexUnlock[] = "mutex unlock.\n";
constexpr const char kMsgUpdateFail[] = "update drav status fail.\n";
constexpr const char kMsgUpdateOk[] = "Update async status sucessfully.\n";
constexpr const char kStatusQueryFormat[] = "begin to record %s-%s\n";

// The debug log is bounded: once it passes kDebugLogLimit it becomes kDebugLogKept
// (replacing the copy before) and the next entry starts a new file.
constexpr off_t kDebugLogLimit = 1024 * 1024;
constexpr const char kDebugLogKept[] = "dravdebug.txt.1";

// Broker threads and the worker write the log: one entry, and one rotation, at a time.
std::mutex g_debug_log_mutex;

void rotate_debug_log_when_full(FILE* log) {
  struct stat st;
  if (std::fflush(log) != 0 || ::fstat(::fileno(log), &st) != 0 || st.st_size <= kDebugLogLimit)
    return;
  std::string why;
  if (safefs::rename_open_file(::fileno(log), drav::kDebugLogFile, kDebugLogKept, &why)) return;
  // Without its kept copy the log still stays bounded: it starts anew.
  orv::report_refused_log(why);
  std::string dir, name, ignored;
  if (safefs::split_path(drav::kDebugLogFile, &dir, &name))
    safefs::remove_tree(dir, name, &ignored);
}

// Every text reaches the debug log through here, a URI's password masked (the log may
// be read by support staff; the URIs themselves go unchanged to the services).
void append_to_debug_log(std::string_view raw) {
  const std::string text = txt::mask_uri_passwords(raw);
  std::lock_guard<std::mutex> lk(g_debug_log_mutex);
  std::string why;
  safefs::Fd fd = safefs::open_write(drav::kDebugLogFile, safefs::Write::append, 0600, &why);
  if (!fd) {
    orv::report_refused_log(why);
    return;
  }
  txt::UniqueFile log(::fdopen(fd.get(), "a"));
  if (!log) return;
  fd.release();
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), log.get());
  rotate_debug_log_when_full(log.get());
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

// The number of a job id ("name-number"); false without a "-".
bool job_number(const char* jobId, int* number) {
  if (!jobId) return false;
  const char* dash = std::strchr(jobId, '-');
  if (!dash) return false;
  errno = 0;
  long n = std::strtol(dash + 1, nullptr, 10);
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  *number = static_cast<int>(n);
  return true;
}

// The status file of the job named in a job id; false without a "-".
bool status_file_for_job(const char* jobId, char (&path)[64], int* number) {
  if (!job_number(jobId, number)) return false;
  std::snprintf(path, sizeof path, drav::kStatusReadFormat, *number);
  return true;
}

void forget_unrecorded_end(int job) {
  for (auto it = g_unrecorded_ends.begin(); it != g_unrecorded_ends.end(); ++it)
    if (it->first == job) {
      g_unrecorded_ends.erase(it);
      return;
    }
}

bool unrecorded_end(int job, std::string* line) {
  std::lock_guard<std::mutex> lk(g_ends_mutex);
  for (const auto& e : g_unrecorded_ends)
    if (e.first == job) {
      *line = e.second;
      return true;
    }
  return false;
}

// The first line of a status file (at most kLongestLine characters are expected; a longer
// one is returned cut and does not parse). False when there is no file.
bool read_status_file(const char* path, std::string* line) {
  std::string why;
  safefs::Fd fd = safefs::open_read(path, &why);
  if (!fd) {
    // A missing file is the usual answer before the first status; a link or someone
    // else's file at its name is refused.
    struct stat st;
    if (::lstat(path, &st) == 0) drav::debugf("%s\n", why.c_str());
    return false;
  }
  char buf[kLongestLine + 64];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string_view text(buf, got);
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  line->assign(text);
  return true;
}

// The code of one record "id: code: message": the first ": " followed by digits and ": ".
// *id_len (when given) is where the id ends.
bool code_of_record(std::string_view rec, int* code, std::size_t* id_len = nullptr) {
  for (std::size_t at = rec.find(": "); at != std::string_view::npos; at = rec.find(": ", at + 1)) {
    std::size_t pos = at + 2, digits = pos;
    while (digits < rec.size() && rec[digits] >= '0' && rec[digits] <= '9') ++digits;
    if (digits == pos || digits - pos > 9 || rec.substr(digits, 2) != ": ") continue;
    *code = std::atoi(std::string(rec.substr(pos, digits - pos)).c_str());
    if (id_len) *id_len = at;
    return true;
  }
  return false;
}

// The number of the job whose run this process is doing, or kNoJob.
constexpr int kNoJob = INT_MIN;
std::atomic<int> g_running_job{kNoJob};

// A status file that still says its run goes on although no run of this process does it
// is the record of an interrupted run (the process was killed, or its worker never
// started): it is rewritten to end the job, under the status mutex, so that a run that
// ends meanwhile is not overwritten. *line becomes what the file holds then.
void end_interrupted_run(const char* path, int job, std::string* line) {
  pthread_mutex_lock(&mutex);
  std::string current, ended;
  std::string ignored;
  if (g_running_job.load() != job && !unrecorded_end(job, &ignored) &&
      read_status_file(path, &current) && !current.empty() && current[0] == '0' &&
      !(ended = drav::interrupted_status_line(current, "DRAV-" + std::to_string(job))).empty()) {
    std::string why;
    if (safefs::replace_file(path, ended, 0644, &why)) {
      drav::debugf_ts("%s: its run was interrupted; the job now reads Exception.\n", path);
      current = ended;
    } else {
      drav::debugf_ts("%s: the interrupted run could not be ended: %s\n", path, why.c_str());
    }
  }
  if (!current.empty()) *line = current;
  pthread_mutex_unlock(&mutex);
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

Run& run() { return g_run; }

PkgRecord* package(int pkgIdx) {
  return pkgIdx >= 0 && pkgIdx < kMaxPkgs ? &g_run.pkgInstance[pkgIdx] : nullptr;
}

CodeKind code_kind(int code) {
  for (const StatusCode& c : kStatusCodes)
    if (static_cast<int>(c.code) == code) return c.kind;
  return CodeKind::failure;
}

std::string build_status_line(int done) {
  std::string text = done ? "1|" : "0|";
  for (int i = 0; i < g_run.used(); ++i) {
    text += orv::field_view(g_run.pkgInstance[i].InstallStatus);
    text += '|';
  }
  return text;
}

bool write_status_file(const std::string& line) {
  std::string path =
      std::string(kStatusFilePrefix) + std::string(orv::field_view(instanceID)) + kStatusFileSuffix;
  debugf("%s%s%s%s", kMsgWriteStatus, path.c_str(), kMsgForAsync, "\n");
  debug(kMsgCurrentResult);
  debug(line.c_str());
  debug("\n");

  pthread_mutex_lock(&mutex);
  debug(kMsgMutexLock);
  // The line goes to a new file that replaces the old one whole, so a reader sees either
  // the previous line or this one, never a part of it.
  std::string why;
  bool ok = safefs::replace_file(path, line, 0644, &why);
  if (ok) {
    debug(kMsgUpdateOk);
  } else {
    debug(kMsgUpdateFail);
    debugf("%s\n", why.c_str());
  }
  pthread_mutex_unlock(&mutex);
  debug(kMsgMutexUnlock);
  return ok;
}

bool job_state_of(std::string_view line, int* state) {
  if (line.size() < 2 || (line[0] != '0' && line[0] != '1') || line[1] != '|') return false;
  const bool finished = line[0] == '1';
  std::string_view records = line.substr(2);
  if (!records.empty() && records.back() != '|') return false;
  bool all_succeeded = true;
  while (!records.empty()) {
    std::string_view rec = records.substr(0, records.find('|'));
    records.remove_prefix(rec.size() + 1);
    int code = 0;
    if (!code_of_record(rec, &code)) return false;
    if (code_kind(code) != CodeKind::success) all_succeeded = false;
  }
  // Codes of a running request may still change (a package whose descriptor could not be
  // read is still offered its payload): only the run's end decides.
  if (!finished)
    *state = kJobRunning;
  else
    *state = all_succeeded ? kJobCompleted : kJobException;
  return true;
}

void report_run_end() {
  std::string line = build_status_line(1);
  int job = 0;
  // Only an asynchronous request has a job (instanceID names it) and a status file.
  if (is_async_install == 1 && !g_status_file_suppressed.load() && job_number(instanceID, &job)) {
    bool recorded = write_status_file(line);
    std::lock_guard<std::mutex> lk(g_ends_mutex);
    forget_unrecorded_end(job);
    if (!recorded) {
      debugf_ts("The end of job %s is not in its status file: the job reads Exception.\n",
                instanceID);
      if (g_unrecorded_ends.size() >= kUnrecordedEndsKept)
        g_unrecorded_ends.erase(g_unrecorded_ends.begin());
      g_unrecorded_ends.emplace_back(job, line);
    }
  }
  set_totalstatus(1);
}

void suppress_status_file(bool on) { g_status_file_suppressed.store(on); }

void set_running_job(int job) { g_running_job.store(job); }
void clear_running_job() { g_running_job.store(kNoJob); }

std::string interrupted_status_line(std::string_view line, std::string_view job_id) {
  int state = 0;
  if (!job_state_of(line, &state)) return std::string();
  const std::string failed = ": " + std::to_string(static_cast<int>(Status::install_error)) + ": ";
  bool any_failed = false;
  std::string out = "1|";
  std::string_view records = line.substr(2);
  while (!records.empty()) {
    std::string_view rec = records.substr(0, records.find('|'));
    records.remove_prefix(rec.size() + 1);
    int code = 0;
    std::size_t id_len = 0;
    code_of_record(rec, &code, &id_len);
    const CodeKind kind = code_kind(code);
    if (kind == CodeKind::interim) {
      out += rec.substr(0, id_len);
      out += failed;
      out += kMsgInterrupted;
    } else {
      out += rec;
    }
    any_failed = any_failed || kind != CodeKind::success;
    out += '|';
  }
  if (!any_failed) {
    out += job_id;
    out += failed;
    out += kMsgRunInterrupted;
    out += '|';
  }
  return out;
}

void end_interrupted_runs() {
  DIR* tmp = ::opendir("/tmp");
  if (!tmp) return;
  std::vector<std::string> names;
  constexpr std::string_view kPrefix = "dravstat", kSuffix = kStatusFileSuffix;
  while (struct dirent* e = ::readdir(tmp)) {
    std::string_view name(e->d_name);
    if (name.size() > kPrefix.size() + kSuffix.size() &&
        name.substr(0, kPrefix.size()) == kPrefix &&
        name.substr(name.size() - kSuffix.size()) == kSuffix)
      names.emplace_back(name);
  }
  ::closedir(tmp);
  for (const std::string& name : names) {
    std::string id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    std::string path = "/tmp/" + name, line;
    int job = 0;
    if (!job_number(id.c_str(), &job) || !read_status_file(path.c_str(), &line) || line.empty() ||
        line[0] != '0')
      continue;
    end_interrupted_run(path.c_str(), job, &line);
  }
}

}  // namespace drav

void debug(const char* text) {
  if (text) append_to_debug_log(text);
}

void set_totalstatus(int value) { g_run.totalstatus.store(value); }

void trimPackageID(char* text) {
  if (!text) return;
  char* slash = std::strrchr(text, '/');
  if (slash) std::memmove(text, slash + 1, std::strlen(slash + 1) + 1);
  char* dot = std::strrchr(text, '.');
  if (dot) *dot = '\0';
}

void update_Pkg_Install_status(int pkgIdx, int code, const char* message) {
  debug(kMsgEnterUpdate);
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) {
    drav::debugf_ts("update drav status: no package %d.\n", pkgIdx);
    return;
  }
  PkgRecord& rec = *found;
  char id[sizeof rec.InstallStatus];
  // A status is shown to CIM clients: a URI's password is masked in it.
  orv::copy_field(id, txt::mask_uri_passwords(rec.PkgXMLURI));
  trimPackageID(id);
  // The code is what the job state is read from: a long package id is cut so that the
  // code always fits; the message takes what room is left.
  std::string code_part = ": " + std::to_string(code) + ": ";
  std::string_view id_part(id);
  id_part = id_part.substr(0, sizeof rec.InstallStatus - 1 - code_part.size());
  std::string status(id_part);
  status += code_part;
  status += txt::mask_uri_passwords(message ? message : "");
  // The status file is one line of "|"-ended records that the job library reads: a line
  // break or a "|" in a message (a broker's or a vendor's text) would break the records.
  std::replace(status.begin(), status.end(), '\n', ' ');
  std::replace(status.begin(), status.end(), '\r', ' ');
  std::replace(status.begin(), status.end(), '|', ' ');
  orv::copy_field(rec.InstallStatus, status);
  drav::debug_ts(rec.InstallStatus);

  // The run-finished flag is set by the end of the run alone (drav::report_run_end).
  std::string line = drav::build_status_line(0);
  if (is_async_install == 1 && !g_status_file_suppressed.load()) drav::write_status_file(line);

  set_totalstatus(0);
}

void update_Pkg_Install_status(int pkgIdx, drav::Status code, const char* message) {
  update_Pkg_Install_status(pkgIdx, static_cast<int>(code), message);
}

extern "C" {

int getDRAVStatus(const char* jobId, int* jobState, char* statusText, int size) {
  char path[64];
  int number = 0;
  if (!status_file_for_job(jobId, path, &number)) return 0;

  // A run whose end could not be written: its file holds an earlier line, or none.
  std::string full;
  int state = drav::kJobException;
  bool known = unrecorded_end(number, &full);
  if (!known) {
    if (!read_status_file(path, &full) || full.empty()) return 0;
    known = drav::job_state_of(full, &state);
    if (known && full[0] == '0' && g_running_job.load() != number) {
      end_interrupted_run(path, number, &full);
      known = drav::job_state_of(full, &state);
    }
  }
  char line[drav::kStatusLineSize];
  orv::copy_field(line, full);

  if (statusText && size > 0) orv::copy_bounded(statusText, static_cast<std::size_t>(size), line);

  {
    std::string record =
        format(kStatusQueryFormat, jobId, statusText && size > 0 ? statusText : line);
    std::string why;
    if (!safefs::replace_file(drav::kStatusQueryLog, record, 0644, &why))
      drav::debugf("%s\n", why.c_str());
  }

  // A line not in the format leaves the state as the job library has it.
  if (jobState && known) *jobState = state;
  return 0;
}

int DRAVStatusCleanup(const char* jobId) {
  char path[64];
  int number = 0;
  if (!status_file_for_job(jobId, path, &number)) return 0;
  {
    std::lock_guard<std::mutex> lk(g_ends_mutex);
    forget_unrecorded_end(number);
  }
  return std::remove(path) == 0 ? 1 : 0;
}

}  // extern "C"
