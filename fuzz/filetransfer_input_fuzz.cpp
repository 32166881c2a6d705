#include <cstddef>
#include <cstdint>
#include <string>

#include "filetransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  filetransfer::Settings settings;
  std::string error;
  if (!filetransfer::parse_settings(text, settings, &error) && error.empty()) __builtin_trap();
  filetransfer::Force force;
  error.clear();
  if (!filetransfer::scenario_force(text, "TransferViaTFTP", "tftp://127.0.0.1/force1/a.bin", force,
                                    &error) &&
      error.empty())
    __builtin_trap();
  // A store name stays inside the store: no empty, "." or ".." segment, no control bytes.
  std::string rel;
  if (filetransfer::store_name(text, rel, nullptr)) {
    if (rel.empty() || rel.front() == '/' || rel.back() == '/') __builtin_trap();
    std::string seg;
    for (size_t i = 0; i <= rel.size(); ++i) {
      if (i == rel.size() || rel[i] == '/') {
        if (seg.empty() || seg == "." || seg == "..") __builtin_trap();
        seg.clear();
        continue;
      }
      unsigned char c = static_cast<unsigned char>(rel[i]);
      if (c < 0x20 || c == 0x7f) __builtin_trap();
      seg += rel[i];
    }
  }
  return 0;
}
