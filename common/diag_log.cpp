#include "diag_log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

#include "safefs.h"
#include "unique_file.h"

namespace {

thread_local std::vector<std::string>* t_capture = nullptr;

void write_line(const char* message) {
  if (!orv::flag_file_set(orv::kDiagLogFlag)) return;

  // asctime's text is "Www Mmm dd hh:mm:ss yyyy\n"; the first 24 characters are kept.
  std::time_t now = std::time(nullptr);
  struct tm local;
  char stamp[32] = {0};
  if (localtime_r(&now, &local) == nullptr || asctime_r(&local, stamp) == nullptr) return;
  stamp[24] = '\0';

  std::string why;
  safefs::Fd fd = safefs::open_write(orv::kDiagLogFile, safefs::Write::append, 0600, &why);
  if (!fd) {
    orv::report_refused_log(why);
    return;
  }
  txt::UniqueFile f(::fdopen(fd.get(), "a"));
  if (!f) return;
  fd.release();
  std::fprintf(f.get(), "%s %s\n", stamp, message);
}

}  // namespace

namespace orv {

LogCapture::LogCapture(std::vector<std::string>& into) : outer_(t_capture) { t_capture = &into; }

LogCapture::~LogCapture() { t_capture = outer_; }

void replay_log(const std::vector<std::string>& messages) {
  for (const std::string& m : messages) write_line(m.c_str());
}

void report_refused_log(const std::string& why) {
  static std::mutex m;
  static std::string last;
  std::lock_guard<std::mutex> lock(m);
  if (why == last) return;
  last = why;
  syslog(LOG_ERR, "log file refused: %s", why.c_str());
}

void warn_log_and_syslog(const char* text) {
  orv_log("%s", text);
  syslog(LOG_WARNING, "%s", text);
}

bool flag_file_set(const char* path) {
  std::string why;
  if (safefs::flag_present(path, &why)) return true;
  if (!why.empty()) {
    static std::mutex m;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(m);
    if (told.insert(why).second) syslog(LOG_ERR, "flag file ignored: %s", why.c_str());
  }
  return false;
}

}  // namespace orv

namespace {

void format_line(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
void format_line(const char* fmt, va_list ap) {
  char message[orv::kDiagLogMaxMessage + 1];
  int n = std::vsnprintf(message, sizeof message, fmt, ap);
  if (n < 0) return;
  if (t_capture != nullptr) {
    try {
      t_capture->emplace_back(message);
    } catch (...) {
      // Out of memory: the message is lost, as with a failed open.
    }
    return;
  }
  write_line(message);
}

}  // namespace

void orv_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_line(fmt, ap);
  va_end(ap);
}
