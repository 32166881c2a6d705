// Diagnostic log of orvmirror, orvlinkset and the controller access library.
//
// When the flag file "/tmp/NUVORVLOG" is set (a regular file of root's, see flag_file_set),
// each message is appended to
// "/tmp/NUVORVLog.log" as the first 24 characters of asctime() of the local time, one
// blank, the message and a line feed. The file is opened for appending and closed for
// every line, never through a link and only when it is a regular file of ours with one
// link, created 0600; a failed or refused open drops the line. Without the flag file
// nothing is written.
#pragma once

#include <string>
#include <vector>

namespace orv {

inline constexpr const char kDiagLogFlag[] = "/tmp/NUVORVLOG";
inline constexpr const char kDiagLogFile[] = "/tmp/NUVORVLog.log";

// Longest message kept; a longer formatted message is cut at this many bytes.
inline constexpr int kDiagLogMaxMessage = 4096;

// While one lives, the diagnostic messages of this thread are kept in `into` (without
// time stamps) instead of being written; replay_log writes them later as they would
// have been written then. For work done ahead whose messages belong to a later point of
// the log.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string>& into);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

 private:
  std::vector<std::string>* outer_;
};

void replay_log(const std::vector<std::string>& messages);

// Tells the system log that a log file was refused (`why`: its path and the reason), since
// the file itself cannot hold it; once for each new reason, however often it recurs.
void report_refused_log(const std::string& why);

// Whether the flag file at path is set: only a regular file of ours (the effective uid)
// with one link counts, never a link. Another account's file, a link or another kind of
// file is ignored, and that is told to the system log once for each reason.
bool flag_file_set(const char* path);

// A warning the host's owner must see even without the diagnostic log: written to the
// diagnostic log (while its flag is set) and to the system log.
void warn_log_and_syslog(const char* text);

}  // namespace orv

// The one entry point of the diagnostic log: printf-style, the formatted text bounded by
// kDiagLogMaxMessage.
void orv_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
