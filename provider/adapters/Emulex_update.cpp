// The Emulex CNA and FC adapters.
#include "Emulex_update.h"

#include <string>

#include "cmpimacs.h"
#include "common_update.h"

namespace {

using namespace drav;

constexpr const char kNs[] = "root/emulex";
constexpr const char kSystemClass[] = "OMC_UnitaryComputerSystem";

// What the two families' vendor calls differ in.
struct Family {
  const char* service_class;
  const char* service_name;  // key "Name"
  const char* target_class;
  const char* system_line;   // "%s" form
  const char* service_line;  // logged once the service path is built
  const char* target_line;   // "%s ... %s" form: system name, device id
  const char* enter;
  const char* leave;
};

constexpr Family kCna = {
    "ELXUCNA_SoftwareInstallationService",
    "ELXUCNA_SoftwareInstallationService",
    "ELXUCNA_EthernetPort",
    "ELXUCNA_SoftwareInstallationService.SystemName = %s\n",
    "Succeed in creating ELXUCNA_SoftwareInstallationService\n",
    "Succeed in creating ELXUCNA_EthernetPort: SystemName = %s, DeviceID = %s\n",
    "--> install_one_elxcna_payload\n",
    "<-- install_one_elxcna_payload\n"};
constexpr Family kFc = {"ELXHBA_SoftwareInstallationService",
                        "ELXHBA_FCSoftwareInstallationService",
                        "ELXHBA_FCPort",
                        "ELXHBA_SoftwareInstallationService.SystemName = %s\n",
                        "Succeed in creating ELXHBA_SoftwareInstallationService.\n",
                        "Succeed in creating ELXHBA_FCPort: SystemName = %s, DeviceID = %s\n",
                        "--> install_one_elxfc_payload.\n",
                        "<-- install_one_elxfc_payload.\n"};

// The packages' flows: the families share the unpack and clean-up texts and the loop rule.
constexpr PackageFlow emulex_flow(PackageFlow f) {
  f.loop = LoopRule::kStopAtFirstFailure;
  f.wording = &kEmulexWording;
  f.path_line = "tmpDestinationPath = %s\n";
  f.archive_line = "Effective path: %s\n";
  f.unpacked = "Minizip() successfully.\n";
  f.unpack_failed = "Minizip() failed: %d\n";
  f.no_payload_list = "parsePayloadDeviceIDArray() failed.\n";
  f.loop_item = "Install Emulex %d package. Payload path: %s, Device ID: %s\n";
  f.cleaned = "util_remove_file() successfully.\n";
  f.clean_failed = "util_remove_file() failed.\n";
  return f;
}

const PackageFlow kCnaFlow = emulex_flow({
    .enter = "--> installElxCNAPkg\n",
    .inventory = get_elxcna_dfn_devid,
    .install_one = install_one_elxcna_payload,
    .loop_enter = "--> install_elxcna_payload\n",
    .loop_error = "Error return from install_one_elxcna_payload(): %d\n",
    .loop_leave = "<-- install_elxcna_payload\n",
    .leave = "<-- installElxCNAPkg\n",
});
const PackageFlow kFcFlow = emulex_flow({
    .enter = "--> installElxFCPkg.\n",
    .inventory = get_elxfc_dfn_devid,
    .install_one = install_one_elxfc_payload,
    .loop_enter = "--> install_elxfc_payload.\n",
    .loop_error = "Error return from install_one_elxfc_payload(): %d\n",
    .loop_leave = nullptr,
    .leave = "<-- installElxFCPkg.\n",
});

int install_one(const Family& fam, const CMPIContext* ctx, const char* payloadPath,
                const char* deviceId) {
  debug_ts(fam.enter);
  std::string system = service_system_name(ctx, kNs, fam.service_class, fam.system_line);
  Owned<CMPIObjectPath> service(new_path(kNs, fam.service_class,
                                         {{"SystemCreationClassName", kSystemClass},
                                          {"SystemName", system.c_str()},
                                          {"CreationClassName", fam.service_class},
                                          {"Name", fam.service_name}}));
  if (!service) return kPayloadBadArguments;
  debug_ts(fam.service_line);
  Owned<CMPIArgs> in(new_args());
  Owned<CMPIObjectPath> target(new_path(kNs, fam.target_class,
                                        {{"SystemCreationClassName", kSystemClass},
                                         {"SystemName", system.c_str()},
                                         {"CreationClassName", fam.target_class},
                                         {"DeviceID", deviceId}}));
  if (!in || !target) return kPayloadBadArguments;
  debugf_ts(fam.target_line, system.c_str(), deviceId);
  CMPIObjectPath* targetRef = target.get();
  CMAddArg(in.get(), "Target", &targetRef, CMPI_ref);
  std::string uri = payload_uri(payloadPath);
  CMAddArg(in.get(), "URI", uri.c_str(), CMPI_chars);
  debugf_ts("To install package: %s\n", uri.c_str());

  CallOutcome r = invoke_install(ctx, service.get(), in.get());
  int result;
  if (r.failed) {
    debugf_ts("Package installation error message: %s\n", r.message.c_str());
    result = kPayloadCallFailed;
  } else {
    result = r.value;
    debugf_ts("CBInvokeMethod() return code: %d\n", result);
  }
  debug_ts(fam.leave);
  return result;
}

}  // namespace

extern "C" {

int installElxCNAPkg(int pkgIdx, const CMPIContext* ctx) {
  return run_package(kCnaFlow, pkgIdx, ctx);
}
int installElxFCPkg(int pkgIdx, const CMPIContext* ctx) {
  return run_package(kFcFlow, pkgIdx, ctx);
}
int install_elxcna_payload(int pkgIdx, const CMPIContext* ctx) {
  return run_payload_loop(kCnaFlow, pkgIdx, ctx);
}
int install_elxfc_payload(int pkgIdx, const CMPIContext* ctx) {
  return run_payload_loop(kFcFlow, pkgIdx, ctx);
}
int install_one_elxcna_payload(const CMPIContext* ctx, const char* payloadPath,
                               const char* deviceId) {
  return install_one(kCna, ctx, payloadPath, deviceId);
}
int install_one_elxfc_payload(const CMPIContext* ctx, const char* payloadPath,
                              const char* deviceId) {
  return install_one(kFc, ctx, payloadPath, deviceId);
}

// CNA ports: "InstanceID" is the driver file name, ":", and the device id.
void get_elxcna_dfn_devid(int pkgIdx, const CMPIContext* ctx) {
  debug_ts("--> get_elxcna_dfn_devid\n");
  CMPIObjectPath* op = nullptr;
  Owned<CMPIEnumeration> en(enumerate(ctx, kNs, "ELXUCNA_EthernetPort", &op));
  Owned<CMPIObjectPath> path(op);
  drav::run().pkgInstance[pkgIdx].DFNDeviceIDCount = 0;
  if (!en) debug_ts("enumerateInstances() returns NULL.\n");
  for_each_instance(en.get(), [&](const CMPIInstance* inst) {
    std::string id;
    if (!property_text(inst, "InstanceID", &id)) return;
    debugf_ts("ELXUCNA_EthernetPort.InstanceID = %s\n", id.c_str());
    std::string::size_type colon = id.find(':');
    if (colon == std::string::npos || colon == 0) return;
    std::string dfn = id.substr(0, colon), device = id.substr(colon + 1);
    if (add_device(pkgIdx, dfn.c_str(), device.c_str()))
      debugf_ts("DFN = %s, DeviceID = %s\n", dfn.c_str(), device.c_str());
  });
  debug_ts("<-- get_elxcna_dfn_devid\n");
}

// FC ports: the vital product data names the driver file ("FieldV2") and the device.
void get_elxfc_dfn_devid(int pkgIdx, const CMPIContext* ctx) {
  debug_ts("--> get_elxfc_dfn_devid.\n");
  CMPIObjectPath* op = nullptr;
  Owned<CMPIEnumeration> en(enumerate(ctx, kNs, "ELXHBA_VitalProductData", &op));
  Owned<CMPIObjectPath> path(op);
  drav::run().pkgInstance[pkgIdx].DFNDeviceIDCount = 0;
  if (!en) debug_ts("enumerateInstances() returns NULL.\n");
  for_each_instance(en.get(), [&](const CMPIInstance* inst) {
    std::string dfn, id;
    if (!property_text(inst, "FieldV2", &dfn) || !property_text(inst, "InstanceID", &id)) return;
    if (add_device(pkgIdx, dfn.c_str(), id.c_str()))
      debugf_ts("DFN = %s, DeviceID = %s\n", dfn.c_str(), id.c_str());
  });
  debug_ts("<-- get_elxfc_dfn_devid.\n");
}

}  // extern "C"
