// Hypervisor bundle adapter: points the hypervisor's own software installation service at
// the bundle's metadata.zip beside the package descriptor and follows its job.
//
// Texts of this unit.
// Contract, kept with their spelling:
//  - wire: the hypervisor's namespace, classes, key values and argument names, and the job
//    status texts of kJobAnswers, which its service sends;
//  - the job's status: the codes and messages set here;
//  - debug log: "vm enumerated?\xA1\xEA", "Create VMware_SoftwareInstallationService
//    successfully?\xA1\xEA" (bytes as they are), "jobstatus = " and "Complete
//    InstallVMPkg", which the whole-package tests read back.
// Free to change: every other debug-log line.
#include <cstring>
#include <string>

#include "bounded_copy.h"
#include "cmpimacs.h"
#include "common_update.h"
#include "drav_status.h"
#include "registry.h"
#include "vendor_call.h"

namespace {

constexpr const char kNameSpace[] = "root/cimv2";
constexpr const char kServiceClass[] = "VMware_SoftwareInstallationService";
constexpr const char kSystemClass[] = "OMC_UnitaryComputerSystem";
constexpr const char kBundleFile[] = "metadata.zip";

// The job status texts of the hypervisor's service, compared whole.
const drav::JobState kJobAnswers[] = {
    {"The update completed successfully, but the system needs to be rebooted for the changes "
     "to be effective.",
     drav::Status::installed, drav::kInstalledText, false},
    {"Updates at supplied URI are obsolete or already installed", drav::Status::already_installed,
     "The Updates are obsolete or already installed.", false},
    {"Scanning URI for installable packages", drav::Status::scanning,
     "Scanning URI for installable packages.", true},
    {"Scan of URI Complete and installable packages found. Starting Update.",
     drav::Status::scan_done,
     "Scan of URI Complete and installable packages found. Starting Update.", true},
};

drav::JobState judge(const std::string& status) {
  return drav::judge_by_table(kJobAnswers, sizeof kJobAnswers / sizeof kJobAnswers[0], status);
}

const drav::JobPoll kJob = {
    .ns = kNameSpace,
    .job_class = "VMware_ConcreteJob",
    .judge = judge,
    .missing_polls = 1,
    .enter = "Enter GetVMWareJobstatus.\n",
    .status_line = "jobstatus = %s\n",
    .status_line_if_missing = false,
    .elapsed_stamped = true,
};

int install(int pkgIdx, const CMPIContext* ctx) {
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return drav::kAdapterFailed;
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
    update_Pkg_Install_status(pkgIdx, drav::Status::install_error, drav::kMsgInstallError);
    return drav::kAdapterFailed;
  }
  rec.TFTPPayloadPkgURIs[dir_len] = '\0';
  std::strcat(rec.TFTPPayloadPkgURIs, kBundleFile);
  drav::debug_ts("pkgInstance[pkgIdx].TFTPPayloadPkgURIs = ");
  debug(rec.TFTPPayloadPkgURIs);
  debug("\n");
  const std::string system_name =
      drav::service_system_name(ctx, kNameSpace, kServiceClass,
                                {.enumerated = "vm enumerated?\xA1\xEA\n",
                                 .each = "vm enumerate next?\xA1\xEA\n",
                                 .checked = "check vmesxiname = %s\n",
                                 .found = "vmesxiname = %s\n"});
  const drav::VendorCall call = {
      .ns = kNameSpace,
      .service_class = kServiceClass,
      .service_keys = {{"CreationClassName", kServiceClass},
                       {"SystemName", system_name.c_str()},
                       {"Name", "SoftwareInstallationService"},
                       {"SystemCreationClassName", kSystemClass}},
      .service_made = "Create VMware_SoftwareInstallationService successfully?\xA1\xEA\n",
      .method = "InstallFromURI",
      .answer_line = "%d\n",
      .answer_line_if_failed = true,
      .answer = drav::Answer::kPackageStarted,
  };
  const drav::CallResult r = drav::call_vendor(call, pkgIdx, ctx, [&](CMPIArgs* in) {
    drav::Owned<CMPIObjectPath> target(
        drav::new_path(kNameSpace, kSystemClass,
                       {{"CreationClassName", kSystemClass}, {"Name", system_name.c_str()}}));
    if (!target) {
      drav::debug_ts("Create OMC_UnitaryComputerSystem failed.\n");
      update_Pkg_Install_status(pkgIdx, drav::Status::install_error_text,
                                "Create OMC_UnitaryComputerSystem failed.");
      return false;
    }
    drav::debug_ts("Create OMC_UnitaryComputerSystem sucessfully.\n");
    if (in) {
      CMAddArg(in, "URI", rec.TFTPPayloadPkgURIs, CMPI_chars);
      CMPIObjectPath* t = target.get();
      CMAddArg(in, "Target", &t, CMPI_ref);
    }
    drav::debugf_ts("To install package...%s\n", rec.TFTPPayloadPkgURIs);
    return true;
  });
  if (!r.invoked) return drav::kAdapterFailed;
  if (!r.answered) {
    drav::debug_ts("Complete InstallVMPkg\n");
    return drav::kAdapterFailed;
  }
  return drav::follow_job(kJob, pkgIdx, ctx) ? drav::kAdapterInstalled : drav::kAdapterFailed;
}

}  // namespace

namespace drav {

const Adapter vmware_esxi = {"installVMPkg", install, nullptr};

}  // namespace drav
