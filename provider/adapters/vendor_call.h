// The one home of a vendor call through the broker: reading a vendor's instances, building
// the object paths, the call itself (a VendorCall record: service path, method, the answer's
// meaning), and following a job that another service runs (a JobPoll record: the job class,
// the per-vendor answer table and the interim bound). An adapter keeps only its tables and
// its own steps.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "cmpi_owned.h"
#include "cmpidt.h"
#include "cmpift.h"
#include "drav_status.h"

namespace drav {

using cmpi::Owned;

// Single-payload results besides the vendor's own return values.
inline constexpr int kPayloadInstalled = 0;
inline constexpr int kPayloadBadArguments = 1;  // the service or target path could not be built
inline constexpr int kPayloadUnsupportedTarget = 4097;
inline constexpr int kPayloadCallFailed = 4098;  // the broker reported an error status
inline constexpr int kPayloadMissing = 4107;

// The status texts that several whole-package adapters report.
inline constexpr const char kMsgInstallError[] = "Package installation error happened.";
inline constexpr const char kMsgVendorError[] = "Package installation error message: ";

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

// What service_system_name logs; a null form is not logged.
struct SystemNameLines {
  const char* enumerated = nullptr;  // once, when the enumeration answered
  const char* each = nullptr;        // before each instance is read
  const char* checked = nullptr;     // "%s" form with each instance's name (empty if none)
  const char* found = nullptr;       // "%s" form with each name found
};
// The "SystemName" key of the last instance of a vendor's installation service (empty
// when there is none or the last one has none).
std::string service_system_name(const CMPIContext* ctx, const char* ns, const char* cls,
                                const SystemNameLines& lines);

struct Key {
  const char* name;
  const char* value;
};
// A new object path ns:cls with string keys in the given order; null when any step failed.
CMPIObjectPath* new_path(const char* ns, const char* cls, std::initializer_list<Key> keys);
CMPIObjectPath* new_path(const char* ns, const char* cls, const Key* keys, std::size_t count);

// A new, empty argument list.
CMPIArgs* new_args();

// The URI prefix under which the vendor finds an unpacked payload (the working directory).
inline constexpr const char kPayloadUriPrefix[] = "file:///var/tmp/NUV/Kolta/Package/";
// The vendor URI of a payload: kPayloadUriPrefix and the payload path.
std::string payload_uri(const char* payloadPath);

// InstallOptions of the port controller calls: { 4 } (Install).
CMPIArray* new_install_options();

// What a vendor's answer means.
enum class Answer {
  // The method's value is the payload's result; a call the broker failed logs the broker's
  // message and gives kPayloadCallFailed, a path or argument list that could not be built
  // kPayloadBadArguments.
  kPayloadResult,
  // The call starts the vendor's work on the whole package. A call the broker failed sets
  // status 56 with the broker's message and takes the package out of the order.
  kPackageStarted,
};

// One vendor method call: the service path ns:service_class with its four keys in order,
// the method, and how its answer is logged and read.
struct VendorCall {
  const char* ns;
  const char* service_class;
  Key service_keys[4];
  const char* service_made;  // logged once the service path is built, or null
  const char* method;
  const char* answer_line;  // "%d" form with the method's value
  bool answer_line_if_failed;
  Answer answer;
};

struct CallResult {
  bool invoked = false;   // the service path and the arguments were built and the method called
  bool answered = false;  // invoked, and the broker reported no error
  int value = 0;          // kPayloadResult: the payload's result
};

// Adds the call's arguments to in (which is null when the broker made no list), logging
// what the adapter logs meanwhile; false when the arguments cannot be built.
using AddArguments = std::function<bool(CMPIArgs* in)>;

// Builds the service path and the argument list, invokes the method with an empty output
// list and reads the answer as call.answer says (pkgIdx: the package whose status a
// kPackageStarted call sets).
CallResult call_vendor(const VendorCall& call, int pkgIdx, const CMPIContext* ctx,
                       const AddArguments& add_arguments);

// What a job status text (or phase) means to the package: the status it sets, and whether
// the job goes on (interim) or is over.
struct JobState {
  const char* text;
  Status code;
  const char* message;
  bool interim;
};

// Seconds between two polls of a job.
inline constexpr int kJobPollSeconds = 10;

// One vendor's job: where its status is read and what its answers mean.
struct JobPoll {
  const char* ns;
  const char* job_class;  // the "JobStatus" of its last instance is the job's status
  // The job's state for a status text (unknown texts: a final 57 with kMsgInstallError).
  JobState (*judge)(const std::string& status);
  int missing_polls;            // polls in a row without a status before the adapter gives up
  const char* enter;            // logged before each poll
  const char* status_line;      // "%s" form with the status read
  bool status_line_if_missing;  // logged with "" when there was none
  bool elapsed_stamped;         // the elapsed seconds logged as an entry of their own
};

// The state of status in a table of whole texts; unknown texts are a final 57.
JobState judge_by_table(const JobState* table, std::size_t count, const std::string& status);

// Polls the job every kJobPollSeconds and sets the package's status from each answer
// until a final one, no status for job.missing_polls polls, or job_max_seconds of interim
// answers (status 57). True when the final status is a success.
bool follow_job(const JobPoll& job, int pkgIdx, const CMPIContext* ctx);

// Waits the given seconds (through the sleep seam below).
void job_wait(int seconds);

// Test seam: the function that waits in place of sleeping; returns the one it replaced.
using JobSleepFn = void (*)(int seconds);
JobSleepFn set_job_sleep(JobSleepFn fn);

// Setting vendor_job_max_seconds (orv.conf): how many seconds of polling a job may stay in
// interim states before the adapter gives up with status 57. Default 14400 (four hours):
// far beyond any firmware or bundle update, yet the worker is not held for ever.
long job_max_seconds();

}  // namespace drav
