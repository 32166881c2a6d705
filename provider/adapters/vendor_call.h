// What the hypervisor bundle and controller firmware adapters share while they follow a
// job that another service runs: what a job status means, the job's status text, the wait
// between two polls and the bound on how long a job may stay in its interim states.
#pragma once

#include <optional>
#include <string>

struct _CMPIContext;

namespace drav {

// The status texts that several whole-package adapters report.
inline constexpr const char kMsgInstallError[] = "Package installation error happened.";
inline constexpr const char kMsgVendorError[] = "Package installation error message: ";

// The status text of a vendor call that the broker failed: kMsgVendorError and the
// broker's message (update_Pkg_Install_status turns its line breaks into blanks).
std::string vendor_error_status(const std::string& message);

// What a job status text (or phase) means to the package: the status it sets, and whether
// the job goes on (interim) or is over.
struct JobState {
  const char* text;
  int code;
  const char* message;
  bool interim;
};

// Seconds between two polls of a job.
inline constexpr int kJobPollSeconds = 10;

// The "JobStatus" of the last instance of ns:cls that has one, read from a fresh
// enumeration; nullopt when the enumeration fails or no instance has a status. The
// object path and the enumeration are released before it returns.
std::optional<std::string> last_job_status(const char* ns, const char* cls,
                                           const struct _CMPIContext* ctx);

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
