// The shared package flow of the inventory adapters, its unpack and clean-up steps, and the
// port controller call.
//
// Texts of this unit.
// Contract: the job's status texts (kBrocadeWording, kEmulexWording, kInstalledText,
// kNoDeviceText) and the debug-log lines of the inventory adapters' golden logs that are
// written here: the Install... loop items and the port controller call's "+++..." and
// "To install package..." lines (tests/provider/adapters/logs/); "minizip failed: ", which
// the tests look for.
// Free to change: "Error: No driver file name ...", "Payload path outside the package",
// "Device table full".
#include "common_update.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "bounded_copy.h"
#include "cmpimacs.h"
#include "drav_payload.h"
#include "drav_pkg_installer_broker.h"
#include "drav_run.h"
#include "safefs.h"
#include "unzipfile.h"

namespace drav {

const FailureTexts kBrocadeWording = {
    "Error when Create Input Parameter and the installation failed.", "Unsupported Target Type.",
    "The path or file does not exist.", "Package installation error happened."};
const FailureTexts kEmulexWording = {
    "Error when create input parameter and the installation failed.", "Unsupported target type.",
    "The path or file does not exist.", "Package installation error happened."};

void report_payload_failure(int pkgIdx, int result, const FailureTexts& texts) {
  switch (result) {
    case kPayloadBadArguments:
      update_Pkg_Install_status(pkgIdx, Status::bad_arguments, texts.bad_arguments);
      break;
    case kPayloadUnsupportedTarget:
      update_Pkg_Install_status(pkgIdx, Status::unsupported_target, texts.unsupported_target);
      break;
    case kPayloadMissing:
      update_Pkg_Install_status(pkgIdx, Status::file_missing, texts.missing);
      break;
    default:
      update_Pkg_Install_status(pkgIdx, Status::install_error, texts.other);
  }
}

bool add_device(int pkgIdx, const char* dfn, const char* deviceId) {
  PkgRecord& rec = run().pkgInstance[pkgIdx];
  constexpr int kCapacity = sizeof rec.DFNDeviceIDArray / sizeof rec.DFNDeviceIDArray[0];
  if (rec.DFNDeviceIDCount < 0) rec.DFNDeviceIDCount = 0;
  if (rec.DFNDeviceIDCount >= kCapacity) {
    debugf_ts("Device table full (%d entries): DFN = %s, DeviceID = %s not recorded.\n", kCapacity,
              dfn, deviceId);
    return false;
  }
  DFNDeviceID& e = rec.DFNDeviceIDArray[rec.DFNDeviceIDCount++];
  orv::copy_field(e.DFN, dfn);
  orv::copy_field(e.DeviceID, deviceId);
  return true;
}

bool archive_path(int pkgIdx, char (&buf)[200]) {
  buf[0] = '\0';
  const char* slash = std::strchr(run().pkgInstance[pkgIdx].LocalFilePath, '/');
  if (!slash) return false;
  orv::copy_field(buf, slash + 1);
  return true;
}

int unpack_archive(const char* archive) {
  // An archive that lies in the working directory itself is not removed with it.
  auto strip = [](const char* p) {
    while (*p == '/') ++p;
    return std::string_view(p);
  };
  struct stat st;
  if (strip(archive).substr(0, std::strlen(kUnzipPath) - 1) != strip(kUnzipPath) &&
      lstat(kUnzipPath, &st) == 0)
    util_remove_file(kUnzipPath);
  // Unpacked only into a tree that nobody but root can change until the vendor has read
  // it: every level made and checked, and taken over where someone else made it.
  std::string why;
  if (!safefs::make_dirs("/var/tmp", "NUV/Kolta/Package", 0755, &why)) {
    debugf_ts("%s\n", why.c_str());
    return -1;
  }
  return Minizip(archive, kUnzipPath);
}

namespace {

// A payload path from the payload list names a file below the working directory: relative,
// without "." or ".." components. Anything else could hand the vendor any file of the host.
bool inside_working_directory(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  while (!path.empty()) {
    std::string_view part = path.substr(0, path.find('/'));
    if (part == "." || part == "..") return false;
    path.remove_prefix(std::min(path.size(), part.size() + 1));
  }
  return true;
}

}  // namespace

int adapter_result(Outcome o) {
  switch (o) {
    case Outcome::kInstalled:
      return kAdapterInstalled;
    case Outcome::kNoDevice:
      return kAdapterNoDevice;
    case Outcome::kFailed:
      break;
  }
  return kAdapterFailed;
}

bool unpack_package(int pkgIdx, const UnpackTexts& t, const FailureTexts& texts) {
  debugf_ts(t.path_line, run().pkgInstance[pkgIdx].LocalFilePath);
  if (t.blank_after_path) debug_ts("\n");
  char archive[200];
  if (archive_path(pkgIdx, archive)) debugf_ts(t.archive_line, archive);
  const int unpacked = unpack_archive(archive);
  if (unpacked != 0) {
    debugf_ts(t.unpack_failed ? t.unpack_failed : "minizip failed: %d\n", unpacked);
    update_Pkg_Install_status(pkgIdx, Status::file_missing, texts.missing);
    return false;
  }
  debug_ts(t.unpacked);
  return true;
}

bool remove_working_directory(const char* cleaned, const char* clean_failed) {
  if (util_remove_file(kUnzipPath) == 0) {
    debug_ts(cleaned);
    return true;
  }
  if (clean_failed) debug_ts(clean_failed);
  return false;
}

namespace {

// The payload loop: sets the package status; true when the package counts as installed.
bool run_payload_loop(const PackageFlow& f, int pkgIdx, const CMPIContext* ctx) {
  const FlowTexts& t = *f.texts;
  PkgRecord& rec = run().pkgInstance[pkgIdx];
  debug_ts(t.loop_enter);
  int last = kPayloadInstalled;
  int count = rec.PayloadDeviceIDCount;
  if (count > 100) count = 100;
  for (int i = 0; i < count; ++i) {
    const PayloadDeviceID& p = rec.PayloadDeviceIDArray[i];
    debugf_ts(t.loop_item, i, p.PayloadPath, p.DeviceID);
    if (inside_working_directory(p.PayloadPath)) {
      last = f.install_one(ctx, p.PayloadPath, p.DeviceID);
    } else {
      debugf_ts("Payload path outside the package: %s\n", p.PayloadPath);
      last = kPayloadMissing;
    }
    if (last == kPayloadInstalled && f.loop == LoopRule::kStopAtFirstSuccess) break;
    if (last != kPayloadInstalled && f.loop == LoopRule::kStopAtFirstFailure) break;
  }
  if (last != kPayloadInstalled) {
    if (t.loop_error) debugf_ts(t.loop_error, last);
    report_payload_failure(pkgIdx, last, *t.wording);
    if (t.loop_leave) debug_ts(t.loop_leave);
    return false;
  }
  update_Pkg_Install_status(pkgIdx, Status::installed, kInstalledText);
  if (t.loop_leave) debug_ts(t.loop_leave);
  return true;
}

}  // namespace

Outcome run_package(const PackageFlow& f, int pkgIdx, const CMPIContext* ctx) {
  PkgRecord* found = package(pkgIdx);
  if (!found) return Outcome::kNoDevice;
  PkgRecord& rec = *found;
  const FlowTexts& t = *f.texts;
  debug_ts(t.enter);
  f.inventory(pkgIdx, ctx);
  if (rec.DFNDeviceIDCount <= 0) {
    debug_ts("Error: No driver file name that need to be update.\n");
    update_Pkg_Install_status(pkgIdx, Status::install_error, kNoDeviceText);
    return Outcome::kNoDevice;
  }

  if (!unpack_package(pkgIdx, t.unpack, *t.wording)) return Outcome::kFailed;
  if (t.after_unpack) {
    debug_ts(t.after_unpack);
    debug_ts(rec.LocalFilePath);
    debug_ts("\n");
  }

  if (parsePayloadDeviceIDArray(pkgIdx) == 0) {
    if (t.no_payload_list) debug_ts(t.no_payload_list);
    update_Pkg_Install_status(pkgIdx, Status::file_missing, t.wording->missing);
    return Outcome::kFailed;
  }
  if (t.before_loop) {
    debug_ts(t.before_loop);
    debug_ts(rec.LocalFilePath);
  }
  if (!run_payload_loop(f, pkgIdx, ctx)) return Outcome::kFailed;

  const bool cleaned = remove_working_directory(t.cleaned, t.clean_failed);
  if (t.leave) debug_ts(t.leave);
  return cleaned ? Outcome::kInstalled : Outcome::kFailed;
}

int install_on_port_controller(const PortControllerCall& c, const CMPIContext* ctx,
                               const char* payloadPath, const char* deviceId) {
  debug_ts(c.enter);
  const std::string system =
      service_system_name(ctx, c.ns, c.service_class, {.found = c.system_line});
  const VendorCall call = {
      .ns = c.ns,
      .service_class = c.service_class,
      .service_keys = {{"CreationClassName", c.service_class},
                       {"SystemName", system.c_str()},
                       {"Name", c.service_name},
                       {"SystemCreationClassName", c.system_class}},
      .service_made = c.service_made,
      .method = "InstallFromURI",
      .answer_line = "CBInvokeMethod Retcode:%d\n\n",
      .answer_line_if_failed = true,
      .answer = Answer::kPayloadResult,
  };
  return call_vendor(
             call, -1, ctx,
             [&](CMPIArgs* in) {
               if (!in) return false;
               debug_ts("+++passing IN InstallOptions argument - type uint16[].\n");
               debug_ts(c.options_line);
               Owned<CMPIArray> options(new_install_options());
               debug_ts("+++Adding InstallOptions to argument array.\n");
               CMPIArray* optionsArray = options.get();
               CMAddArg(in, "InstallOptions", &optionsArray, CMPI_uint16A);

               debug_ts("+++passing IN Target argument - type ref.\n");
               Owned<CMPIObjectPath> target(new_path(c.ns, c.target_class,
                                                     {{"CreationClassName", c.target_class},
                                                      {"DeviceID", deviceId},
                                                      {"SystemCreationClassName", c.system_class},
                                                      {"SystemName", system.c_str()}}));
               if (!target) return false;
               debug_ts(c.target_made);
               CMPIObjectPath* targetRef = target.get();
               CMAddArg(in, "Target", &targetRef, CMPI_ref);
               const std::string uri = payload_uri(payloadPath);
               CMAddArg(in, "URI", uri.c_str(), CMPI_chars);
               debugf_ts("To install package...%s\n", uri.c_str());
               if (c.invoking) debug_ts(c.invoking);
               return true;
             })
      .value;
}

}  // namespace drav
