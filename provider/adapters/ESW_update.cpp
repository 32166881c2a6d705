// Controller firmware adapter (UEFI, ORV, ORV2, FPGA and Diagnostics packages): the
// controller's update service in "nuv/cimv2" is given the package's location and bank,
// then its job is polled until it reports completion or a failure.
#include "ESW_update.h"

#include <cstring>
#include <optional>
#include <string>

#include "adapters.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "vendor_call.h"

namespace {

constexpr const char kNameSpace[] = "nuv/cimv2";
constexpr const char kServiceClass[] = "NUV_SoftwareInstallationService";

struct Phase {
  const char* text;
  int code;
  const char* message;
  bool interim;
};

// Compared in this order, exactly.
const Phase kPhases[] = {
    {"Initialization", 62, "Initialization and Package installation is running.", true},
    {"Transfering file to ORV", 62, "Transfering file to ORV and Package installation is running.",
     true},
    {"updating firmware", 62, "Updating and Package installation is running.", true},
    {"ORV rebooting", 62, "ORV rebooting and Package installation is running.", true},
    {"Process Completed", 50, drav::kMsgInstalled, false},
    {"Unable to ping through ORV IP address", 53, "Unable to ping through ORV IP address.", false},
    {"Unable to connect ORV through IPMI over KCS", 53,
     "Unable to connect ORV through IPMI over KCS.", false},
    {"Get active lock failed", 53, "Get active lock failed.", false},
};

// Polls the controller's job. Returns the adapter result.
int follow_job(int pkgIdx, const CMPIContext* ctx) {
  const long bound = drav::job_max_seconds();
  long elapsed = 0;
  int budget = 3;
  for (;;) {
    drav::debug_ts("Enter GetESWJob Status.\n");
    std::optional<std::string> status = drav::last_job_status(kNameSpace, "CIM_ConcreteJob", ctx);
    drav::debugf_ts("jobstatus is %s\n", status ? status->c_str() : "");
    if (!status) {
      if (--budget == 0) {
        update_Pkg_Install_status(pkgIdx, 57, drav::kMsgInstallError);
        return 1;
      }
      drav::job_wait(drav::kJobPollSeconds);
      continue;
    }
    // A status without "|" has no primary status word to judge it by: the controller
    // said something this adapter cannot read, which is an installation error.
    std::size_t bar = status->find('|');
    if (bar == std::string::npos) {
      drav::debug_ts("jobstatus has no primary status.\n");
      update_Pkg_Install_status(pkgIdx, 57, drav::kMsgInstallError);
      return 1;
    }
    const std::string primary = status->substr(0, bar);
    const std::string phase = status->substr(bar + 1);
    drav::debugf_ts("primarystatus is %s\n", primary.c_str());
    const unsigned detail = strHexToDec(primary.c_str());
    drav::debugf_ts("l_DetailStatus is %d\n", static_cast<int>(detail));
    if (detail >= 16 && detail <= 66) {
      update_Pkg_Install_status(pkgIdx, 53, "Need download FFDC File from ESXi.");
      return 1;
    }
    const Phase* match = nullptr;
    for (const Phase& p : kPhases) {
      if (phase == p.text) {
        match = &p;
        break;
      }
    }
    if (!match) {
      update_Pkg_Install_status(pkgIdx, 57, drav::kMsgInstallError);
      return 1;
    }
    update_Pkg_Install_status(pkgIdx, match->code, match->message);
    if (!match->interim) return match->code == 50 ? 0 : 1;
    if (elapsed >= bound) {
      drav::debugf_ts("The update job did not finish within %ld seconds.\n", bound);
      update_Pkg_Install_status(pkgIdx, 57, drav::kMsgInstallError);
      return 1;
    }
    drav::job_wait(drav::kJobPollSeconds);
    elapsed += drav::kJobPollSeconds;
    drav::debug_ts("Update time elapses ");
    drav::debugf("%ld\n", elapsed);
    budget = 3;
  }
}

int install(int pkgIdx, const CMPIContext* ctx) {
  PkgRecord& rec = pkgInstance[pkgIdx];
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  drav::debug_ts("Enter installESWPkg.\n");
  CMPIObjectPath* service = mb ? CMNewObjectPath(mb, kNameSpace, kServiceClass, nullptr) : nullptr;
  if (!service) return 1;
  CMAddKey(service, "SystemCreationClassName", "NUV_ManagementController", CMPI_chars);
  CMAddKey(service, "SystemName", "ManagementController", CMPI_chars);
  CMAddKey(service, "CreationClassName", kServiceClass, CMPI_chars);
  CMAddKey(service, "Name", "ORVSoftwareInstallatiIonService", CMPI_chars);

  CMPIArgs* in = CMNewArgs(mb, nullptr);
  CMPIArgs* out = CMNewArgs(mb, nullptr);
  if (in) CMAddArg(in, "URI", rec.LocalFilePath, CMPI_chars);
  CMPIUint8 bank = 0;
  if (g_is_backup_update == 1) {
    drav::debug_ts("This update is for backup bank.\n");
    bank = 1;
  } else {
    drav::debug_ts("This update is for primary bank.\n");
  }
  if (in) CMAddArg(in, "Update_Operation", &bank, CMPI_uint8);
  drav::debug_ts("To install package... ");
  debug(rec.LocalFilePath);
  debug("\n");

  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData ret = CBInvokeMethod(mb, ctx, service, "InstallFromURI", in, out, &rc);
  drav::debug_ts("retCode: retCode: ");
  drav::debugf("%d\n", drav::returned_value(ret));
  CMRelease(service);
  if (in) CMRelease(in);
  if (out) CMRelease(out);
  drav::job_wait(drav::kJobPollSeconds);

  int result;
  if (rc.rc != CMPI_RC_OK) {
    update_Pkg_Install_status(pkgIdx, 56, drav::vendor_error(rc).c_str());
    rec.OrderFlag = drav::kOrderSkip;
    result = 1;
  } else {
    result = follow_job(pkgIdx, ctx);
  }
  drav::debug_ts("Complete installNUVPackage\n");
  return result;
}

}  // namespace

extern "C" unsigned int strHexToDec(const char* text) {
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

extern "C" int installESWPkg(int pkgIdx, const CMPIContext* ctx) {
  if (pkgIdx < 0 || pkgIdx >= drav::kMaxPkgs) return 1;
  return install(pkgIdx, ctx);
}
