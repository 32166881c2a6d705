// The class conversion's scanner over arbitrary text: the MOF writer, the superclass
// lookup and the attribute reader must stop at the text's end and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mof_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  char* buf = nullptr;
  size_t len = 0;
  FILE* fp = open_memstream(&buf, &len);
  if (!fp) return 0;
  int is_association = 0;
  int r = write_mof_file_checked(fp, "Fuzz_Class", text.c_str(), &is_association);
  std::fclose(fp);
  // A class that converted is written whole: it ends with the class's closing line.
  if (r == 0 && std::strstr(text.c_str(), "<CLASS NAME=")) {
    std::string mof(buf, len);
    if (mof.size() < 4 || mof.compare(mof.size() - 4, 4, "};\n\n") != 0) std::abort();
  }
  std::free(buf);
  std::free(get_super_class(text.c_str()));
  char name[50], type[50];
  bool fits = true;
  (void)get_xml_attributes(text.c_str(), "NAME", name, sizeof name, "TYPE", type, sizeof type,
                           &fits);
  return 0;
}
