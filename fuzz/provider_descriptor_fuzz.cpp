// A package descriptor: any file gives a record whose fields are terminated, at most five
// prerequisites, a priority from the table and a Manufacturer that begins its
// identification code.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bounded_copy.h"
#include "drav_descriptor.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "provider_fuzz_env.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  provider_fuzz::private_tmp(argc, argv);
  return 0;
}

template <std::size_t N>
void terminated(const char (&f)[N]) {
  if (!std::memchr(f, 0, N)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen("/tmp/descriptor.xml", "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  initPkgInstall("tftp://10.0.0.1/pkgs/descriptor.xml");
  PkgRecord& rec = drav::run().pkgInstance[0];
  orv::copy_field(rec.LocalFilePath, "file:///tmp/descriptor.xml");
  getPkgAssociation(0);
  getPkgProviderName(0);
  unlink(drav::kDebugLogFile);

  terminated(rec.Name);
  terminated(rec.type);
  terminated(rec.category);
  terminated(rec.identificationCode);
  terminated(rec.supersedes);
  terminated(rec.Manufacturer);
  terminated(rec.TFTPPayloadPkgURIs);
  if (rec.PreReqCount < 0 || rec.PreReqCount > 5) std::abort();
  for (int j = 0; j < rec.PreReqCount; ++j) terminated(rec.preReq[j]);
  switch (rec.OrderFlag) {
    case 250:
    case 300:
    case 350:
    case 400:
    case 1001:
      break;
    default:
      std::abort();
  }
  if (std::strncmp(rec.TFTPPayloadPkgURIs, "tftp://10.0.0.1/pkgs/", 21) != 0) std::abort();
  if (std::strncmp(rec.identificationCode, rec.Manufacturer, std::strlen(rec.Manufacturer)) != 0)
    std::abort();
  return 0;
}
