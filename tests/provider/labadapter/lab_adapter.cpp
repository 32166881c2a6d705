// A stand-in for the vendor adapters in runs through the lab broker: it is put in place of
// every install entry of the registry when the lab build of the provider is loaded. Each
// call checks that the package's payload is where LocalFilePath says (the hypervisor's
// bundle is fetched by its own installer and has none), leaves a file in the extraction
// directory as an unpacking adapter does, reports "running" and then its outcome, and
// appends one line to "/tmp/lab_adapter.log" for the tests: entry, package index,
// identification code and LocalFilePath.
//
// "/tmp/lab_adapter.conf" may hold "delay_ms N": how long an installation takes.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "drav_run.h"
#include "drav_status.h"
#include "registry.h"

namespace {

int delay_ms() {
  std::ifstream in("/tmp/lab_adapter.conf");
  std::string key;
  int value = 0;
  while (in >> key >> value)
    if (key == "delay_ms") return value;
  return 0;
}

// An asynchronous transfer may still be landing the payload when the run hands it over.
bool payload_arrives(const std::string& local) {
  if (local.rfind("file://", 0) != 0) return false;
  struct stat st;
  for (int i = 0; i < 50; ++i) {
    if (stat(local.c_str() + 7, &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int install(const char* entry, int pkgIdx) {
  const PkgRecord* found = drav::package(pkgIdx);
  if (!found) return 1;
  const PkgRecord& rec = *found;
  if (std::FILE* log = std::fopen("/tmp/lab_adapter.log", "a")) {
    std::fprintf(log, "%s %d %s %s\n", entry, pkgIdx, rec.identificationCode, rec.LocalFilePath);
    std::fclose(log);
  }
  std::string local = rec.LocalFilePath;
  bool hypervisor = std::string(rec.category) == drav::kEmbeddedHypervisor;
  if (!hypervisor && !payload_arrives(local)) {
    update_Pkg_Install_status(pkgIdx, 55, "The path or file does not exist.");
    return 1;
  }
  mkdir("/var/tmp/NUV", 0755);
  mkdir("/var/tmp/NUV/Kolta", 0755);
  mkdir(drav::kUnzipPath, 0755);
  if (std::FILE* f = std::fopen((std::string(drav::kUnzipPath) + "payload.xml").c_str(), "w"))
    std::fclose(f);

  update_Pkg_Install_status(pkgIdx, 62, "Lab Package installation is running.");
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms()));
  update_Pkg_Install_status(pkgIdx, 50, "Package installation successfully.");
  return 0;
}

#define LAB_ENTRY(name) \
  int lab_##name(int pkgIdx, const struct _CMPIContext*) { return install(#name, pkgIdx); }
LAB_ENTRY(installESWPkg)
LAB_ENTRY(installLSIPkg)
LAB_ENTRY(installBroadcomPkg)
LAB_ENTRY(installVMPkg)
LAB_ENTRY(installElxFCPkg)
LAB_ENTRY(installElxCNAPkg)
LAB_ENTRY(installQlgPkg)
LAB_ENTRY(installBrocadePkg)

__attribute__((constructor)) void put_in_place() {
  drav::set_install_entry("installESWPkg", lab_installESWPkg);
  drav::set_install_entry("installLSIPkg", lab_installLSIPkg);
  drav::set_install_entry("installBroadcomPkg", lab_installBroadcomPkg);
  drav::set_install_entry("installVMPkg", lab_installVMPkg);
  drav::set_install_entry("installElxFCPkg", lab_installElxFCPkg);
  drav::set_install_entry("installElxCNAPkg", lab_installElxCNAPkg);
  drav::set_install_entry("installQlgPkg", lab_installQlgPkg);
  drav::set_install_entry("installBrocadePkg", lab_installBrocadePkg);
}

}  // namespace
