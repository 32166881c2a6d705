// The Emulex adapters ("root/emulex"): CNA ports (ELXUCNA_) and FC ports (ELXHBA_). Both
// install one payload per port and stop at the first failing payload.
//
// Texts of this unit.
// Contract, kept with their spelling:
//  - wire: the vendor's namespace, classes, service names and property names (kCna, kFc,
//    the inventories);
//  - the job's status: kEmulexWording (common_update.cpp);
//  - debug log: every line of the golden logs tests/provider/adapters/logs/EmulexCNA.log
//    and EmulexFC.log (kCna, kFc, kCnaTexts, kFcTexts and emulex_texts on the success
//    path, and the inventories' lines), and "Minizip() failed: ", which a test looks for.
// Free to change: the other lines of the failure paths.
#include "registry.h"

#include <string>

#include "cmpimacs.h"
#include "common_update.h"

namespace {

using namespace drav;

constexpr const char kNs[] = "root/emulex";
constexpr const char kSystemClass[] = "OMC_UnitaryComputerSystem";

void inventory_cna(int pkgIdx, const CMPIContext* ctx);
void inventory_fc(int pkgIdx, const CMPIContext* ctx);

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

int install_one(const Family& fam, const CMPIContext* ctx, const char* payloadPath,
                const char* deviceId);

// The packages' texts: the families share the unpack and clean-up texts.
constexpr FlowTexts emulex_texts(FlowTexts t) {
  t.wording = &kEmulexWording;
  t.unpack = {.path_line = "tmpDestinationPath = %s\n",
              .blank_after_path = false,
              .archive_line = "Effective path: %s\n",
              .unpacked = "Minizip() successfully.\n",
              .unpack_failed = "Minizip() failed: %d\n"};
  t.no_payload_list = "parsePayloadDeviceIDArray() failed.\n";
  t.loop_item = "Install Emulex %d package. Payload path: %s, Device ID: %s\n";
  t.cleaned = "util_remove_file() successfully.\n";
  t.clean_failed = "util_remove_file() failed.\n";
  return t;
}

const FlowTexts kCnaTexts = emulex_texts({
    .enter = "--> installElxCNAPkg\n",
    .unpack = {},
    .loop_enter = "--> install_elxcna_payload\n",
    .loop_error = "Error return from install_one_elxcna_payload(): %d\n",
    .loop_leave = "<-- install_elxcna_payload\n",
    .leave = "<-- installElxCNAPkg\n",
});
const FlowTexts kFcTexts = emulex_texts({
    .enter = "--> installElxFCPkg.\n",
    .unpack = {},
    .loop_enter = "--> install_elxfc_payload.\n",
    .loop_error = "Error return from install_one_elxfc_payload(): %d\n",
    .loop_leave = nullptr,
    .leave = "<-- installElxFCPkg.\n",
});

int install_one_cna(const CMPIContext* ctx, const char* payloadPath, const char* deviceId) {
  return install_one(kCna, ctx, payloadPath, deviceId);
}
int install_one_fc(const CMPIContext* ctx, const char* payloadPath, const char* deviceId) {
  return install_one(kFc, ctx, payloadPath, deviceId);
}

const PackageFlow kCnaFlow = {inventory_cna, install_one_cna, LoopRule::kStopAtFirstFailure,
                              &kCnaTexts};
const PackageFlow kFcFlow = {inventory_fc, install_one_fc, LoopRule::kStopAtFirstFailure,
                             &kFcTexts};

int install_one(const Family& fam, const CMPIContext* ctx, const char* payloadPath,
                const char* deviceId) {
  debug_ts(fam.enter);
  const std::string system =
      service_system_name(ctx, kNs, fam.service_class, {.found = fam.system_line});
  const VendorCall call = {
      .ns = kNs,
      .service_class = fam.service_class,
      .service_keys = {{"SystemCreationClassName", kSystemClass},
                       {"SystemName", system.c_str()},
                       {"CreationClassName", fam.service_class},
                       {"Name", fam.service_name}},
      .service_made = fam.service_line,
      .method = "InstallFromURI",
      .answer_line = "CBInvokeMethod() return code: %d\n",
      .answer_line_if_failed = false,
      .answer = Answer::kPayloadResult,
  };
  const CallResult r = call_vendor(call, -1, ctx, [&](CMPIArgs* in) {
    Owned<CMPIObjectPath> target(new_path(kNs, fam.target_class,
                                          {{"SystemCreationClassName", kSystemClass},
                                           {"SystemName", system.c_str()},
                                           {"CreationClassName", fam.target_class},
                                           {"DeviceID", deviceId}}));
    if (!in || !target) return false;
    debugf_ts(fam.target_line, system.c_str(), deviceId);
    CMPIObjectPath* targetRef = target.get();
    CMAddArg(in, "Target", &targetRef, CMPI_ref);
    const std::string uri = payload_uri(payloadPath);
    CMAddArg(in, "URI", uri.c_str(), CMPI_chars);
    debugf_ts("To install package: %s\n", uri.c_str());
    return true;
  });
  if (r.invoked) debug_ts(fam.leave);
  return r.value;
}

int install_cna(int pkgIdx, const CMPIContext* ctx) {
  return adapter_result(run_package(kCnaFlow, pkgIdx, ctx));
}
int install_fc(int pkgIdx, const CMPIContext* ctx) {
  return adapter_result(run_package(kFcFlow, pkgIdx, ctx));
}

// An inventory's start: the package's device table emptied and the instances of cls.
CMPIEnumeration* start_inventory(int pkgIdx, const CMPIContext* ctx, const char* cls) {
  CMPIEnumeration* en = enumerate(ctx, kNs, cls);
  run().pkgInstance[pkgIdx].DFNDeviceIDCount = 0;
  if (!en) debug_ts("enumerateInstances() returns NULL.\n");
  return en;
}

// CNA ports: "InstanceID" is the driver file name, ":", and the device id.
void inventory_cna(int pkgIdx, const CMPIContext* ctx) {
  debug_ts("--> get_elxcna_dfn_devid\n");
  Owned<CMPIEnumeration> en(start_inventory(pkgIdx, ctx, "ELXUCNA_EthernetPort"));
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
void inventory_fc(int pkgIdx, const CMPIContext* ctx) {
  debug_ts("--> get_elxfc_dfn_devid.\n");
  Owned<CMPIEnumeration> en(start_inventory(pkgIdx, ctx, "ELXHBA_VitalProductData"));
  for_each_instance(en.get(), [&](const CMPIInstance* inst) {
    std::string dfn, id;
    if (!property_text(inst, "FieldV2", &dfn) || !property_text(inst, "InstanceID", &id)) return;
    if (add_device(pkgIdx, dfn.c_str(), id.c_str()))
      debugf_ts("DFN = %s, DeviceID = %s\n", dfn.c_str(), id.c_str());
  });
  debug_ts("<-- get_elxfc_dfn_devid.\n");
}

}  // namespace

namespace drav {

const Adapter emulex_cna = {"installElxCNAPkg", install_cna, inventory_cna};
const Adapter emulex_fc = {"installElxFCPkg", install_fc, inventory_fc};

}  // namespace drav
