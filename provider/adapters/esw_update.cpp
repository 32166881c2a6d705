// Controller firmware adapter (UEFI, ORV, ORV2, FPGA and Diagnostics packages): the
// controller's update service in "nuv/cimv2" is given the package's location and bank,
// then its job is polled until it reports completion or a failure.
//
// Texts of this unit.
// Contract, kept with their spelling:
//  - wire: the controller's namespace, classes and key values (its service is named
//    "ORVSoftwareInstallatiIonService"), the argument names, and the job phases of kPhases
//    ("Transfering file to ORV"), which the controller sends;
//  - the job's status: the codes and messages set here (kPhases, the FFDC and error texts);
//  - debug log: "This update is for primary bank." / "backup bank.", "To install
//    package... ", "Enter GetESWJob Status.", "jobstatus is ", "primarystatus is ",
//    "l_DetailStatus is ", "Update time elapses " and "Complete installNUVPackage", which
//    the whole-package tests read back.
// Free to change: every other debug-log line.
#include "esw_update.h"

#include <cstring>
#include <optional>
#include <string>

#include "cmpimacs.h"
#include "common_update.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "registry.h"
#include "vendor_call.h"

namespace {

constexpr const char kNameSpace[] = "nuv/cimv2";
constexpr const char kServiceClass[] = "NUV_SoftwareInstallationService";

// Compared in this order, exactly.
const drav::JobState kPhases[] = {
    {"Initialization", drav::Status::running, "Initialization and Package installation is running.",
     true},
    {"Transfering file to ORV", drav::Status::running,
     "Transfering file to ORV and Package installation is running.", true},
    {"updating firmware", drav::Status::running, "Updating and Package installation is running.",
     true},
    {"ORV rebooting", drav::Status::running, "ORV rebooting and Package installation is running.",
     true},
    {"Process Completed", drav::Status::installed, drav::kInstalledText, false},
    {"Unable to ping through ORV IP address", drav::Status::controller_update_failed,
     "Unable to ping through ORV IP address.", false},
    {"Unable to connect ORV through IPMI over KCS", drav::Status::controller_update_failed,
     "Unable to connect ORV through IPMI over KCS.", false},
    {"Get active lock failed", drav::Status::controller_update_failed, "Get active lock failed.",
     false},
};

const drav::JobPoll kJob = {
    .ns = kNameSpace,
    .job_class = "CIM_ConcreteJob",
    .judge = drav::judge_esw_job_status,
    .missing_polls = 3,
    .enter = "Enter GetESWJob Status.\n",
    .status_line = "jobstatus is %s\n",
    .status_line_if_missing = true,
    .elapsed_stamped = false,
};

int install(int pkgIdx, const CMPIContext* ctx) {
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return drav::kAdapterFailed;
  PkgRecord& rec = *found;
  drav::debug_ts("Enter installESWPkg.\n");
  const drav::VendorCall call = {
      .ns = kNameSpace,
      .service_class = kServiceClass,
      .service_keys = {{"SystemCreationClassName", "NUV_ManagementController"},
                       {"SystemName", "ManagementController"},
                       {"CreationClassName", kServiceClass},
                       {"Name", "ORVSoftwareInstallatiIonService"}},
      .service_made = nullptr,
      .method = "InstallFromURI",
      .answer_line = "retCode: retCode: %d\n",
      .answer_line_if_failed = true,
      .answer = drav::Answer::kPackageStarted,
  };
  const drav::CallResult r = drav::call_vendor(call, pkgIdx, ctx, [&](CMPIArgs* in) {
    if (in) CMAddArg(in, "URI", rec.LocalFilePath, CMPI_chars);
    CMPIUint8 bank = 0;
    if (g_is_backup_update == 1) {
      drav::debug_ts("This update is for backup bank.\n");
      bank = 1;
    } else {
      drav::debug_ts("This update is for primary bank.\n");
    }
    if (in) CMAddArg(in, "Update_Operation", &bank, CMPI_uint8);
    drav::debugf_ts("To install package... %s\n", rec.LocalFilePath);
    return true;
  });
  if (!r.invoked) return drav::kAdapterFailed;
  drav::job_wait(drav::kJobPollSeconds);
  const bool installed = r.answered && drav::follow_job(kJob, pkgIdx, ctx);
  drav::debug_ts("Complete installNUVPackage\n");
  return installed ? drav::kAdapterInstalled : drav::kAdapterFailed;
}

}  // namespace

namespace drav {

JobState judge_esw_job_status(const std::string& status) {
  const JobState error = {nullptr, Status::install_error, kMsgInstallError, false};
  // A status without "|" has no primary status word to judge it by: the controller
  // said something this adapter cannot read.
  const std::size_t bar = status.find('|');
  if (bar == std::string::npos) {
    debug_ts("jobstatus has no primary status.\n");
    return error;
  }
  const std::string primary = status.substr(0, bar);
  const std::string phase = status.substr(bar + 1);
  debugf_ts("primarystatus is %s\n", primary.c_str());
  const unsigned detail = status_word(primary.c_str());
  debugf_ts("l_DetailStatus is %d\n", static_cast<int>(detail));
  if (detail >= 16 && detail <= 66)
    return {nullptr, Status::controller_update_failed, "Need download FFDC File from ESXi.", false};
  for (const JobState& p : kPhases)
    if (phase == p.text) return p;
  return error;
}

unsigned int status_word(const char* text) {
  if (!text || std::strlen(text) <= 2) return 0;
  unsigned int value = 0;
  for (const char* p = text + 2; *p; ++p) {
    const char c = *p;
    unsigned int digit;
    if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - 48u;
    value = value * 16u + digit;
  }
  return value;
}

const Adapter esw = {"installESWPkg", install, nullptr};

}  // namespace drav
