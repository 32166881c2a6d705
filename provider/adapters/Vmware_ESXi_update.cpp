// Hypervisor bundle adapter: points the hypervisor's own software installation service at
// the bundle's metadata.zip beside the package descriptor and follows its job.
#include <cstring>
#include <string>

#include "adapters.h"
#include "bounded_copy.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "vendor_call.h"

namespace {

constexpr const char kNameSpace[] = "root/cimv2";
constexpr const char kServiceClass[] = "VMware_SoftwareInstallationService";
constexpr const char kSystemClass[] = "OMC_UnitaryComputerSystem";
constexpr const char kBundleFile[] = "metadata.zip";

// The hypervisor's system name: the SystemName key of the last service instance (empty
// when there is none or the last one has none).
std::string find_system_name(const CMPIBroker* mb, const CMPIContext* ctx) {
  std::string name;
  CMPIObjectPath* op = CMNewObjectPath(mb, kNameSpace, kServiceClass, nullptr);
  if (!op) return name;
  CMPIEnumeration* en = CBEnumInstances(mb, ctx, op, nullptr, nullptr);
  CMRelease(op);
  if (!en) return name;
  drav::debug_ts("vm enumerated?\xA1\xEA\n");
  while (CMHasNext(en, nullptr)) {
    drav::debug_ts("vm enumerate next?\xA1\xEA\n");
    CMPIData d = CMGetNext(en, nullptr);
    const char* value = nullptr;
    if (!(d.state & CMPI_nullValue) && d.type == CMPI_instance && d.value.inst) {
      CMPIObjectPath* ip = CMGetObjectPath(d.value.inst, nullptr);
      if (ip) value = drav::chars_of(CMGetKey(ip, "SystemName", nullptr));
    }
    drav::debug_ts("check vmesxiname = ");
    if (value) debug(value);
    debug("\n");
    if (value) {
      drav::debug_ts("vmesxiname = ");
      debug(value);
      debug("\n");
    }
    name = value ? value : "";
  }
  CMRelease(en);
  return name;
}

// How a job status text ends the poll: the status to set and whether polling goes on.
struct JobAnswer {
  const char* text;
  int code;
  const char* message;
  bool interim;
};

const JobAnswer kJobAnswers[] = {
    {"The update completed successfully, but the system needs to be rebooted for the changes "
     "to be effective.",
     50, drav::kMsgInstalled, false},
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
    const JobAnswer* answer = nullptr;
    if (status) {
      drav::debug_ts("jobstatus = ");
      debug(status->c_str());
      debug("\n");
      for (const JobAnswer& a : kJobAnswers)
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
  if (pkgIdx < 0 || pkgIdx >= drav::kMaxPkgs) return 1;
  PkgRecord& rec = pkgInstance[pkgIdx];
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  drav::debug_ts("Enter InstallVMPkg\n");
  // The bundle URI is the descriptor's directory with metadata.zip. A directory too long
  // for the field to take the file name as well would name some other file: such a
  // package is not handed to the hypervisor.
  const std::size_t dir_len = orv::field_len(rec.TFTPPayloadPkgURIs);
  if (dir_len + std::strlen(kBundleFile) >= sizeof rec.TFTPPayloadPkgURIs) {
    drav::debug_ts("TFTPPayloadPkgURIs is too long to append metadata.zip.\n");
    update_Pkg_Install_status(pkgIdx, 57, drav::kMsgInstallError);
    return 1;
  }
  std::strcat(rec.TFTPPayloadPkgURIs, kBundleFile);
  drav::debug_ts("pkgInstance[pkgIdx].TFTPPayloadPkgURIs = ");
  debug(rec.TFTPPayloadPkgURIs);
  debug("\n");
  if (!mb) return 1;

  const std::string system_name = find_system_name(mb, ctx);
  CMPIObjectPath* service = CMNewObjectPath(mb, kNameSpace, kServiceClass, nullptr);
  if (!service) return 1;
  CMAddKey(service, "CreationClassName", kServiceClass, CMPI_chars);
  CMAddKey(service, "SystemName", system_name.c_str(), CMPI_chars);
  CMAddKey(service, "Name", "SoftwareInstallationService", CMPI_chars);
  CMAddKey(service, "SystemCreationClassName", kSystemClass, CMPI_chars);
  drav::debug_ts("Create VMware_SoftwareInstallationService successfully?\xA1\xEA\n");

  CMPIObjectPath* target = CMNewObjectPath(mb, kNameSpace, kSystemClass, nullptr);
  if (!target) {
    CMRelease(service);
    drav::debug_ts("Create OMC_UnitaryComputerSystem failed.\n");
    update_Pkg_Install_status(pkgIdx, 56, "Create OMC_UnitaryComputerSystem failed.");
    return 1;
  }
  CMAddKey(target, "CreationClassName", kSystemClass, CMPI_chars);
  CMAddKey(target, "Name", system_name.c_str(), CMPI_chars);
  drav::debug_ts("Create OMC_UnitaryComputerSystem sucessfully.\n");

  CMPIArgs* in = CMNewArgs(mb, nullptr);
  CMPIArgs* out = CMNewArgs(mb, nullptr);
  if (in) {
    CMAddArg(in, "URI", rec.TFTPPayloadPkgURIs, CMPI_chars);
    CMAddArg(in, "Target", &target, CMPI_ref);
  }
  drav::debug_ts("To install package...");
  debug(rec.TFTPPayloadPkgURIs);
  debug("\n");
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData ret = CBInvokeMethod(mb, ctx, service, "InstallFromURI", in, out, &rc);
  drav::debugf_ts("%d", drav::returned_value(ret));
  debug("\n");
  CMRelease(target);
  CMRelease(service);
  if (in) CMRelease(in);
  if (out) CMRelease(out);

  if (rc.rc != CMPI_RC_OK) {
    update_Pkg_Install_status(pkgIdx, 56, drav::vendor_error(rc).c_str());
    rec.OrderFlag = drav::kOrderSkip;
    drav::debug_ts("Complete InstallVMPkg\n");
    return 1;
  }
  return follow_job(pkgIdx, ctx);
}
