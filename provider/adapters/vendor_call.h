// What the whole-package adapters (Broadcom, LSI, hypervisor bundle, controller firmware)
// share when they call another provider: the values they read from its answers, and,
// for the two that follow a job another service runs, the job's status text, the wait
// between two polls and the bound on how long a job may stay in its interim states.
#pragma once

#include <optional>
#include <string>

#include "cmpidt.h"

struct _CMPIContext;

namespace drav {

// The text of a string or chars value; null for anything else.
const char* chars_of(CMPIData d);
// A method's returned value as the adapters log and compare it (0 when there is none).
int returned_value(CMPIData d);
// "Package installation error message: " and the text of the call's status (if any).
std::string vendor_error(const CMPIStatus& rc);

// The status texts of the adapters that several of them report.
inline constexpr const char kMsgInstalled[] = "Package installation successfully.";
inline constexpr const char kMsgInstallError[] = "Package installation error happened.";
inline constexpr const char kMsgVendorError[] = "Package installation error message: ";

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

// Setting "vendor_job_max_seconds" (orv.conf): how many seconds of polling a job may stay
// in interim states before the adapter gives up with status 57. Default 14400 (four
// hours): far beyond any firmware or bundle update, yet the worker is not held for ever.
inline constexpr const char kSetVendorJobMaxSeconds[] = "vendor_job_max_seconds";
long job_max_seconds();

}  // namespace drav
