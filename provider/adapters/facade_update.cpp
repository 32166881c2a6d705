// Broadcom ("brcmfwup/cimv2") and LSI ("ilfu/cimv2") adapters. Neither takes a device
// inventory nor reads the payload descriptor: the package is unpacked into the working
// directory and the vendor's provider is handed the directory and chooses what to
// update. The two differ only in what the Facade record below holds.
#include "facade_update.h"

#include "adapters.h"
#include "cmpimacs.h"
#include "common_update.h"
#include "drav_run.h"
#include "drav_status.h"

namespace {

struct Facade {
  const char* ns;
  const char* service_class;  // the path's class and its "CreationClassName"
  const char* system_creation_class;
  const char* name;
  const char* pkg_enter;
  const char* step_enter;
  const char* single_enter;
  const char* created;
  bool uri_own_entry;    // the URI is logged as its own entry after "To install package..."
  bool completion_line;  // "InstallBroadcomPkg Completed." and the clean-up result returned
};

const Facade kBroadcom = {"brcmfwup/cimv2",
                          "BRCMFWUP_SoftwareInstallationService",
                          "BRCMFWUP Provider",
                          "BRCMFWUPSoftwareInstallationService",
                          "Enter installBroadcomPkg.\n",
                          "Enter installBroadcompayload.\n",
                          "Enter installSingleBroadcompayload.\n",
                          "Create BRCMFWUP_SoftwareInstallationService successfully.\n",
                          true,
                          true};

const Facade kLsi = {"ilfu/cimv2",
                     "ILFU_SoftwareInstallationService",
                     "ILFU Provider",
                     "ILFUSoftwareInstallationService",
                     "--> InstallLSIPkg.\n",
                     "--> installLSIpayload.\n",
                     "--> installSingleLSIpayload.\n",
                     "Create ILFU_SoftwareInstallationService successfully.\n",
                     false,
                     false};

int single_install(const Facade& f, const CMPIContext* ctx, const char* uri) {
  drav::debug_ts(f.single_enter);
  drav::Owned<CMPIObjectPath> service(
      drav::new_path(f.ns, f.service_class,
                     {{"SystemCreationClassName", f.system_creation_class},
                      {"SystemName", "Management Controller"},
                      {"Name", f.name},
                      {"CreationClassName", f.service_class}}));
  if (!service) return drav::kPayloadBadArguments;
  drav::debug_ts(f.created);
  drav::Owned<CMPIArgs> in(drav::new_args());
  if (in) CMAddArg(in.get(), "URI", uri, CMPI_chars);
  drav::debug_ts("To install package...");
  if (f.uri_own_entry) {
    debug("\n");
    drav::debug_ts(uri);
  } else {
    debug(uri);
  }
  debug("\n");
  drav::debug_ts("Invoking InstallFromURI Method and updating flash image. Please wait...\n");
  drav::CallOutcome r = drav::invoke_install(ctx, service.get(), in.get());
  drav::debugf_ts("CBInvokeMethod Retcode:%d\n", static_cast<int>(r.value));
  debug("\n");
  if (r.failed) {
    drav::debugf_ts("Package installation error message: %s\n", r.message.c_str());
    return drav::kPayloadCallFailed;
  }
  return static_cast<int>(r.value);
}

int status_step(const Facade& f, int pkgIdx, const CMPIContext* ctx, const char* uri) {
  drav::debug_ts(f.step_enter);
  const int result = single_install(f, ctx, uri);
  if (result == drav::kPayloadInstalled) {
    update_Pkg_Install_status(pkgIdx, 50, drav::kInstalledText);
    return 0;
  }
  drav::report_payload_failure(pkgIdx, result, drav::kBrocadeWording);
  return 1;
}

int install_pkg(const Facade& f, int pkgIdx, const CMPIContext* ctx) {
  const PkgRecord* found = drav::package(pkgIdx);
  if (!found) return 1;
  const PkgRecord& rec = *found;
  drav::debug_ts(f.pkg_enter);
  drav::debug_ts(rec.LocalFilePath);
  debug("\n");
  // The archive path is the location after its first "/"; without one there is nothing
  // to unpack. The provider is handed the working directory only after a whole unpack.
  char archive[200];
  if (drav::archive_path(pkgIdx, archive)) {
    drav::debug_ts(archive);
    debug("\n");
  }
  const int unpacked = drav::unpack_archive(archive);
  if (unpacked != 0) {
    drav::debugf_ts("minizip failed: %d\n", unpacked);
    drav::report_unpack_failure(pkgIdx, drav::kBrocadeWording);
    return 1;
  }
  drav::debug_ts("minizip successfully.\n");
  drav::debug_ts("before install the payload.\n");
  drav::debug_ts(rec.LocalFilePath);
  debug("\n");
  if (status_step(f, pkgIdx, ctx, drav::kUnzipPath) == 1) return 1;
  const int cleanup = util_remove_file(drav::kUnzipPath);
  if (cleanup == 0) drav::debug_ts("util_remove_file successfully.\n");
  if (f.completion_line) {
    drav::debug_ts("InstallBroadcomPkg Completed.\n");
    return cleanup;
  }
  return cleanup == 0 ? 0 : 1;
}

}  // namespace

extern "C" {

int installBroadcomPkg(int pkgIdx, const CMPIContext* ctx) {
  return install_pkg(kBroadcom, pkgIdx, ctx);
}
int installLSIPkg(int pkgIdx, const CMPIContext* ctx) { return install_pkg(kLsi, pkgIdx, ctx); }

int installBroadcompayload(int pkgIdx, const CMPIContext* ctx, const char* uri) {
  return status_step(kBroadcom, pkgIdx, ctx, uri);
}
int installLSIpayload(int pkgIdx, const CMPIContext* ctx, const char* uri) {
  return status_step(kLsi, pkgIdx, ctx, uri);
}

int installSingleBroadcompayload(const CMPIContext* ctx, const char* uri) {
  return single_install(kBroadcom, ctx, uri);
}
int installSingleLSIpayload(const CMPIContext* ctx, const char* uri) {
  return single_install(kLsi, ctx, uri);
}

}  // extern "C"
