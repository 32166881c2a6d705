#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  cimbroker::HttpRequest req;
  int status = 0;
  if (cimbroker::parse_http_head(in, req, status)) {
    size_t len = 0;
    cimbroker::http_body_length(req, 1 << 20, len, status);
    if (const std::string* auth = req.header("Authorization")) {
      std::string user, password;
      cimbroker::parse_basic_auth(*auth, user, password);
    }
  } else if (status != 400) {
    __builtin_trap();
  }
  std::string user, password;
  cimbroker::parse_basic_auth(in, user, password);
  return 0;
}
