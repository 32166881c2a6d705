// The QLogic FC adapter ("qlogic/cimv2"): inventory of FC ports, one InstallFromURI per
// payload and port controller; the first payload that installs ends the package.
//
// Texts of this unit.
// Contract, kept with their spelling:
//  - wire: the vendor's namespace, classes, service name and property names (kQlogicCall,
//    the inventory);
//  - the job's status: kBrocadeWording (common_update.cpp);
//  - debug log: every line of the golden log tests/provider/adapters/logs/QLogic.log
//    (kQlogicCall's and kQlogicTexts' lines on the success path, "Eneter" and
//    "sucessfully" included).
// Free to change: the lines of the failure paths.
#include "registry.h"

#include <string>

#include "cmpimacs.h"
#include "common_update.h"

namespace {

using namespace drav;

constexpr const char kNs[] = "qlogic/cimv2";

void inventory(int pkgIdx, const CMPIContext* ctx);

const PortControllerCall kQlogicCall = {
    .ns = kNs,
    .service_class = "QLogicFCHBA_SoftwareInstallationService",
    .service_name = "FC_SW_INSTALLER",
    .system_class = "QLogicFCHBA_ComputerSystem",
    .target_class = "QLogicFCHBA_PortController",
    .enter = "Eneter installSingleQlgFCpayload.\n",
    .system_line = "Qlogic SystemName = %s\n",
    .service_made = "Create QLogicFCHBA_SoftwareInstallationService successfully.\n",
    .options_line = "+++Setting InstallOptions element - Update.\n",
    .target_made = "Create QLogicFCHBA_PortController sucessfully.\n",
    .invoking = "Invoking InstallFromURI Method and Updating flash image.Please wait...\n",
};

const FlowTexts kQlogicTexts = {
    .wording = &kBrocadeWording,
    .enter = "InstallQlgPkg.\n",
    .unpack = {.path_line = "%s",
               .blank_after_path = true,
               .archive_line = "%s",
               .unpacked = "minizip successfully.\n",
               .unpack_failed = nullptr},
    .after_unpack = nullptr,
    .no_payload_list = nullptr,
    .before_loop = nullptr,
    .loop_enter = "Enter installQlgFCpayload.\n",
    .loop_item = "Install Qlogic %d package. Payload path: %s, Device ID: %s\n",
    .loop_error = nullptr,
    .loop_leave = nullptr,
    .cleaned = "util_remove_file successfully.\n",
    .clean_failed = nullptr,
    .leave = nullptr,
};

int install_one(const CMPIContext* ctx, const char* payloadPath, const char* deviceId) {
  return install_on_port_controller(kQlogicCall, ctx, payloadPath, deviceId);
}

const PackageFlow kQlogic = {inventory, install_one, LoopRule::kStopAtFirstSuccess, &kQlogicTexts};

int install(int pkgIdx, const CMPIContext* ctx) {
  return adapter_result(run_package(kQlogic, pkgIdx, ctx));
}

// FC ports: "Model" is the device kind, the "DeviceID" key up to its first "_" the port
// controller (all of it when it has no "_").
void inventory(int pkgIdx, const CMPIContext* ctx) {
  drav::run().pkgInstance[pkgIdx].DFNDeviceIDCount = 0;
  debug_ts("Enter getQlgDFNDeviceIDArray.\n");
  CMPIObjectPath* op = nullptr;
  Owned<CMPIEnumeration> en(enumerate(ctx, kNs, "QLogicFCHBA_FCPort", &op));
  Owned<CMPIObjectPath> path(op);
  for_each_instance(en.get(), [&](const CMPIInstance* inst) {
    std::string model, id;
    if (!property_text(inst, "Model", &model) ||
        !key_text(CMGetObjectPath(inst, nullptr), "DeviceID", &id))
      return;
    std::string port = id.substr(0, id.find('_'));
    if (!add_device(pkgIdx, model.c_str(), port.c_str())) return;
    debugf_ts("%s\n", model.c_str());
    debugf_ts("%s\n", port.c_str());
  });
}

}  // namespace

namespace drav {

const Adapter qlogic = {"installQlgPkg", install, inventory};

}  // namespace drav
