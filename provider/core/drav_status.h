// Package table and installation status of libdravinstaller.
//
// One installation request at a time: everything it knows lives in the process-wide
// tables below. update_Pkg_Install_status is the one way any unit reports progress; it
// keeps the package's status text and, for an asynchronous request, rewrites the job's
// status file, which the job library reads back through getDRAVStatus.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The broker context type of the CMPI interface.
struct _CMPIContext;

namespace drav {

// Fixed paths, formats and messages of this unit.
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

// Status codes that never close a request.
inline constexpr int kStatusScanning = 60;
inline constexpr int kStatusScanDone = 61;
inline constexpr int kStatusRunning = 62;

inline constexpr int kStatusInitialized = 0;
inline constexpr const char kMsgInitialized[] = "Package Initialization finished successfully";

// What a status code says about its package: still on its way there (the initial code and
// the progress reports), or the outcome the package ended with.
enum class CodeKind { interim, success, failure };

struct StatusCode {
  int code;
  const char* meaning;
  CodeKind kind;
};

// Every code a package's status may carry. The job state is derived from this table
// (code_kind); a code that is not in it counts as a failure.
inline constexpr StatusCode kStatusCodes[] = {
    {0, "Package Initialization finished successfully", CodeKind::interim},
    {10, "Package download completed with no error.", CodeKind::interim},
    {11, "Package download failed.", CodeKind::failure},
    {12, "TFTP file transfer timeout. / Pakcage XML can't be opened.", CodeKind::failure},
    {13, "Invalid input parameter in SFTP/TFTP file transfer.", CodeKind::failure},
    {14, "Not enough space on VMWare ESXi storage.", CodeKind::failure},
    {15, "Asynchronous SFTP/TFTP transfer (the file is used at once)", CodeKind::interim},
    {16, "Package download error message: (the broker's text)", CodeKind::failure},
    {17, "Unknown Error when package downloading", CodeKind::failure},
    {18, "Invalid Destination URI from SFTP/TFTP file transfer", CodeKind::failure},
    {50, "Package installation successfully.", CodeKind::success},
    {53, "The controller's update failed (FFDC file, ping, IPMI, active lock)", CodeKind::failure},
    {54, "Error when Create Input Parameter and the installation failed.", CodeKind::failure},
    {55, "The path or file does not exist.", CodeKind::failure},
    {56, "Package installation error message: (the vendor's or broker's text)", CodeKind::failure},
    {57, "Package installation error happened.", CodeKind::failure},
    {58, "Unsupported Target Type.", CodeKind::failure},
    // Nothing in the update is newer than what the host has: the package's content is there.
    {59, "The Updates are obsolete or already installed.", CodeKind::success},
    {60, "Scanning URI for installable packages.", CodeKind::interim},
    {61, "Scan of URI Complete and installable packages found. Starting Update.",
     CodeKind::interim},
    {62, "(phase) Package installation is running.", CodeKind::interim},
    // The request asked for a package this provider cannot install: it is not installed.
    {80, "This package is not supported by current DRAV provider.", CodeKind::failure},
};

CodeKind code_kind(int code);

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

struct PayloadResult {
  int32_t Order;
  char PayloadFile[1024];
};

extern "C" {

// The package table and its companions; zero at load.
extern PkgRecord pkgInstance[drav::kMaxPkgs];
extern int32_t pkgnum;
extern int32_t PkgSeq[drav::kMaxPkgs];
extern PayloadResult payload_result[10];
extern char instanceID[drav::kInstanceIdSize];
extern int32_t totalstatus;
extern int32_t is_async_install;
extern int32_t is_sync_install;

void update_Pkg_Install_status(int pkgIdx, int code, const char* message);
void set_totalstatus(int value);
// Appends text unchanged (no timestamp, no line end) to the debug log.
void debug(const char* text);
void trimPackageID(char* text);

// Called by the job library (exported by these plain names).
int getDRAVStatus(const char* jobId, int* jobState, char* statusText, int size);
int DRAVStatusCleanup(const char* jobId);

}  // extern "C"

namespace drav {

// A timestamped debug entry: "[hh:mm:ss] " (each "%2d") and the text.
void debug_ts(const char* text);
// printf-style forms of debug and debug_ts.
void debugf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugf_ts(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The status line of the current table: the run-finished flag, "|", and every record's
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
// asynchronous request, and totalstatus 1. When the line cannot be written the job's end
// is kept in memory and getDRAVStatus reports the job in exception.
void report_run_end();

// While suppressed, status updates keep the table and totalstatus current but write no
// status file (the request's job does not exist yet).
void suppress_status_file(bool on);

}  // namespace drav
