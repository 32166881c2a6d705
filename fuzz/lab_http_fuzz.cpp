#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  labhttp::Request req;
  int status = 0;
  if (labhttp::parse_head(in, req, status)) {
    size_t len = 0;
    labhttp::body_length(req, 1 << 20, len, status);
    if (const std::string* auth = req.header("Authorization")) {
      std::string user, password;
      labhttp::parse_basic_auth(*auth, user, password);
    }
  } else if (status != 400) {
    __builtin_trap();
  }
  std::string user, password;
  labhttp::parse_basic_auth(in, user, password);
  return 0;
}
