#include "slp_wire.h"

#include <cstring>

#include "text.h"

namespace orv_slp {
namespace {

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void u24(std::uint32_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 16));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  // A string with its 16-bit length; false when it is too long.
  bool str(std::string_view s) {
    if (s.size() > 0xFFFF) return false;
    u16(static_cast<std::uint16_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return true;
  }
  std::size_t size() const { return out_.size(); }
  void truncate(std::size_t n) { out_.resize(n); }
  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

// Writes the header with a zero length; finish() fills it in.
bool begin(Writer& w, std::uint8_t fn, std::uint8_t flags, std::uint16_t xid,
           std::string_view lang) {
  w.u8(kVersion);
  w.u8(fn);
  w.u24(0);
  w.u8(flags);
  w.u8(0);
  w.u24(0);  // no extensions
  w.u16(xid);
  return w.str(lang);
}

std::vector<std::uint8_t> finish(Writer& w) {
  auto& b = w.bytes();
  if (b.size() > 0xFFFFFF) return {};
  const std::size_t n = b.size();
  b[2] = static_cast<std::uint8_t>(n >> 16);
  b[3] = static_cast<std::uint8_t>(n >> 8);
  b[4] = static_cast<std::uint8_t>(n);
  return std::move(b);
}

void set_flag(std::vector<std::uint8_t>& b, std::uint8_t flag) {
  if (b.size() > 5) b[5] |= flag;
}

class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n, std::size_t pos) : d_(d), n_(n), pos_(pos) {}
  bool u8(std::uint8_t& v) {
    if (n_ - pos_ < 1) return false;
    v = d_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (n_ - pos_ < 2) return false;
    v = static_cast<std::uint16_t>((d_[pos_] << 8) | d_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool skip(std::size_t k) {
    if (n_ - pos_ < k) return false;
    pos_ += k;
    return true;
  }
  // A length-prefixed string: it must lie inside the message and hold no NUL.
  bool str(std::string& s) {
    std::uint16_t len = 0;
    if (!u16(len) || n_ - pos_ < len) return false;
    const char* p = reinterpret_cast<const char*>(d_ + pos_);
    if (len != 0 && std::memchr(p, '\0', len) != nullptr) return false;
    s.assign(p, len);
    pos_ += len;
    return true;
  }
  // Authentication blocks: skipped, each bounded by its own length.
  bool auth_blocks(std::uint8_t count) {
    for (unsigned i = 0; i < count; ++i) {
      std::uint16_t bsd = 0, len = 0;
      const std::size_t start = pos_;
      if (!u16(bsd) || !u16(len) || len < 4 || n_ - start < len) return false;
      pos_ = start + len;
    }
    return true;
  }
  bool at_end() const { return pos_ == n_; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_;
};

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

bool expect(const std::uint8_t* data, std::size_t size, Header& h, std::size_t& body,
            std::uint8_t fn, std::string* why) {
  if (!parse_header(data, size, h, body, why)) return false;
  if (h.function != fn) return fail(why, "unexpected function id");
  return true;
}

std::string_view strip_service_prefix(std::string_view t) {
  constexpr std::string_view kPrefix = "service:";
  if (txt::istarts_with(t, kPrefix)) t.remove_prefix(kPrefix.size());
  return t;
}

// Blanks around list items and type names are spaces and tabs only.
std::string_view trim(std::string_view s) { return txt::trim(s, " \t"); }

}  // namespace

std::vector<std::uint8_t> encode_srv_rqst(std::uint16_t xid, std::uint8_t flags,
                                          std::string_view lang, const SrvRqst& m) {
  Writer w;
  if (!begin(w, kSrvRqst, flags, xid, lang) || !w.str(m.pr_list) || !w.str(m.service_type) ||
      !w.str(m.scopes) || !w.str(m.predicate) || !w.str(m.spi))
    return {};
  return finish(w);
}

std::vector<std::uint8_t> encode_attr_rqst(std::uint16_t xid, std::uint8_t flags,
                                           std::string_view lang, const AttrRqst& m) {
  Writer w;
  if (!begin(w, kAttrRqst, flags, xid, lang) || !w.str(m.pr_list) || !w.str(m.url) ||
      !w.str(m.scopes) || !w.str(m.tags) || !w.str(m.spi))
    return {};
  return finish(w);
}

std::vector<std::uint8_t> encode_srv_rply(std::uint16_t xid, std::uint8_t flags,
                                          std::string_view lang, const SrvRply& m,
                                          std::size_t max_size) {
  Writer w;
  if (!begin(w, kSrvRply, flags, xid, lang)) return {};
  w.u16(m.error);
  if (m.urls.size() > 0xFFFF) return {};
  const std::size_t count_at = w.size();
  w.u16(static_cast<std::uint16_t>(m.urls.size()));
  std::uint16_t kept = 0;
  bool cut = false;
  for (const auto& e : m.urls) {
    const std::size_t before = w.size();
    w.u8(0);  // reserved
    w.u16(e.lifetime);
    if (!w.str(e.url)) return {};
    w.u8(0);  // no URL authentication blocks
    if (max_size != 0 && w.size() > max_size) {
      w.truncate(before);
      cut = true;
      break;
    }
    ++kept;
  }
  auto& b = w.bytes();
  b[count_at] = static_cast<std::uint8_t>(kept >> 8);
  b[count_at + 1] = static_cast<std::uint8_t>(kept);
  auto out = finish(w);
  if (cut) set_flag(out, kFlagOverflow);
  return out;
}

std::vector<std::uint8_t> encode_attr_rply(std::uint16_t xid, std::uint8_t flags,
                                           std::string_view lang, const AttrRply& m,
                                           std::size_t max_size) {
  Writer w;
  if (!begin(w, kAttrRply, flags, xid, lang)) return {};
  w.u16(m.error);
  const std::size_t before = w.size();
  if (!w.str(m.attrs)) return {};
  w.u8(0);  // no attribute authentication blocks
  bool cut = false;
  if (max_size != 0 && w.size() > max_size) {
    w.truncate(before);
    w.str("");
    w.u8(0);
    cut = true;
  }
  auto out = finish(w);
  if (cut) set_flag(out, kFlagOverflow);
  return out;
}

bool parse_header(const std::uint8_t* data, std::size_t size, Header& h, std::size_t& body,
                  std::string* why) {
  if (data == nullptr || size < kHeaderFixed) return fail(why, "shorter than a header");
  if (data[0] != kVersion) return fail(why, "not SLP version 2");
  h.function = data[1];
  h.length = (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[3]} << 8) | data[4];
  h.flags = data[5];
  h.ext_offset = (std::uint32_t{data[7]} << 16) | (std::uint32_t{data[8]} << 8) | data[9];
  h.xid = static_cast<std::uint16_t>((data[10] << 8) | data[11]);
  if (h.length != size) return fail(why, "length field does not match the message size");
  if (h.ext_offset != 0 && (h.ext_offset < kHeaderFixed || h.ext_offset >= size))
    return fail(why, "extension offset outside the message");
  Reader r(data, size, 12);
  if (!r.str(h.lang)) return fail(why, "bad language tag");
  body = kHeaderFixed + h.lang.size();
  return true;
}

bool parse_srv_rqst(const std::uint8_t* data, std::size_t size, Header& h, SrvRqst& m,
                    std::string* why) {
  std::size_t body = 0;
  if (!expect(data, size, h, body, kSrvRqst, why)) return false;
  Reader r(data, size, body);
  if (!r.str(m.pr_list) || !r.str(m.service_type) || !r.str(m.scopes) || !r.str(m.predicate) ||
      !r.str(m.spi))
    return fail(why, "truncated service request");
  return true;
}

bool parse_attr_rqst(const std::uint8_t* data, std::size_t size, Header& h, AttrRqst& m,
                     std::string* why) {
  std::size_t body = 0;
  if (!expect(data, size, h, body, kAttrRqst, why)) return false;
  Reader r(data, size, body);
  if (!r.str(m.pr_list) || !r.str(m.url) || !r.str(m.scopes) || !r.str(m.tags) || !r.str(m.spi))
    return fail(why, "truncated attribute request");
  return true;
}

bool parse_srv_rply(const std::uint8_t* data, std::size_t size, Header& h, SrvRply& m,
                    std::string* why) {
  std::size_t body = 0;
  if (!expect(data, size, h, body, kSrvRply, why)) return false;
  Reader r(data, size, body);
  std::uint16_t count = 0;
  if (!r.u16(m.error)) return fail(why, "truncated service reply");
  m.urls.clear();
  // An error reply may stop after its code.
  if (m.error != kErrNone && r.at_end()) return true;
  if (!r.u16(count)) return fail(why, "truncated service reply");
  const bool overflow = (h.flags & kFlagOverflow) != 0;
  for (unsigned i = 0; i < count; ++i) {
    if (overflow && r.at_end()) break;
    UrlEntry e;
    std::uint8_t reserved = 0, auths = 0;
    if (!r.u8(reserved) || !r.u16(e.lifetime) || !r.str(e.url) || !r.u8(auths) ||
        !r.auth_blocks(auths)) {
      if (overflow) break;  // the entries before the cut stand
      return fail(why, "truncated URL entry");
    }
    if (e.url.empty()) return fail(why, "empty URL");
    m.urls.push_back(std::move(e));
  }
  return true;
}

bool parse_attr_rply(const std::uint8_t* data, std::size_t size, Header& h, AttrRply& m,
                     std::string* why) {
  std::size_t body = 0;
  if (!expect(data, size, h, body, kAttrRply, why)) return false;
  Reader r(data, size, body);
  if (!r.u16(m.error)) return fail(why, "truncated attribute reply");
  m.attrs.clear();
  if (m.error != kErrNone && r.at_end()) return true;
  std::uint8_t auths = 0;
  if (!r.str(m.attrs)) return fail(why, "truncated attribute list");
  // An overflowed reply may lack its authentication count.
  if (!r.u8(auths)) {
    if (h.flags & kFlagOverflow) return true;
    return fail(why, "truncated attribute reply");
  }
  if (!r.auth_blocks(auths)) return fail(why, "truncated authentication block");
  return true;
}

std::size_t peek_length(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 5 || data[0] != kVersion) return 0;
  return (std::size_t{data[2]} << 16) | (std::size_t{data[3]} << 8) | data[4];
}

bool pr_list_contains(std::string_view pr_list, std::string_view addr) {
  while (!pr_list.empty()) {
    const std::size_t comma = pr_list.find(',');
    const std::string_view item = trim(pr_list.substr(0, comma));
    if (item == addr) return true;
    if (comma == std::string_view::npos) break;
    pr_list.remove_prefix(comma + 1);
  }
  return false;
}

std::string_view url_service_type(std::string_view url) {
  const std::size_t sep = url.find("://");
  return sep == std::string_view::npos ? std::string_view() : url.substr(0, sep);
}

bool service_type_matches(std::string_view requested, std::string_view url) {
  const std::string_view want = strip_service_prefix(trim(requested));
  const std::string_view have = strip_service_prefix(url_service_type(url));
  if (want.empty() || have.empty()) return false;
  if (txt::iequals(want, have)) return true;
  // An abstract type ("a.na") matches its concrete types ("a.na:c").
  return have.size() > want.size() && have[want.size()] == ':' &&
         want.find(':') == std::string_view::npos &&
         txt::iequals(have.substr(0, want.size()), want);
}

}  // namespace orv_slp
