// The vendor call through the broker and the job poll.
//
// Texts of this unit.
// Contract: the job's status texts (kMsgInstallError, kMsgVendorError and the broker's
// message after it); the debug-log lines "Package installation error message: " and
// "Update time elapses ", which the tests look for; the answer lines the VendorCall and
// JobPoll records hand in are their adapters'.
// Free to change: "The update job did not finish within ...".
#include "vendor_call.h"

#include <unistd.h>

#include <cstdio>

#include "cmpimacs.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "settings.h"

namespace drav {
namespace {

void real_sleep(int seconds) {
  unsigned left = static_cast<unsigned>(seconds);
  while (left > 0) left = sleep(left);
}

JobSleepFn g_sleep = real_sleep;

// The "JobStatus" of the last instance of ns:cls that has one, read from a fresh
// enumeration; nullopt when the enumeration fails or no instance has a status.
std::optional<std::string> last_job_status(const char* ns, const char* cls,
                                           const CMPIContext* ctx) {
  CMPIObjectPath* path = nullptr;
  Owned<CMPIEnumeration> en(enumerate(ctx, ns, cls, &path));
  Owned<CMPIObjectPath> op(path);
  std::optional<std::string> last;
  for_each_instance(en.get(), [&](const CMPIInstance* inst) {
    std::string text;
    if (property_text(inst, "JobStatus", &text)) last = text;
  });
  return last;
}

}  // namespace

bool text_value(CMPIData d, std::string* out) {
  if (d.state & CMPI_nullValue) return false;
  const char* s = nullptr;
  if (d.type == CMPI_string && d.value.string) s = CMGetCharsPtr(d.value.string, nullptr);
  if (d.type == CMPI_chars) s = d.value.chars;
  if (!s) return false;
  *out = s;
  return true;
}

bool property_text(const CMPIInstance* inst, const char* name, std::string* out) {
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData d = inst ? CMGetProperty(inst, name, &rc) : CMPIData{};
  return inst && rc.rc == CMPI_RC_OK && text_value(d, out);
}

bool key_text(const CMPIObjectPath* op, const char* name, std::string* out) {
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData d = op ? CMGetKey(op, name, &rc) : CMPIData{};
  return op && rc.rc == CMPI_RC_OK && text_value(d, out);
}

CMPIEnumeration* enumerate(const CMPIContext* ctx, const char* ns, const char* cls,
                           CMPIObjectPath** path_out) {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  if (path_out) *path_out = nullptr;
  if (!b) return nullptr;
  CMPIObjectPath* op = CMNewObjectPath(b, ns, cls, nullptr);
  if (!op) return nullptr;
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIEnumeration* en = CBEnumInstances(b, ctx, op, nullptr, &rc);
  if (rc.rc != CMPI_RC_OK && en) {
    CMRelease(en);
    en = nullptr;
  }
  if (path_out)
    *path_out = op;
  else
    CMRelease(op);
  return en;
}

std::string service_system_name(const CMPIContext* ctx, const char* ns, const char* cls,
                                const SystemNameLines& lines) {
  std::string name;
  Owned<CMPIEnumeration> en(enumerate(ctx, ns, cls));
  if (en && lines.enumerated) debug_ts(lines.enumerated);
  for_each_instance(en.get(), [&](const CMPIInstance* inst) {
    if (lines.each) debug_ts(lines.each);
    // The last instance decides, also when it has no name.
    name.clear();
    const bool found = key_text(CMGetObjectPath(inst, nullptr), "SystemName", &name);
    if (lines.checked) debugf_ts(lines.checked, name.c_str());
    if (found && lines.found) debugf_ts(lines.found, name.c_str());
  });
  return name;
}

CMPIObjectPath* new_path(const char* ns, const char* cls, std::initializer_list<Key> keys) {
  return new_path(ns, cls, keys.begin(), keys.size());
}

CMPIObjectPath* new_path(const char* ns, const char* cls, const Key* keys, std::size_t count) {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIObjectPath* op = b ? CMNewObjectPath(b, ns, cls, &rc) : nullptr;
  if (!op || rc.rc != CMPI_RC_OK) {
    if (op) CMRelease(op);
    return nullptr;
  }
  for (const Key* k = keys; k != keys + count; ++k) {
    if (CMAddKey(op, k->name, k->value, CMPI_chars).rc != CMPI_RC_OK) {
      CMRelease(op);
      return nullptr;
    }
  }
  return op;
}

CMPIArgs* new_args() {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  return b ? CMNewArgs(b, nullptr) : nullptr;
}

std::string payload_uri(const char* payloadPath) {
  char uri[256];
  // A payload path of the record always fits after the prefix: the URI is never cut.
  static_assert(sizeof kPayloadUriPrefix - 1 + sizeof(PayloadDeviceID::PayloadPath) <= sizeof uri,
                "a payload URI must not be cut");
  std::snprintf(uri, sizeof uri, "%s%s", kPayloadUriPrefix, payloadPath);
  return uri;
}

CMPIArray* new_install_options() {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  CMPIArray* a = b ? CMNewArray(b, 1, CMPI_uint16, nullptr) : nullptr;
  CMPIUint16 install = 4;
  if (a) CMSetArrayElementAt(a, 0, &install, CMPI_uint16);
  return a;
}

CallResult call_vendor(const VendorCall& c, int pkgIdx, const CMPIContext* ctx,
                       const AddArguments& add_arguments) {
  const bool payload = c.answer == Answer::kPayloadResult;
  CallResult r;
  r.value = kPayloadBadArguments;
  Owned<CMPIObjectPath> service(new_path(c.ns, c.service_class, c.service_keys, 4));
  if (!service) return r;
  if (c.service_made) debug_ts(c.service_made);
  Owned<CMPIArgs> in(new_args());
  if (!add_arguments(in.get())) return r;

  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  Owned<CMPIArgs> out(new_args());
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData d = CBInvokeMethod(b, ctx, service.get(), c.method, in.get(), out.get(), &rc);
  r.invoked = true;
  r.answered = rc.rc == CMPI_RC_OK;
  // An answer that is not an integer counts as 0.
  r.value = static_cast<int>(cmpi::integer_value(d).value_or(0));
  const char* message = rc.msg ? CMGetCharsPtr(rc.msg, nullptr) : nullptr;
  if (!message) message = "";

  if (r.answered || c.answer_line_if_failed) debugf_ts(c.answer_line, r.value);
  if (r.answered) return r;
  if (payload) {
    debugf_ts("Package installation error message: %s\n", message);
    r.value = kPayloadCallFailed;
  } else {
    update_Pkg_Install_status(pkgIdx, Status::install_error_text,
                              (std::string(kMsgVendorError) + message).c_str());
    if (PkgRecord* rec = package(pkgIdx)) rec->OrderFlag = kOrderSkip;
  }
  return r;
}

JobState judge_by_table(const JobState* table, std::size_t count, const std::string& status) {
  for (std::size_t i = 0; i < count; ++i)
    if (status == table[i].text) return table[i];
  return {nullptr, Status::install_error, kMsgInstallError, false};
}

bool follow_job(const JobPoll& job, int pkgIdx, const CMPIContext* ctx) {
  const long bound = job_max_seconds();
  long elapsed = 0;
  int missing = 0;
  for (;;) {
    debug_ts(job.enter);
    std::optional<std::string> status = last_job_status(job.ns, job.job_class, ctx);
    if (status || job.status_line_if_missing)
      debugf_ts(job.status_line, status ? status->c_str() : "");
    if (!status) {
      if (++missing == job.missing_polls) {
        update_Pkg_Install_status(pkgIdx, Status::install_error, kMsgInstallError);
        return false;
      }
      job_wait(kJobPollSeconds);
      continue;
    }
    const JobState verdict = job.judge(*status);
    update_Pkg_Install_status(pkgIdx, verdict.code, verdict.message);
    if (!verdict.interim) return code_kind(verdict.code) == CodeKind::success;
    if (elapsed >= bound) {
      debugf_ts("The update job did not finish within %ld seconds.\n", bound);
      update_Pkg_Install_status(pkgIdx, Status::install_error, kMsgInstallError);
      return false;
    }
    job_wait(kJobPollSeconds);
    elapsed += kJobPollSeconds;
    debug_ts("Update time elapses ");
    if (job.elapsed_stamped)
      debugf_ts("%ld\n", elapsed);
    else
      debugf("%ld\n", elapsed);
    missing = 0;
  }
}

void job_wait(int seconds) { g_sleep(seconds); }

JobSleepFn set_job_sleep(JobSleepFn fn) {
  JobSleepFn old = g_sleep;
  g_sleep = fn ? fn : real_sleep;
  return old;
}

long job_max_seconds() {
  return orv::settings().get_long(orv::kSetVendorJobMaxSeconds, 14400, kJobPollSeconds,
                                  7L * 24 * 3600);
}

}  // namespace drav
