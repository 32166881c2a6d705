// What the unpacking vendor adapters share: the package flow of the adapters with a device
// inventory (inventory, unpack, payload matching, payload loop, clean-up), its unpack and
// clean-up steps, which the whole-package adapters take as well, and the package status of
// a single-payload result.
//
// An inventory adapter is one PackageFlow record (its inventory, single-payload install and
// loop rule) with one FlowTexts record (its log lines and status texts). run_package does
// the rest.
#pragma once

#include "cmpidt.h"
#include "cmpift.h"
#include "drav_status.h"
#include "vendor_call.h"

namespace drav {

// The result of an adapter entry at the C interface (PkgInstallFunc): kAdapterInstalled,
// kAdapterFailed, or kAdapterNoDevice for an inventory adapter that found no device of its
// family (its callers judge only installed or not).
inline constexpr int kAdapterInstalled = 0;
inline constexpr int kAdapterFailed = 1;
inline constexpr int kAdapterNoDevice = 4098;

// How an adapter's own steps end.
enum class Outcome { kInstalled, kFailed, kNoDevice };
// The entry's result for an outcome.
int adapter_result(Outcome o);

inline constexpr const char kInstalledText[] = "Package installation successfully.";
inline constexpr const char kNoDeviceText[] = "No driver file name that need to be update.";

// The status messages of a failing single-payload result (status 54, 58, 55, 57).
// Contract: these are the texts the job's status reports.
struct FailureTexts {
  const char* bad_arguments;       // 1
  const char* unsupported_target;  // 4097
  const char* missing;             // 4107
  const char* other;               // anything else
};
extern const FailureTexts kBrocadeWording;  // Brocade, QLogic, Broadcom, LSI
extern const FailureTexts kEmulexWording;

// Sets the package status for a failing single-payload result.
void report_payload_failure(int pkgIdx, int result, const FailureTexts& texts);

// The unpack step's log lines. A null text means the step has no such line.
struct UnpackTexts {
  const char* path_line = nullptr;      // "%s" form logged with LocalFilePath
  bool blank_after_path = false;        // an empty entry after it
  const char* archive_line = nullptr;   // "%s" form logged with the archive path
  const char* unpacked = nullptr;       // logged when Minizip answered 0
  const char* unpack_failed = nullptr;  // "%d" form logged when it did not ("minizip failed: %d\n")
};
// Logs the package's location, unpacks its archive into the working directory and, when
// that fails, sets status 55 (texts.missing): no vendor is handed what it left.
bool unpack_package(int pkgIdx, const UnpackTexts& lines, const FailureTexts& texts);

// Removes the working directory; cleaned is logged when it was removed, clean_failed (or
// nothing) when not.
bool remove_working_directory(const char* cleaned, const char* clean_failed);

enum class LoopRule {
  kStopAtFirstFailure,  // every payload must install; the first failure ends the package
  kStopAtFirstSuccess,  // the first payload that installs ends the package; else the last failure
};

// The texts of an inventory adapter's flow. A null text means the flow has no such line.
// Log lines are free to change unless a golden debug log (tests/provider/adapters/logs)
// holds them; the wording is the job status's contract.
struct FlowTexts {
  const FailureTexts* wording = &kBrocadeWording;
  const char* enter = nullptr;  // first log line of the package
  UnpackTexts unpack;
  const char* after_unpack = nullptr;     // Brocade: logged, then LocalFilePath, then "\n"
  const char* no_payload_list = nullptr;  // logged when the payload list cannot be read, or null
  const char* before_loop = nullptr;      // Brocade: logged, then LocalFilePath

  // Payload loop.
  const char* loop_enter = nullptr;
  const char* loop_item = nullptr;   // "%d ... %s ... %s" form: index, payload path, device id
  const char* loop_error = nullptr;  // "%d" form with the failing result, or null
  const char* loop_leave = nullptr;  // on both ways out, or null

  // Clean-up.
  const char* cleaned = nullptr;       // logged when the working directory was removed
  const char* clean_failed = nullptr;  // logged when it was not, or null
  const char* leave = nullptr;         // last line of the package, or null
};

// One inventory adapter's behaviour.
struct PackageFlow {
  void (*inventory)(int pkgIdx, const CMPIContext* ctx);
  int (*install_one)(const CMPIContext* ctx, const char* payloadPath, const char* deviceId);
  LoopRule loop;
  const FlowTexts* texts;
};

// The steps of an inventory adapter: kFailed when a payload failed, the archive could not
// be unpacked or its payload list read (status 55), or the working directory could not be
// removed afterwards.
Outcome run_package(const PackageFlow& flow, int pkgIdx, const CMPIContext* ctx);

// Records one device in the package's DFNDeviceIDArray; false when the table (50
// entries) is full: the device is then logged as not recorded and left out.
bool add_device(int pkgIdx, const char* dfn, const char* deviceId);

// The archive path of the package: its LocalFilePath after the first "/", copied into
// buf; false (buf left empty) when LocalFilePath has no "/".
bool archive_path(int pkgIdx, char (&buf)[200]);
// Unpacks the archive into a fresh working directory (DRAV_UNZIP_PATH): whatever an
// earlier package left there is removed first, so a failed unpack never leaves another
// package's payloads to be installed. Every level of the directory is made and checked as
// root's own first (-1 when it cannot be). Minizip's result.
int unpack_archive(const char* archive);

// The InstallFromURI call of the port controller adapters (Brocade, QLogic):
// "InstallOptions", a port controller as "Target", and the payload's "URI". The records
// differ in classes, the service's name and system class, and texts.
struct PortControllerCall {
  const char* ns;
  const char* service_class;
  const char* service_name;  // key "Name" of the service
  const char* system_class;  // key "SystemCreationClassName" of the service and the target
  const char* target_class;
  const char* enter;
  const char* system_line;  // "%s" form
  const char* service_made;
  const char* options_line;
  const char* target_made;
  const char* invoking;  // logged before the call, or null
};
int install_on_port_controller(const PortControllerCall& call, const CMPIContext* ctx,
                               const char* payloadPath, const char* deviceId);

}  // namespace drav
