// Broadcom ("brcmfwup/cimv2") and LSI ("ilfu/cimv2") adapters. Neither takes a device
// inventory nor reads the payload descriptor: the package is unpacked into the working
// directory and the vendor's provider is handed the directory and chooses what to
// update. The two differ only in what the Facade record below holds.
//
// Texts of this unit.
// Contract, kept with their spelling:
//  - wire: the vendors' namespaces, classes, key values (kBroadcom, kLsi) and "URI";
//  - the job's status: kInstalledText and kBrocadeWording (common_update.cpp);
//  - debug log: the entry lines of kBroadcom and kLsi, the unpack lines (kUnpackLines),
//    "before install the payload.", "util_remove_file successfully." and "InstallBroadcomPkg
//    Completed.", which the whole-package tests read back in order.
// Free to change: every other debug-log line.
#include "registry.h"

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
  bool completion_line;  // "InstallBroadcomPkg Completed." logged at the end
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
  const drav::VendorCall call = {
      .ns = f.ns,
      .service_class = f.service_class,
      .service_keys = {{"SystemCreationClassName", f.system_creation_class},
                       {"SystemName", "Management Controller"},
                       {"Name", f.name},
                       {"CreationClassName", f.service_class}},
      .service_made = f.created,
      .method = "InstallFromURI",
      .answer_line = "CBInvokeMethod Retcode:%d\n\n",
      .answer_line_if_failed = true,
      .answer = drav::Answer::kPayloadResult,
  };
  return drav::call_vendor(
             call, -1, ctx,
             [&](CMPIArgs* in) {
               if (in) CMAddArg(in, "URI", uri, CMPI_chars);
               if (f.uri_own_entry) {
                 drav::debug_ts("To install package...\n");
                 drav::debugf_ts("%s\n", uri);
               } else {
                 drav::debugf_ts("To install package...%s\n", uri);
               }
               drav::debug_ts(
                   "Invoking InstallFromURI Method and updating flash image. Please wait...\n");
               return true;
             })
      .value;
}

// Installs from uri and sets the package status; true when installed.
bool status_step(const Facade& f, int pkgIdx, const CMPIContext* ctx, const char* uri) {
  drav::debug_ts(f.step_enter);
  const int result = single_install(f, ctx, uri);
  if (result == drav::kPayloadInstalled) {
    update_Pkg_Install_status(pkgIdx, drav::Status::installed, drav::kInstalledText);
    return true;
  }
  drav::report_payload_failure(pkgIdx, result, drav::kBrocadeWording);
  return false;
}

// The unpack step of the whole-package adapters.
constexpr drav::UnpackTexts kUnpackLines = {
    .path_line = "%s\n",
    .blank_after_path = false,
    .archive_line = "%s\n",
    .unpacked = "minizip successfully.\n",
    .unpack_failed = nullptr,
};

bool install_pkg(const Facade& f, int pkgIdx, const CMPIContext* ctx) {
  const PkgRecord* found = drav::package(pkgIdx);
  if (!found) return false;
  const PkgRecord& rec = *found;
  drav::debug_ts(f.pkg_enter);
  // The provider is handed the working directory only after a whole unpack.
  if (!drav::unpack_package(pkgIdx, kUnpackLines, drav::kBrocadeWording)) return false;
  drav::debug_ts("before install the payload.\n");
  drav::debugf_ts("%s\n", rec.LocalFilePath);
  if (!status_step(f, pkgIdx, ctx, drav::kUnzipPath)) return false;
  const bool cleaned = drav::remove_working_directory("util_remove_file successfully.\n", nullptr);
  if (f.completion_line) drav::debug_ts("InstallBroadcomPkg Completed.\n");
  return cleaned;
}

int install_broadcom(int pkgIdx, const CMPIContext* ctx) {
  return install_pkg(kBroadcom, pkgIdx, ctx) ? drav::kAdapterInstalled : drav::kAdapterFailed;
}
int install_lsi(int pkgIdx, const CMPIContext* ctx) {
  return install_pkg(kLsi, pkgIdx, ctx) ? drav::kAdapterInstalled : drav::kAdapterFailed;
}

}  // namespace

namespace drav {

const Adapter broadcom = {"installBroadcomPkg", install_broadcom, nullptr};
const Adapter lsi = {"installLSIPkg", install_lsi, nullptr};

}  // namespace drav
