// Hypervisor bundle adapter: points the hypervisor's own software installation service at
// the bundle's metadata.zip beside the package descriptor and follows its job.
#include <cstring>
#include <string>

#include "adapters.h"
#include "bounded_copy.h"
#include "cmpimacs.h"
#include "common_update.h"
#include "drav_status.h"
#include "vendor_call.h"

namespace {

constexpr const char kNameSpace[] = "root/cimv2";
constexpr const char kServiceClass[] = "VMware_SoftwareInstallationService";
constexpr const char kSystemClass[] = "OMC_UnitaryComputerSystem";
constexpr const char kBundleFile[] = "metadata.zip";

// The hypervisor's system name: the SystemName key of the last service instance (empty
// when there is none or the last one has none).
std::string find_system_name(const CMPIContext* ctx) {
  std::string name;
  drav::Owned<CMPIEnumeration> en(drav::enumerate(ctx, kNameSpace, kServiceClass));
  if (!en) return name;
  drav::debug_ts("vm enumerated?\xA1\xEA\n");
  while (CMHasNext(en.get(), nullptr)) {
    drav::debug_ts("vm enumerate next?\xA1\xEA\n");
    CMPIData d = CMGetNext(en.get(), nullptr);
    std::string value;
    const bool found = !(d.state & CMPI_nullValue) && d.type == CMPI_instance && d.value.inst &&
                       drav::key_text(CMGetObjectPath(d.value.inst, nullptr), "SystemName", &value);
    drav::debug_ts("check vmesxiname = ");
    if (found) debug(value.c_str());
    debug("\n");
    if (found) {
      drav::debug_ts("vmesxiname = ");
      debug(value.c_str());
      debug("\n");
    }
    name = found ? value : "";
  }
  return name;
}

// The job status texts of the hypervisor's service, compared whole.
const drav::JobState kJobAnswers[] = {
    {"The update completed successfully, but the system needs to be rebooted for the changes "
     "to be effective.",
     50, drav::kInstalledText, false},
    {"Updates at supplied URI are obsolete or already installed", 59,
     "The Updates are obsolete or already installed.", false},
    {"Scanning URI for installable packages", 60, "Scanning URI for installable packages.", true},
    {"Scan of URI Complete and installable packages found. Starting Update.", 61,
     "Scan of URI Complete and installable packages found. Starting Update.", true},
};

// Follows the hypervisor's job until it reports a final state. Returns the adapter result.
int follow_job(int pkgIdx, const CMPIContext* ctx) {
  const long bound = drav::job_max_seconds();
  long elapsed = 0;
  for (;;) {
    drav::debug_ts("Enter GetVMWareJobstatus.\n");
    std::optional<std::string> status =
        drav::last_job_status(kNameSpace, "VMware_ConcreteJob", ctx);
    const drav::JobState* answer = nullptr;
    if (status) {
      drav::debug_ts("jobstatus = ");
      debug(status->c_str());
      debug("\n");
      for (const drav::JobState& a : kJobAnswers)
        if (*status == a.text) answer = &a;
    }
    if (!answer) break;
    update_Pkg_Install_status(pkgIdx, answer->code, answer->message);
    if (!answer->interim) return 0;
    if (elapsed >= bound) {
      drav::debugf_ts("The update job did not finish within %ld seconds.\n", bound);
      break;
    }
    drav::job_wait(drav::kJobPollSeconds);
    elapsed += drav::kJobPollSeconds;
    drav::debug_ts("Update time elapses ");
    drav::debugf_ts("%ld", elapsed);
    debug("\n");
  }
  update_Pkg_Install_status(pkgIdx, 57, drav::kMsgInstallError);
  return 1;
}

}  // namespace

extern "C" int installVMPkg(int pkgIdx, const CMPIContext* ctx) {
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return 1;
  PkgRecord& rec = *found;
  drav::debug_ts("Enter InstallVMPkg\n");
  // The bundle URI is the descriptor's directory with metadata.zip. The field holds that
  // directory, followed by the payload's name when the descriptor names one; the name is
  // dropped, as the bundle is always the metadata.zip beside the descriptor. A directory
  // too long for the field to take the file name as well would name some other file:
  // such a package is not handed to the hypervisor.
  std::size_t dir_len = orv::field_len(rec.TFTPPayloadPkgURIs);
  if (const char* slash = std::strrchr(rec.TFTPPayloadPkgURIs, '/'))
    dir_len = static_cast<std::size_t>(slash - rec.TFTPPayloadPkgURIs) + 1;
  if (dir_len + std::strlen(kBundleFile) >= sizeof rec.TFTPPayloadPkgURIs) {
    drav::debug_ts("TFTPPayloadPkgURIs is too long to append metadata.zip.\n");
    update_Pkg_Install_status(pkgIdx, 57, drav::kMsgInstallError);
    return 1;
  }
  rec.TFTPPayloadPkgURIs[dir_len] = '\0';
  std::strcat(rec.TFTPPayloadPkgURIs, kBundleFile);
  drav::debug_ts("pkgInstance[pkgIdx].TFTPPayloadPkgURIs = ");
  debug(rec.TFTPPayloadPkgURIs);
  debug("\n");
  const std::string system_name = find_system_name(ctx);
  drav::Owned<CMPIObjectPath> service(drav::new_path(kNameSpace, kServiceClass,
                                                     {{"CreationClassName", kServiceClass},
                                                      {"SystemName", system_name.c_str()},
                                                      {"Name", "SoftwareInstallationService"},
                                                      {"SystemCreationClassName", kSystemClass}}));
  if (!service) return 1;
  drav::debug_ts("Create VMware_SoftwareInstallationService successfully?\xA1\xEA\n");
  drav::Owned<CMPIObjectPath> target(
      drav::new_path(kNameSpace, kSystemClass,
                     {{"CreationClassName", kSystemClass}, {"Name", system_name.c_str()}}));
  if (!target) {
    drav::debug_ts("Create OMC_UnitaryComputerSystem failed.\n");
    update_Pkg_Install_status(pkgIdx, 56, "Create OMC_UnitaryComputerSystem failed.");
    return 1;
  }
  drav::debug_ts("Create OMC_UnitaryComputerSystem sucessfully.\n");

  drav::Owned<CMPIArgs> in(drav::new_args());
  if (in) {
    CMAddArg(in.get(), "URI", rec.TFTPPayloadPkgURIs, CMPI_chars);
    CMPIObjectPath* t = target.get();
    CMAddArg(in.get(), "Target", &t, CMPI_ref);
  }
  drav::debug_ts("To install package...");
  debug(rec.TFTPPayloadPkgURIs);
  debug("\n");
  const drav::CallOutcome r = drav::invoke_install(ctx, service.get(), in.get());
  drav::debugf_ts("%d", static_cast<int>(r.value));
  debug("\n");
  if (r.failed) {
    update_Pkg_Install_status(pkgIdx, 56, drav::vendor_error_status(r.message).c_str());
    rec.OrderFlag = drav::kOrderSkip;
    drav::debug_ts("Complete InstallVMPkg\n");
    return 1;
  }
  return follow_job(pkgIdx, ctx);
}
