// Diagnostic log of orvmirror, orvlinkset and the controller access library.
//
// When the flag file "/tmp/NUVORVLOG" exists, each message is appended to
// "/tmp/NUVORVLog.log" as the first 24 characters of asctime() of the local time, one
// blank, the message and a line feed. The file is opened ("a+") and closed for every
// line; a failed open drops the line. Without the flag file nothing is written.
#pragma once

namespace orv {

inline constexpr const char kDiagLogFlag[] = "/tmp/NUVORVLOG";
inline constexpr const char kDiagLogFile[] = "/tmp/NUVORVLog.log";

// Longest message kept; a longer formatted message is cut at this many bytes.
inline constexpr int kDiagLogMaxMessage = 4096;

}  // namespace orv

// The one entry point of the diagnostic log: printf-style, the formatted text bounded by
// kDiagLogMaxMessage.
void orv_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
