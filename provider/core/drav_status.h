// Package table and installation status of libdravinstaller.
//
// One installation request at a time: everything it knows lives in the process-wide
// tables below. update_Pkg_Install_status is the one way any unit reports progress; it
// keeps the package's status text and, for an asynchronous request, rewrites the job's
// status file, which the job library reads back through getDRAVStatus.
#pragma once

#include <cstdint>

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

// The status line of the current table: done flag, "|", and every record's
// InstallStatus followed by "|", cut to kStatusLineSize - 1 characters.
void build_status_line(int done, char (&line)[kStatusLineSize]);

// Replaces the current job's status file with the line (temporary file renamed into
// place under the status mutex). Returns false when it could not be written.
bool write_status_file(const char* line);

// While suppressed, status updates keep the table and totalstatus current but write no
// status file (the request's job does not exist yet).
void suppress_status_file(bool on);

}  // namespace drav
