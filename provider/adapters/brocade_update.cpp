// The Brocade FC adapter ("root/brocade"): inventory of physical packages and their port
// controllers, one InstallFromURI per payload and port; the first failing payload ends
// the package.
//
// Texts of this unit.
// Contract, kept with their spelling:
//  - wire: the vendor's namespace, classes, service name and property names (kBrocadeCall,
//    the inventory);
//  - the job's status: kBrocadeWording (common_update.cpp);
//  - debug log: every line of the golden log tests/provider/adapters/logs/Brocade.log
//    (kBrocadeCall's and kBrocadeTexts' lines on the success path, the inventory's lines,
//    "sucessfully" and the missing line ends included).
// Free to change: the lines of the failure paths (loop_error, clean_failed, ...).
#include "registry.h"

#include <string>
#include <utility>
#include <vector>

#include "cmpimacs.h"
#include "common_update.h"

namespace {

using namespace drav;

constexpr const char kNs[] = "root/brocade";

void inventory(int pkgIdx, const CMPIContext* ctx);

const PortControllerCall kBrocadeCall = {
    .ns = kNs,
    .service_class = "BROCADE_HBASoftwareInstallationService",
    .service_name = "Brocade Adapter Software Update Service",
    .system_class = "BROCADE_ComputerSystem",
    .target_class = "BROCADE_PortController",
    .enter = "Enter installSingleBrcdFCpayload.\n",
    .system_line = "Brocade SystemName = %s\n",
    .service_made = "Create BROCADE_HBASoftwareInstallationService successfully.\n",
    .options_line = "+++Setting InstallOptions element - Update.",
    .target_made = "Create BROCADE_PortController sucessfully.\n",
    .invoking = nullptr,
};

const FlowTexts kBrocadeTexts = {
    .wording = &kBrocadeWording,
    .enter = "InstallBrocadePkg.\n",
    .unpack = {.path_line = "%s",
               .blank_after_path = true,
               .archive_line = "%s\n",
               .unpacked = "minizip successfully.\n",
               .unpack_failed = nullptr},
    .after_unpack = "after minizip.\n",
    .no_payload_list = nullptr,
    .before_loop = "before install the payload.\n",
    .loop_enter = "Enter installBrcdFCpayload.\n",
    .loop_item = "Install Brocade %d package. Payload path: %s, Device ID: %s\n",
    .loop_error = nullptr,
    .loop_leave = nullptr,
    .cleaned = "util_remove_file successfully.\n",
    .clean_failed = nullptr,
    .leave = nullptr,
};

int install_one(const CMPIContext* ctx, const char* payloadPath, const char* deviceId) {
  return install_on_port_controller(kBrocadeCall, ctx, payloadPath, deviceId);
}

const PackageFlow kBrocade = {inventory, install_one, LoopRule::kStopAtFirstFailure,
                              &kBrocadeTexts};

int install(int pkgIdx, const CMPIContext* ctx) {
  return adapter_result(run_package(kBrocade, pkgIdx, ctx));
}

// Physical packages and their port controllers: a package whose "SerialNumber" is a port's
// "Name" gives its "Model" as the device kind and the port's "DeviceID".
void inventory(int pkgIdx, const CMPIContext* ctx) {
  debug_ts("Enter getBrocadeDFNDeviceIDArray.\n");
  drav::run().pkgInstance[pkgIdx].DFNDeviceIDCount = 0;
  Owned<CMPIEnumeration> packages(enumerate(ctx, kNs, "BROCADE_PhysicalPackage"));
  Owned<CMPIEnumeration> ports(enumerate(ctx, kNs, kBrocadeCall.target_class));
  if (!packages || !ports) return;

  // Every package is matched against every port controller: read the ports once.
  struct Port {
    bool has_name;
    std::string name;
    bool has_id;
    std::string id;
  };
  std::vector<Port> portList;
  for_each_instance(ports.get(), [&](const CMPIInstance* inst) {
    Port p;
    p.has_name = property_text(inst, "Name", &p.name);
    p.has_id = property_text(inst, "DeviceID", &p.id);
    portList.push_back(std::move(p));
  });

  for_each_instance(packages.get(), [&](const CMPIInstance* inst) {
    std::string model, serial;
    bool has_model = property_text(inst, "Model", &model);
    bool has_serial = property_text(inst, "SerialNumber", &serial);
    debugf_ts("model  is %s\n", model.c_str());
    debugf_ts("SerialNumber  is %s\n", serial.c_str());
    if (!has_model) return;
    for (const Port& p : portList) {
      debugf_ts("PortName  is %s\n", p.name.c_str());
      if (!has_serial || !p.has_name || p.name != serial) continue;
      debug_ts("find the supported deviceid.");
      debugf_ts("Port DeviceId  is %s\n", p.id.c_str());
      if (!p.has_id) continue;
      if (!add_device(pkgIdx, model.c_str(), p.id.c_str())) continue;
      debugf_ts("%s\n", model.c_str());
      debugf_ts("%s\n", p.id.c_str());
    }
  });
}

}  // namespace

namespace drav {

const Adapter brocade = {"installBrocadePkg", install, inventory};

}  // namespace drav
