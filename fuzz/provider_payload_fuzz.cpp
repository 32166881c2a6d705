// The payload list: any "payload.xml", matched against a few device kinds, gives at most
// 100 terminated pairs, each naming one of the devices, and fails only with 0.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bounded_copy.h"
#include "drav_payload.h"
#include "drav_status.h"
#include "provider_fuzz_env.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  provider_fuzz::private_tmp(argc, argv);
  provider_fuzz::private_var_tmp();
  mkdir("/var/tmp/NUV", 0700);
  mkdir("/var/tmp/NUV/Kolta", 0700);
  mkdir("/var/tmp/NUV/Kolta/Package", 0700);
  mkdir("/var/tmp/NUV/Kolta/Package/image", 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen("/var/tmp/NUV/Kolta/Package/image/payload.xml", "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  PkgRecord& rec = drav::run().pkgInstance[0];
  std::memset(&rec, 0, sizeof rec);
  const char* const kinds[] = {"HBA-X", "", "device", "HBA-X"};
  for (const char* kind : kinds) {
    orv::copy_field(rec.DFNDeviceIDArray[rec.DFNDeviceIDCount].DFN, kind);
    orv::copy_field(rec.DFNDeviceIDArray[rec.DFNDeviceIDCount].DeviceID, "dev");
    ++rec.DFNDeviceIDCount;
  }
  rec.PayloadDeviceIDCount = -5;
  bool whole = parsePayloadDeviceIDArray(0);
  unlink(drav::kDebugLogFile);

  if (!whole) {
    if (rec.PayloadDeviceIDCount != -5) std::abort();
    return 0;
  }
  if (rec.PayloadDeviceIDCount < 0 || rec.PayloadDeviceIDCount > 40) std::abort();
  for (int i = 0; i < rec.PayloadDeviceIDCount; ++i) {
    const PayloadDeviceID& p = rec.PayloadDeviceIDArray[i];
    if (!std::memchr(p.PayloadPath, 0, sizeof p.PayloadPath) || p.PayloadPath[0] == '\0' ||
        std::strcmp(p.DeviceID, "dev") != 0)
      std::abort();
  }
  return 0;
}
