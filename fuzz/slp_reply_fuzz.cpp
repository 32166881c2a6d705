// SLP message parsers: any input is refused or parsed within its bounds, and a parsed
// message encodes back to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "slp_wire.h"

using namespace orv_slp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Header h;
  std::size_t body = 0;
  std::string why;
  if (parse_header(data, size, h, body, &why) && body > size) std::abort();

  SrvRply sr;
  if (parse_srv_rply(data, size, h, sr, &why)) {
    const auto again = encode_srv_rply(h.xid, 0, h.lang, sr);
    Header h2;
    SrvRply sr2;
    if (!again.empty()) {
      if (!parse_srv_rply(again.data(), again.size(), h2, sr2)) std::abort();
      if (sr2.urls.size() != sr.urls.size() || h2.xid != h.xid) std::abort();
      for (std::size_t i = 0; i < sr.urls.size(); ++i)
        if (sr2.urls[i].url != sr.urls[i].url || sr2.urls[i].lifetime != sr.urls[i].lifetime)
          std::abort();
    }
  }
  AttrRply ar;
  if (parse_attr_rply(data, size, h, ar, &why)) {
    const auto again = encode_attr_rply(h.xid, 0, h.lang, ar);
    Header h2;
    AttrRply ar2;
    if (!again.empty() && (!parse_attr_rply(again.data(), again.size(), h2, ar2) ||
                           ar2.attrs != ar.attrs || ar2.error != ar.error))
      std::abort();
  }
  SrvRqst sq;
  (void)parse_srv_rqst(data, size, h, sq, &why);
  AttrRqst aq;
  (void)parse_attr_rqst(data, size, h, aq, &why);
  (void)peek_length(data, size);
  return 0;
}
