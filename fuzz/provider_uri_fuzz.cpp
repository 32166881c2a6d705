// The InstallFromURI list: any text gives at most 20 records whose fields are terminated
// and whose payload directory is a prefix of the descriptor URI; the masking of URI
// passwords for the logs is stable (masking its own result changes nothing).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "provider_fuzz_env.h"
#include "text.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  provider_fuzz::private_tmp(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string list(reinterpret_cast<const char*>(data), size);
  list = list.c_str();  // the broker hands over a C string
  const std::string masked = txt::mask_uri_passwords(list);
  if (txt::mask_uri_passwords(masked) != masked) std::abort();
  initPkgInstall(list.c_str());
  unlink(drav::kDebugLogFile);
  const drav::Run& run = drav::run();
  if (run.pkgnum < 0 || run.pkgnum > drav::kMaxPkgs) std::abort();
  for (int i = 0; i < run.pkgnum; ++i) {
    const PkgRecord& r = run.pkgInstance[i];
    if (!memchr(r.PkgXMLURI, 0, sizeof r.PkgXMLURI) ||
        !memchr(r.InstallStatus, 0, sizeof r.InstallStatus) ||
        !memchr(r.TFTPPayloadPkgURIs, 0, sizeof r.TFTPPayloadPkgURIs))
      std::abort();
    if (r.PkgXMLURI[0] == '\0' || std::strchr(r.PkgXMLURI, '|')) std::abort();
    if (std::strncmp(r.PkgXMLURI, r.TFTPPayloadPkgURIs, std::strlen(r.TFTPPayloadPkgURIs)) != 0)
      std::abort();
    if (r.OrderFlag != 450) std::abort();
  }
  return 0;
}
