// Package table and installation status of libdravinstaller.
//
// One installation request at a time: everything it knows lives in its run (drav::run()).
// update_Pkg_Install_status is the one way any unit reports progress; it keeps the
// package's status text and, for an asynchronous request, rewrites the job's status file,
// which the job library reads back through getDRAVStatus.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The broker context type of the CMPI interface.
struct _CMPIContext;

namespace drav {

// Fixed paths, formats and messages of this unit: contracts (texts.md lists them all).
inline constexpr const char kStatusFilePrefix[] = "/tmp/dravstat";
inline constexpr const char kStatusFileSuffix[] = ".txt";
inline constexpr const char kStatusReadFormat[] = "/tmp/dravstatDRAV-%d.txt";
inline constexpr const char kDebugLogFile[] = "/tmp/dravdebug.txt";
inline constexpr const char kStatusQueryLog[] = "/tmp/getDRAVStatus.txt";
inline constexpr const char kTimestampFormat[] = "[%2d:%2d:%2d] ";

inline constexpr int kMaxPkgs = 20;
// The status text handed to the job library is cut to this size, terminator included.
inline constexpr int kStatusLineSize = 1024;
inline constexpr int kInstanceIdSize = 40;

// OrderFlag values.
inline constexpr int kOrderInitial = 450;
inline constexpr int kOrderUefi = 250;
inline constexpr int kOrderDefault = 300;
inline constexpr int kOrderOrv = 350;
inline constexpr int kOrderFpga = 400;
inline constexpr int kOrderMissingPrereq = 999;
inline constexpr int kOrderSkip = 1000;
inline constexpr int kOrderUnsupported = 1001;
inline constexpr int kOrderNoDescriptor = 1002;

inline constexpr const char kMsgInitialized[] = "Package Initialization finished successfully";
// What a package that had not reached its outcome reports when its run was interrupted
// (with the code install_error).
inline constexpr const char kMsgInterrupted[] =
    "The installation run was interrupted before the package finished.";
// What the job itself reports when its run was interrupted after every package had its
// outcome (or before any was listed): the job's id, the code install_error and this text.
inline constexpr const char kMsgRunInterrupted[] =
    "The installation run was interrupted before it finished.";

// What a status code says about its package: still on its way there (the initial code and
// the progress reports), or the outcome the package ended with.
enum class CodeKind { interim, success, failure };

// Every code a package's status may carry: X(name, code, kind, meaning). The numbers and
// the texts the reports pass with them are what the status file carries to the job
// library and its clients; the meaning column here is for the reader. The job state is
// derived from the kinds (code_kind); a code that is not in the table counts as a failure.
#define DRAV_STATUS_CODES(X)                                                                      \
  X(initialized, 0, interim, "Package Initialization finished successfully")                      \
  X(downloaded, 10, interim, "Package download completed with no error.")                         \
  X(download_failed, 11, failure, "Package download failed.")                                     \
  X(transfer_timeout, 12, failure, "TFTP file transfer timeout. / Pakcage XML can't be opened.")  \
  X(transfer_bad_input, 13, failure, "Invalid input parameter in SFTP/TFTP file transfer.")       \
  X(no_space, 14, failure, "Not enough space on VMWare ESXi storage.")                            \
  X(transfer_in_background, 15, interim,                                                          \
    "Asynchronous SFTP/TFTP transfer (the file is used at once)")                                 \
  X(download_error, 16, failure, "Package download error message: (the broker's text)")           \
  X(download_unknown_error, 17, failure, "Unknown Error when package downloading")                \
  X(bad_destination, 18, failure, "Invalid Destination URI from SFTP/TFTP file transfer")         \
  X(installed, 50, success, "Package installation successfully.")                                 \
  X(controller_update_failed, 53, failure,                                                        \
    "The controller's update failed (FFDC file, ping, IPMI, active lock)")                        \
  X(bad_arguments, 54, failure, "Error when Create Input Parameter and the installation failed.") \
  X(file_missing, 55, failure, "The path or file does not exist.")                                \
  X(install_error_text, 56, failure,                                                              \
    "Package installation error message: (the vendor's or broker's text)")                        \
  X(install_error, 57, failure, "Package installation error happened.")                           \
  X(unsupported_target, 58, failure, "Unsupported Target Type.")                                  \
  /* Nothing in the update is newer than what the host has: the content is there. */              \
  X(already_installed, 59, success, "The Updates are obsolete or already installed.")             \
  X(scanning, 60, interim, "Scanning URI for installable packages.")                              \
  X(scan_done, 61, interim,                                                                       \
    "Scan of URI Complete and installable packages found. Starting Update.")                      \
  X(running, 62, interim, "(phase) Package installation is running.")                             \
  /* The request asked for a package this provider cannot install: it is not installed. */        \
  X(not_supported, 80, failure, "This package is not supported by current DRAV provider.")

// The package status codes by name.
enum class Status : int {
#define DRAV_STATUS_ENUMERATOR(name, code, kind, meaning) name = code,
  DRAV_STATUS_CODES(DRAV_STATUS_ENUMERATOR)
#undef DRAV_STATUS_ENUMERATOR
  // The same code for a descriptor that cannot be read.
  descriptor_unreadable = transfer_timeout,
};

struct StatusCode {
  Status code;
  const char* meaning;
  CodeKind kind;
};

inline constexpr StatusCode kStatusCodes[] = {
#define DRAV_STATUS_ROW(name, code, kind, meaning) {Status::name, meaning, CodeKind::kind},
    DRAV_STATUS_CODES(DRAV_STATUS_ROW)
#undef DRAV_STATUS_ROW
};

// The kind of a code as the status file carries it, and of a named one.
CodeKind code_kind(int code);
inline CodeKind code_kind(Status code) { return code_kind(static_cast<int>(code)); }

// CIM job states reported by getDRAVStatus.
inline constexpr int kJobCompleted = 7;
inline constexpr int kJobRunning = 4;
inline constexpr int kJobException = 10;

}  // namespace drav

struct DFNDeviceID {
  char DFN[200];
  char DeviceID[200];
};

struct PayloadDeviceID {
  char PayloadPath[200];
  char DeviceID[200];
};

// Adapter entry: (pkgIdx, context) -> 0 on success.
typedef int (*PkgInstallFunc)(int pkgIdx, const struct _CMPIContext* ctx);

struct PkgRecord {
  char PkgXMLURI[200];
  char TFTPPayloadPkgURIs[200];
  char LocalFilePath[200];
  char InstallStatus[200];
  char Manufacturer[200];
  int32_t OrderFlag;
  int32_t PreReqCount;
  char identificationCode[200];
  char type[200];
  char Name[200];
  char preReq[5][200];
  char supersedes[200];
  char category[200];
  DFNDeviceID DFNDeviceIDArray[50];
  int32_t DFNDeviceIDCount;
  PayloadDeviceID PayloadDeviceIDArray[100];
  PkgInstallFunc InstallFunc;
  int32_t PayloadDeviceIDCount;
};

namespace drav {

// What the installation request knows: the package table and its companions. The
// provider serves one request at a time, so there is one run, run(); zero at load.
struct Run {
  // The package table, by pkgIdx (the position of the package in the request's URI list).
  PkgRecord pkgInstance[kMaxPkgs];
  // Records in use (see used()).
  int32_t pkgnum;
  // The installation order: entry k is the pkgIdx installed k-th.
  int32_t PkgSeq[kMaxPkgs];
  // Where each record's landed file is, as the transfer service named it; empty when the
  // record's LocalFilePath is not the service's.
  char landed[kMaxPkgs][sizeof(PkgRecord::LocalFilePath)];
  // Set for a record whose payload URI (its descriptor's directory and the payload name)
  // did not fit TFTPPayloadPkgURIs: the payload is not fetched and the package fails.
  bool payload_uri_too_long[kMaxPkgs];
  // 1 once the run has ended, 0 while it goes on; read by the provider's unload check.
  std::atomic<int32_t> totalstatus;

  // pkgnum bounded to the table: the records the run goes through.
  int used() const { return pkgnum < 0 ? 0 : pkgnum < kMaxPkgs ? pkgnum : kMaxPkgs; }
};

Run& run();

// The record at pkgIdx, or null when pkgIdx is outside the table (0 .. kMaxPkgs - 1).
PkgRecord* package(int pkgIdx);

}  // namespace drav

extern "C" {

// The job's identifier and the request's mode (exported for co-loaded components).
extern char instanceID[drav::kInstanceIdSize];
extern int32_t is_async_install;
extern int32_t is_sync_install;

// Called by the job library (exported by these plain names).
int getDRAVStatus(const char* jobId, int* jobState, char* statusText, int size);
int DRAVStatusCleanup(const char* jobId);

}  // extern "C"

// Reports a package's status: the code by name, or as the number it is.
void update_Pkg_Install_status(int pkgIdx, drav::Status code, const char* message);
void update_Pkg_Install_status(int pkgIdx, int code, const char* message);
// Sets the run's totalstatus.
void set_totalstatus(int value);
// Appends text unchanged (no timestamp, no line end) to the debug log.
void debug(const char* text);
// Keeps the part after the last "/" and cuts it at its last ".", in place.
void trimPackageID(char* text);

namespace drav {

// A timestamped debug entry: "[hh:mm:ss] " (each "%2d") and the text.
void debug_ts(const char* text);
// printf-style forms of debug and debug_ts.
void debugf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugf_ts(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The status line of the current table: the run-finished flag, "|", and every used record's
// InstallStatus followed by "|". Every record is kept whole (at most 2 + 20 * 200
// characters in all), so the state of every package can be read back.
std::string build_status_line(int done);

// Replaces the current job's status file with the line (a temporary file renamed into
// place under the status mutex). Returns false when it could not be written; the old file
// then stays whole.
bool write_status_file(const std::string& line);

// The job state a status line tells (kJobRunning, kJobCompleted, kJobException); false for
// a line that is not in the status line's format. Until the run-finished flag is set the
// job is running; then it is completed when every package ended with a success code, and
// in exception when any ended with a failure code or never reached an outcome.
bool job_state_of(std::string_view line, int* state);

// The end of a run: the status line with the run-finished flag set, written for an
// asynchronous request, and the run's totalstatus 1. When the line cannot be written the job's end
// is kept in memory and getDRAVStatus reports the job in exception.
void report_run_end();

// While suppressed, status updates keep the table and totalstatus current but write no
// status file (the request's job does not exist yet).
void suppress_status_file(bool on);

// The job whose run this process is doing (set before the job's first status file is
// written, cleared once the run has ended). A status file whose run-finished flag is 0
// while no run of this process does its job is an interrupted run's: getDRAVStatus and
// end_interrupted_runs rewrite it with interrupted_status_line.
void set_running_job(int job);
void clear_running_job();

// An interrupted run's status line: the run-finished flag set and every package that had
// not reached its outcome failed with kMsgInterrupted; the packages that had keep their
// reports. An interrupted run never reads Completed: when no package failed, a record of
// the job itself (job_id: 57: kMsgRunInterrupted) ends the line. Empty for a line that is
// not in the status line's format.
std::string interrupted_status_line(std::string_view line, std::string_view job_id);

// Ends the status files of interrupted runs in /tmp (once, when the provider is loaded).
void end_interrupted_runs();

}  // namespace drav
