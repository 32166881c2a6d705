// The discovery's callbacks on any service URL or attribute list: the results stay
// terminated inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orv_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  port_schema p;
  std::memset(&p, 0, sizeof p);
  util_attr_callback(nullptr, text.c_str(), SLP_OK, &p);
  if (::memchr(p.http_port, 0, sizeof p.http_port) == nullptr ||
      ::memchr(p.https_port, 0, sizeof p.https_port) == nullptr)
    std::abort();
  std::memset(&p, 0, sizeof p);
  util_attr_callback_2(nullptr, text.c_str(), SLP_LAST_CALL, &p);
  if (::memchr(p.http_port, 0, sizeof p.http_port) == nullptr ||
      ::memchr(p.https_port, 0, sizeof p.https_port) == nullptr)
    std::abort();
  char url[100] = {};
  util_slp_srv_callback(nullptr, text.c_str(), 0, SLP_OK, url);
  if (::memchr(url, 0, sizeof url) == nullptr) std::abort();
  return 0;
}
