#include "diag_log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

#include "unique_file.h"

namespace {

void write_line(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
void write_line(const char* fmt, va_list ap) {
  struct stat st;
  if (::stat(orv::kDiagLogFlag, &st) != 0) return;

  char message[orv::kDiagLogMaxMessage + 1];
  int n = std::vsnprintf(message, sizeof message, fmt, ap);
  if (n < 0) return;

  // asctime's text is "Www Mmm dd hh:mm:ss yyyy\n"; the first 24 characters are kept.
  std::time_t now = std::time(nullptr);
  struct tm local;
  char stamp[32] = {0};
  if (localtime_r(&now, &local) == nullptr || asctime_r(&local, stamp) == nullptr) return;
  stamp[24] = '\0';

  txt::UniqueFile f(std::fopen(orv::kDiagLogFile, "a+"));
  if (!f) return;
  std::fprintf(f.get(), "%s %s\n", stamp, message);
}

}  // namespace

void orv_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_line(fmt, ap);
  va_end(ap);
}
