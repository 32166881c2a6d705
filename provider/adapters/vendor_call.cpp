#include "vendor_call.h"

#include <unistd.h>

#include "cmpift.h"
#include "cmpimacs.h"
#include "drav_pkg_installer_broker.h"
#include "settings.h"

namespace drav {
namespace {

void real_sleep(int seconds) {
  unsigned left = static_cast<unsigned>(seconds);
  while (left > 0) left = sleep(left);
}

JobSleepFn g_sleep = real_sleep;

}  // namespace

const char* chars_of(CMPIData d) {
  if (d.state & CMPI_nullValue) return nullptr;
  if (d.type == CMPI_string && d.value.string) return CMGetCharsPtr(d.value.string, nullptr);
  if (d.type == CMPI_chars) return d.value.chars;
  return nullptr;
}

int returned_value(CMPIData d) {
  if (d.state & CMPI_nullValue) return 0;
  switch (d.type) {
    case CMPI_uint32:
      return static_cast<int>(d.value.uint32);
    case CMPI_sint32:
      return d.value.sint32;
    case CMPI_uint16:
      return d.value.uint16;
    case CMPI_sint16:
      return d.value.sint16;
    case CMPI_uint8:
      return d.value.uint8;
    case CMPI_sint8:
      return d.value.sint8;
    case CMPI_uint64:
      return static_cast<int>(d.value.uint64);
    case CMPI_sint64:
      return static_cast<int>(d.value.sint64);
    default:
      return 0;
  }
}

std::string vendor_error(const CMPIStatus& rc) {
  std::string msg = kMsgVendorError;
  const char* text = rc.msg ? CMGetCharsPtr(rc.msg, nullptr) : nullptr;
  if (text) msg += text;
  return msg;
}

std::optional<std::string> last_job_status(const char* ns, const char* cls,
                                           const CMPIContext* ctx) {
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  if (!mb) return std::nullopt;
  CMPIObjectPath* op = CMNewObjectPath(mb, ns, cls, nullptr);
  if (!op) return std::nullopt;
  std::optional<std::string> last;
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIEnumeration* en = CBEnumInstances(mb, ctx, op, nullptr, &rc);
  if (en) {
    while (CMHasNext(en, nullptr)) {
      CMPIData d = CMGetNext(en, nullptr);
      if ((d.state & CMPI_nullValue) || d.type != CMPI_instance || !d.value.inst) continue;
      if (const char* text = chars_of(CMGetProperty(d.value.inst, "JobStatus", nullptr)))
        last = text;
    }
    CMRelease(en);
  }
  CMRelease(op);
  return last;
}

void job_wait(int seconds) { g_sleep(seconds); }

JobSleepFn set_job_sleep(JobSleepFn fn) {
  JobSleepFn old = g_sleep;
  g_sleep = fn ? fn : real_sleep;
  return old;
}

long job_max_seconds() {
  return orv::settings().get_long(kSetVendorJobMaxSeconds, 14400, kJobPollSeconds, 7L * 24 * 3600);
}

}  // namespace drav
