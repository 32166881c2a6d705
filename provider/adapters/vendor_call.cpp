#include "vendor_call.h"

#include <unistd.h>

#include "cmpift.h"
#include "cmpimacs.h"
#include "common_update.h"
#include "settings.h"

namespace drav {
namespace {

void real_sleep(int seconds) {
  unsigned left = static_cast<unsigned>(seconds);
  while (left > 0) left = sleep(left);
}

JobSleepFn g_sleep = real_sleep;

}  // namespace

std::optional<std::string> last_job_status(const char* ns, const char* cls,
                                           const CMPIContext* ctx) {
  CMPIObjectPath* path = nullptr;
  Owned<CMPIEnumeration> en(enumerate(ctx, ns, cls, &path));
  Owned<CMPIObjectPath> op(path);
  std::optional<std::string> last;
  while (en && CMHasNext(en.get(), nullptr)) {
    CMPIData d = CMGetNext(en.get(), nullptr);
    std::string text;
    if (!(d.state & CMPI_nullValue) && d.type == CMPI_instance &&
        property_text(d.value.inst, "JobStatus", &text))
      last = text;
  }
  return last;
}

std::string vendor_error_status(const std::string& message) { return kMsgVendorError + message; }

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
