// The shared package flow of the inventory adapters and the pieces of a vendor call.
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
      update_Pkg_Install_status(pkgIdx, 54, texts.bad_arguments);
      break;
    case kPayloadUnsupportedTarget:
      update_Pkg_Install_status(pkgIdx, 58, texts.unsupported_target);
      break;
    case kPayloadMissing:
      update_Pkg_Install_status(pkgIdx, 55, texts.missing);
      break;
    default:
      update_Pkg_Install_status(pkgIdx, 57, texts.other);
  }
}

void report_unpack_failure(int pkgIdx, const FailureTexts& texts) {
  update_Pkg_Install_status(pkgIdx, 55, texts.missing);
}

bool add_device(int pkgIdx, const char* dfn, const char* deviceId) {
  PkgRecord& rec = drav::run().pkgInstance[pkgIdx];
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
  const char* slash = std::strchr(drav::run().pkgInstance[pkgIdx].LocalFilePath, '/');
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

int run_payload_loop(const PackageFlow& f, int pkgIdx, const CMPIContext* ctx) {
  PkgRecord& rec = drav::run().pkgInstance[pkgIdx];
  debug_ts(f.loop_enter);
  int last = kPayloadInstalled;
  int count = rec.PayloadDeviceIDCount;
  if (count > 100) count = 100;
  for (int i = 0; i < count; ++i) {
    const PayloadDeviceID& p = rec.PayloadDeviceIDArray[i];
    debugf_ts(f.loop_item, i, p.PayloadPath, p.DeviceID);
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
    if (f.loop_error) debugf_ts(f.loop_error, last);
    report_payload_failure(pkgIdx, last, *f.wording);
    if (f.loop_leave) debug_ts(f.loop_leave);
    return 1;
  }
  update_Pkg_Install_status(pkgIdx, 50, kInstalledText);
  if (f.loop_leave) debug_ts(f.loop_leave);
  return 0;
}

int run_package(const PackageFlow& f, int pkgIdx, const CMPIContext* ctx) {
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return kNoDevice;
  PkgRecord& rec = *found;
  debug_ts(f.enter);
  f.inventory(pkgIdx, ctx);
  if (rec.DFNDeviceIDCount <= 0) {
    debug_ts("Error: No driver file name that need to be update.\n");
    update_Pkg_Install_status(pkgIdx, 57, kNoDeviceText);
    return kNoDevice;
  }

  debugf_ts(f.path_line, rec.LocalFilePath);
  if (f.blank_after_path) debug_ts("\n");
  char archive[200];
  if (archive_path(pkgIdx, archive)) debugf_ts(f.archive_line, archive);
  int unpacked = unpack_archive(archive);
  if (unpacked != 0) {
    debugf_ts(f.unpack_failed ? f.unpack_failed : "minizip failed: %d\n", unpacked);
    report_unpack_failure(pkgIdx, *f.wording);
    return 1;
  }
  debug_ts(f.unpacked);
  if (f.after_unpack) {
    debug_ts(f.after_unpack);
    debug_ts(rec.LocalFilePath);
    debug_ts("\n");
  }

  if (parsePayloadDeviceIDArray(pkgIdx) == 0) {
    if (f.no_payload_list) debug_ts(f.no_payload_list);
    report_unpack_failure(pkgIdx, *f.wording);
    return 1;
  }
  if (f.before_loop) {
    debug_ts(f.before_loop);
    debug_ts(rec.LocalFilePath);
  }
  if (run_payload_loop(f, pkgIdx, ctx) == 1) return 1;

  int cleaned = util_remove_file(kUnzipPath);
  if (cleaned == 0)
    debug_ts(f.cleaned);
  else if (f.clean_failed)
    debug_ts(f.clean_failed);
  if (f.leave) debug_ts(f.leave);
  return cleaned;
}

bool text_value(CMPIData d, std::string* out) {
  if (d.state & CMPI_nullValue) return false;
  const char* s = nullptr;
  if (d.type == CMPI_string && d.value.string) s = CMGetCharsPtr(d.value.string, nullptr);
  if (d.type == CMPI_chars) s = d.value.chars;
  if (!s) return false;
  *out = s;
  return true;
}

bool property_text(const CMPIInstance* inst, const char* name, std::string* out) {
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData d = inst ? CMGetProperty(inst, name, &rc) : CMPIData{};
  return inst && rc.rc == CMPI_RC_OK && text_value(d, out);
}

bool key_text(const CMPIObjectPath* op, const char* name, std::string* out) {
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData d = op ? CMGetKey(op, name, &rc) : CMPIData{};
  return op && rc.rc == CMPI_RC_OK && text_value(d, out);
}

CMPIEnumeration* enumerate(const CMPIContext* ctx, const char* ns, const char* cls,
                           CMPIObjectPath** path_out) {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  if (path_out) *path_out = nullptr;
  if (!b) return nullptr;
  CMPIObjectPath* op = CMNewObjectPath(b, ns, cls, nullptr);
  if (!op) return nullptr;
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIEnumeration* en = CBEnumInstances(b, ctx, op, nullptr, &rc);
  if (rc.rc != CMPI_RC_OK && en) {
    CMRelease(en);
    en = nullptr;
  }
  if (path_out)
    *path_out = op;
  else
    CMRelease(op);
  return en;
}

std::string service_system_name(const CMPIContext* ctx, const char* ns, const char* cls,
                                const char* name_line) {
  std::string name;
  Owned<CMPIEnumeration> en(enumerate(ctx, ns, cls));
  for_each_instance(en.get(), [&](const CMPIInstance* inst) {
    // The last instance decides, also when it has no name.
    name.clear();
    if (key_text(CMGetObjectPath(inst, nullptr), "SystemName", &name))
      debugf_ts(name_line, name.c_str());
  });
  return name;
}

CMPIObjectPath* new_path(const char* ns, const char* cls, std::initializer_list<Key> keys) {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIObjectPath* op = b ? CMNewObjectPath(b, ns, cls, &rc) : nullptr;
  if (!op || rc.rc != CMPI_RC_OK) {
    if (op) CMRelease(op);
    return nullptr;
  }
  for (const Key& k : keys) {
    if (CMAddKey(op, k.name, k.value, CMPI_chars).rc != CMPI_RC_OK) {
      CMRelease(op);
      return nullptr;
    }
  }
  return op;
}

CMPIArgs* new_args() {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  return b ? CMNewArgs(b, nullptr) : nullptr;
}

std::string payload_uri(const char* payloadPath) {
  char uri[256];
  std::snprintf(uri, sizeof uri, "%s%s", kPayloadUriPrefix, payloadPath);
  return uri;
}

CMPIArray* new_install_options() {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  CMPIArray* a = b ? CMNewArray(b, 1, CMPI_uint16, nullptr) : nullptr;
  CMPIUint16 install = 4;
  if (a) CMSetArrayElementAt(a, 0, &install, CMPI_uint16);
  return a;
}

CallOutcome invoke_install(const CMPIContext* ctx, const CMPIObjectPath* service,
                           const CMPIArgs* in) {
  const CMPIBroker* b = NUV_VMWarePackageInstallationBroker;
  CallOutcome out;
  Owned<CMPIArgs> outArgs(new_args());
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData d = CBInvokeMethod(b, ctx, service, "InstallFromURI", in, outArgs.get(), &rc);
  if (!(d.state & CMPI_nullValue)) {
    if (d.type == CMPI_uint32) out.value = d.value.uint32;
    if (d.type == CMPI_sint32) out.value = static_cast<unsigned>(d.value.sint32);
    if (d.type == CMPI_uint16) out.value = d.value.uint16;
  }
  out.failed = rc.rc != CMPI_RC_OK;
  if (rc.msg) {
    const char* m = CMGetCharsPtr(rc.msg, nullptr);
    if (m) out.message = m;
  }
  return out;
}

int install_on_port_controller(const PortControllerCall& c, const CMPIContext* ctx,
                               const char* payloadPath, const char* deviceId) {
  debug_ts(c.enter);
  std::string system = service_system_name(ctx, c.ns, c.service_class, c.system_line);
  Owned<CMPIObjectPath> service(new_path(c.ns, c.service_class,
                                         {{"CreationClassName", c.service_class},
                                          {"SystemName", system.c_str()},
                                          {"Name", c.service_name},
                                          {"SystemCreationClassName", c.system_class}}));
  if (!service) return kPayloadBadArguments;
  debug_ts(c.service_made);
  Owned<CMPIArgs> in(new_args());
  if (!in) return kPayloadBadArguments;

  debug_ts("+++passing IN InstallOptions argument - type uint16[].\n");
  debug_ts(c.options_line);
  Owned<CMPIArray> options(new_install_options());
  debug_ts("+++Adding InstallOptions to argument array.\n");
  CMPIArray* optionsArray = options.get();
  CMAddArg(in.get(), "InstallOptions", &optionsArray, CMPI_uint16A);

  debug_ts("+++passing IN Target argument - type ref.\n");
  Owned<CMPIObjectPath> target(new_path(c.ns, c.target_class,
                                        {{"CreationClassName", c.target_class},
                                         {"DeviceID", deviceId},
                                         {"SystemCreationClassName", c.system_class},
                                         {"SystemName", system.c_str()}}));
  if (!target) return kPayloadBadArguments;
  debug_ts(c.target_made);
  CMPIObjectPath* targetRef = target.get();
  CMAddArg(in.get(), "Target", &targetRef, CMPI_ref);
  std::string uri = payload_uri(payloadPath);
  CMAddArg(in.get(), "URI", uri.c_str(), CMPI_chars);
  debugf_ts("To install package...%s\n", uri.c_str());

  if (c.invoking) debug_ts(c.invoking);
  CallOutcome r = invoke_install(ctx, service.get(), in.get());
  debugf_ts("CBInvokeMethod Retcode:%d\n", static_cast<int>(r.value));
  debug("\n");
  if (r.failed) {
    debugf_ts("Package installation error message: %s\n", r.message.c_str());
    return kPayloadCallFailed;
  }
  return static_cast<int>(r.value);
}

}  // namespace drav
