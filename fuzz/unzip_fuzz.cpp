// Minizip over arbitrary archive bytes: it answers 0 or a failure code, never crashes, and
// never writes anything outside its destination.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "unzipfile.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string base = [] {
    setenv("UNZIP_MAX_BYTES", "1048576", 1);
    std::string tmpl = (fs::temp_directory_path() / "unzip_fuzz.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    return tmpl;
  }();
  std::string archive = base + "/a.zip", dest = base + "/out/";
  FILE* f = std::fopen(archive.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  Minizip(archive.c_str(), dest.c_str());
  for (auto& e : fs::directory_iterator(base)) {
    std::string name = e.path().filename().string();
    if (name != "a.zip" && name != "out") abort();  // something landed outside
  }
  fs::remove_all(dest);
  return 0;
}
