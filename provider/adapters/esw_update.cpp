// Controller firmware adapter (UEFI, ORV, ORV2, FPGA and Diagnostics packages): the
// controller's update service in "nuv/cimv2" is given the package's location and bank,
// then its job is polled until it reports completion or a failure.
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
    {"Initialization", 62, "Initialization and Package installation is running.", true},
    {"Transfering file to ORV", 62, "Transfering file to ORV and Package installation is running.",
     true},
    {"updating firmware", 62, "Updating and Package installation is running.", true},
    {"ORV rebooting", 62, "ORV rebooting and Package installation is running.", true},
    {"Process Completed", 50, drav::kInstalledText, false},
    {"Unable to ping through ORV IP address", 53, "Unable to ping through ORV IP address.", false},
    {"Unable to connect ORV through IPMI over KCS", 53,
     "Unable to connect ORV through IPMI over KCS.", false},
    {"Get active lock failed", 53, "Get active lock failed.", false},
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
  if (!found) return 1;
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
  if (!r.invoked) return 1;
  drav::job_wait(drav::kJobPollSeconds);
  const int result = r.answered ? drav::follow_job(kJob, pkgIdx, ctx) : 1;
  drav::debug_ts("Complete installNUVPackage\n");
  return result;
}

}  // namespace

namespace drav {

JobState judge_esw_job_status(const std::string& status) {
  const JobState error = {nullptr, 57, kMsgInstallError, false};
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
    return {nullptr, 53, "Need download FFDC File from ESXi.", false};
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
