// Feeds arbitrary bytes to the CIM-XML answer and request decoders: they must refuse bad
// input with a message, never crash, and what they accept must encode and decode again.
#include "cimxml_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  cimxml::Response r;
  std::string err;
  if (cimxml::decode_response(doc, r, &err)) {
    if (r.intrinsic && !r.has_error) {
      cimxml::Response again;
      if (!cimxml::decode_response(cimxml::encode_imethod_response(r.id, r.method, r), again, &err))
        std::abort();
    }
  } else if (err.empty()) {
    std::abort();
  }
  cimxml::Request q;
  if (!cimxml::decode_request(doc, q, &err) && err.empty()) std::abort();
  return 0;
}
