// What the vendor adapters share: the package flow of the adapters with a device inventory
// (inventory, unpack, payload matching, payload loop, clean-up), the unpack step, the
// package status of a single-payload result, and the pieces of a vendor's InstallFromURI
// call through the broker.
//
// An inventory adapter is one PackageFlow record: its own inventory, single-payload
// install, loop rule and texts. run_package and run_payload_loop do the rest.
#pragma once

#include <initializer_list>
#include <string>

#include "cmpidt.h"
#include "cmpift.h"
#include "drav_status.h"

namespace drav {

// Single-payload results besides the vendor's own return values.
inline constexpr int kPayloadInstalled = 0;
inline constexpr int kPayloadBadArguments = 1;  // the service or target path could not be built
inline constexpr int kPayloadUnsupportedTarget = 4097;
inline constexpr int kPayloadCallFailed = 4098;  // the broker reported an error status
inline constexpr int kPayloadMissing = 4107;
// An adapter's result when the inventory found no device.
inline constexpr int kNoDevice = 4098;

inline constexpr const char kInstalledText[] = "Package installation successfully.";
inline constexpr const char kNoDeviceText[] = "No driver file name that need to be update.";
// The URI prefix under which the vendor finds an unpacked payload (the working directory).
inline constexpr const char kPayloadUriPrefix[] = "file:///var/tmp/NUV/Kolta/Package/";

// The status messages of a failing single-payload result (status 54, 58, 55, 57).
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
// Sets the package status for an archive that could not be unpacked, or whose payload list
// could not be read afterwards (55): no vendor is handed what it left.
void report_unpack_failure(int pkgIdx, const FailureTexts& texts);

enum class LoopRule {
  kStopAtFirstFailure,  // every payload must install; the first failure ends the package
  kStopAtFirstSuccess,  // the first payload that installs ends the package; else the last failure
};

// One inventory adapter. A null text means the flow has no such line.
struct PackageFlow {
  const char* enter = nullptr;  // first log line of the package
  void (*inventory)(int pkgIdx, const CMPIContext* ctx) = nullptr;
  int (*install_one)(const CMPIContext* ctx, const char* payloadPath,
                     const char* deviceId) = nullptr;
  LoopRule loop = LoopRule::kStopAtFirstFailure;
  const FailureTexts* wording = &kBrocadeWording;

  // Unpack step: "%s" forms logged with LocalFilePath and with the archive path.
  const char* path_line = nullptr;  // "%s" form; Brocade and QLogic follow it with an entry "\n"
  bool blank_after_path = false;
  const char* archive_line = nullptr;     // "%s" form; Brocade appends "\n" to its form
  const char* unpacked = nullptr;         // logged when Minizip answered 0
  const char* unpack_failed = nullptr;    // "%d" form logged when it did not, or null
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

// The adapter entry of an inventory adapter: 0 handled, 1 a payload failed or the archive
// could not be unpacked or its payload list read (status 55), 4098 no device, the
// clean-up's result when the working directory could not be removed.
int run_package(const PackageFlow& flow, int pkgIdx, const CMPIContext* ctx);
// The payload loop alone: sets the package status, 0 or 1.
int run_payload_loop(const PackageFlow& flow, int pkgIdx, const CMPIContext* ctx);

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

// Broker objects an adapter creates or receives from an up-call, released once when
// their owner goes out of scope.
template <class T>
class Owned {
 public:
  explicit Owned(T* p = nullptr) : p_(p) {}
  ~Owned() {
    if (p_) p_->ft->release(p_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

// A string property or key value as text, empty when absent, null or not a string.
bool text_value(CMPIData d, std::string* out);
bool property_text(const CMPIInstance* inst, const char* name, std::string* out);
bool key_text(const CMPIObjectPath* op, const char* name, std::string* out);

// Enumerates the instances of ns:cls through the broker; null when the path or the
// enumeration is missing.
CMPIEnumeration* enumerate(const CMPIContext* ctx, const char* ns, const char* cls,
                           CMPIObjectPath** path_out = nullptr);

// Calls each(inst) for every instance an enumeration holds, in order (nothing for null).
template <class Each>
void for_each_instance(CMPIEnumeration* en, Each each) {
  while (en && en->ft->hasNext(en, nullptr)) {
    CMPIData d = en->ft->getNext(en, nullptr);
    if (!(d.state & CMPI_nullValue) && d.type == CMPI_instance && d.value.inst) each(d.value.inst);
  }
}

// The "SystemName" key of the last instance of a vendor's installation service (empty
// when there is none); every name found is logged with the "%s" form name_line.
std::string service_system_name(const CMPIContext* ctx, const char* ns, const char* cls,
                                const char* name_line);

struct Key {
  const char* name;
  const char* value;
};
// A new object path ns:cls with string keys in the given order; null when any step failed.
CMPIObjectPath* new_path(const char* ns, const char* cls, std::initializer_list<Key> keys);

// A new, empty argument list.
CMPIArgs* new_args();

// The vendor URI of a payload: kPayloadUriPrefix and the payload path.
std::string payload_uri(const char* payloadPath);

// InstallOptions of the Brocade and QLogic calls: { 4 } (Install).
CMPIArray* new_install_options();

// The InstallFromURI call of the Brocade and QLogic adapters: "InstallOptions", a port
// controller as "Target", and the payload's "URI". The records differ in classes, the
// service's name and system class, and texts.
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

// Invokes "InstallFromURI" on the service with the input arguments and an empty output
// list. value is the uint32 that came back (0 when none); failed and message tell the
// call's status.
struct CallOutcome {
  unsigned value = 0;
  bool failed = false;
  std::string message;
};
CallOutcome invoke_install(const CMPIContext* ctx, const CMPIObjectPath* service,
                           const CMPIArgs* in);

}  // namespace drav
