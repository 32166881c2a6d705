#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "slp_wire.h"

using namespace orv_slp;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put_len(Bytes& b, std::size_t n) {
  b[2] = static_cast<std::uint8_t>(n >> 16);
  b[3] = static_cast<std::uint8_t>(n >> 8);
  b[4] = static_cast<std::uint8_t>(n);
}

SrvRply two_urls() {
  SrvRply r;
  r.urls.push_back({65535, "service:management-hardware.NUV:orvunit://169.254.95.118"});
  r.urls.push_back({300, "service:management-hardware.NUV:orvunit://10.1.2.3"});
  return r;
}

TEST(SlpWire, HeaderLayoutIsVersionFunctionLengthFlagsXidLanguage) {
  SrvRqst rq;
  rq.service_type = "management-hardware.NUV:orvunit";
  rq.scopes = "DEFAULT";
  const Bytes b = encode_srv_rqst(0xBEEF, kFlagMulticast, "en", rq);
  ASSERT_GE(b.size(), 16u);
  EXPECT_EQ(b[0], 2);         // version
  EXPECT_EQ(b[1], kSrvRqst);  // function id
  EXPECT_EQ((b[2] << 16) | (b[3] << 8) | b[4], static_cast<int>(b.size()));
  EXPECT_EQ(b[5], 0x20);  // R flag
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(b[7] | b[8] | b[9], 0);  // no extension
  EXPECT_EQ((b[10] << 8) | b[11], 0xBEEF);
  EXPECT_EQ((b[12] << 8) | b[13], 2);
  EXPECT_EQ(std::string(b.begin() + 14, b.begin() + 16), "en");
  // Body: empty PR list, then the service type with its length.
  EXPECT_EQ((b[16] << 8) | b[17], 0);
  EXPECT_EQ((b[18] << 8) | b[19], static_cast<int>(rq.service_type.size()));
}

TEST(SlpWire, EveryMessageRoundTrips) {
  SrvRqst sq{"169.254.95.118,169.254.96.118", "management-hardware.NUV:orvunit2", "DEFAULT",
             "(a=b)", ""};
  Header h;
  SrvRqst sq2;
  Bytes b = encode_srv_rqst(7, kFlagMulticast, "de", sq);
  ASSERT_TRUE(parse_srv_rqst(b.data(), b.size(), h, sq2));
  EXPECT_EQ(h.xid, 7);
  EXPECT_EQ(h.lang, "de");
  EXPECT_EQ(h.flags, kFlagMulticast);
  EXPECT_EQ(sq2.pr_list, sq.pr_list);
  EXPECT_EQ(sq2.service_type, sq.service_type);
  EXPECT_EQ(sq2.predicate, sq.predicate);

  AttrRqst aq{"", "service:management-hardware.NUV:orvunit://169.254.95.118", "DEFAULT", "", ""};
  AttrRqst aq2;
  b = encode_attr_rqst(8, 0, "en", aq);
  ASSERT_TRUE(parse_attr_rqst(b.data(), b.size(), h, aq2));
  EXPECT_EQ(aq2.url, aq.url);
  EXPECT_EQ(aq2.scopes, "DEFAULT");

  SrvRply sr2;
  b = encode_srv_rply(9, 0, "en", two_urls());
  ASSERT_TRUE(parse_srv_rply(b.data(), b.size(), h, sr2));
  ASSERT_EQ(sr2.urls.size(), 2u);
  EXPECT_EQ(sr2.urls[0].lifetime, 65535);
  EXPECT_EQ(sr2.urls[1].url, "service:management-hardware.NUV:orvunit://10.1.2.3");

  AttrRply ar{0, "(cimxml-port-https=5989),(cimxml-port-http=5988)"};
  AttrRply ar2;
  b = encode_attr_rply(10, 0, "en", ar);
  ASSERT_TRUE(parse_attr_rply(b.data(), b.size(), h, ar2));
  EXPECT_EQ(ar2.attrs, ar.attrs);
}

// Each case breaks a good Service Reply in one way; the parser must refuse it.
TEST(SlpWire, BrokenRepliesAreRefused) {
  const Bytes good = encode_srv_rply(1, 0, "en", two_urls());
  const std::size_t url_len_at = 14 + 2 + 2 + 2 + 3;  // header, error, count, entry head
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
  };
  const std::vector<Case> cases = {
      {"version 1", [](Bytes& b) { b[0] = 1; }},
      {"length too long", [](Bytes& b) { put_len(b, b.size() + 1); }},
      {"length too short", [](Bytes& b) { put_len(b, b.size() - 1); }},
      {"datagram cut", [](Bytes& b) { b.resize(b.size() - 5); }},
      {"cut with length fixed up",
       [](Bytes& b) {
         b.resize(b.size() - 5);
         put_len(b, b.size());
       }},
      {"language tag past the end", [](Bytes& b) { put_u16(b, 12, 0xFFFF); }},
      {"URL length past the end", [=](Bytes& b) { put_u16(b, url_len_at, 0xFFFF); }},
      {"NUL inside the URL", [=](Bytes& b) { b[url_len_at + 5] = 0; }},
      {"wrong function", [](Bytes& b) { b[1] = kAttrRply; }},
      {"more entries than present", [](Bytes& b) { put_u16(b, 18, 3); }},
      {"auth block past the end",
       [](Bytes& b) {
         b.back() = 1;  // one auth block announced on the last entry, none present
       }},
      {"extension offset outside", [](Bytes& b) { b[9] = 0xF0; }},
      {"empty", [](Bytes& b) { b.clear(); }},
      {"header only", [](Bytes& b) { b.resize(13); }},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.mutate(b);
    Header h;
    SrvRply r;
    std::string why;
    EXPECT_FALSE(parse_srv_rply(b.data(), b.size(), h, r, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(SlpWire, BrokenAttributeRepliesAreRefused) {
  const Bytes good = encode_attr_rply(1, 0, "en", AttrRply{0, "(cimxml-https=tcp:5989:tls)"});
  const std::size_t list_len_at = 14 + 2 + 2;
  for (auto mutate :
       std::vector<std::function<void(Bytes&)>>{[=](Bytes& b) { put_u16(b, list_len_at, 0x7FFF); },
                                                [=](Bytes& b) { b[list_len_at + 4] = 0; },
                                                [](Bytes& b) {
                                                  b.pop_back();
                                                  put_len(b, b.size());
                                                },  // no auth count
                                                [](Bytes& b) { b[1] = kSrvRply; }}) {
    Bytes b = good;
    mutate(b);
    Header h;
    AttrRply r;
    EXPECT_FALSE(parse_attr_rply(b.data(), b.size(), h, r));
  }
}

TEST(SlpWire, OverflowKeepsTheEntriesThatFitAndFlagsTheCut) {
  SrvRply big;
  for (int i = 0; i < 40; ++i)
    big.urls.push_back({65535, "service:management-hardware.NUV:orvunit://169.254.95." +
                                   std::to_string(100 + i) + "/" + std::string(40, 'x')});
  const Bytes b = encode_srv_rply(3, 0, "en", big, kMaxDatagram);
  ASSERT_LE(b.size(), kMaxDatagram);
  Header h;
  SrvRply r;
  ASSERT_TRUE(parse_srv_rply(b.data(), b.size(), h, r));
  EXPECT_TRUE(h.flags & kFlagOverflow);
  EXPECT_GT(r.urls.size(), 5u);
  EXPECT_LT(r.urls.size(), big.urls.size());
  EXPECT_EQ(r.urls[0].url, big.urls[0].url);

  // An overflowed datagram that still claims every entry and ends inside one gives the
  // complete entries before the cut.
  const std::size_t fitted = r.urls.size();
  Bytes claimed = b;
  put_u16(claimed, 18, 40);
  claimed.resize(claimed.size() - 7);
  put_len(claimed, claimed.size());
  ASSERT_TRUE(parse_srv_rply(claimed.data(), claimed.size(), h, r));
  EXPECT_EQ(r.urls.size(), fitted - 1);
  // Without the flag the same bytes are refused.
  claimed[5] = 0;
  EXPECT_FALSE(parse_srv_rply(claimed.data(), claimed.size(), h, r));

  const Bytes a = encode_attr_rply(4, 0, "en", AttrRply{0, std::string(2000, 'a')}, kMaxDatagram);
  AttrRply ar;
  ASSERT_TRUE(parse_attr_rply(a.data(), a.size(), h, ar));
  EXPECT_TRUE(h.flags & kFlagOverflow);
  EXPECT_TRUE(ar.attrs.empty());
}

TEST(SlpWire, ErrorReplyMayStopAfterItsCode) {
  SrvRply e;
  e.error = kErrScopeNotSupported;
  Bytes b = encode_srv_rply(5, 0, "en", e);
  b.resize(b.size() - 2);  // drop the URL count
  put_len(b, b.size());
  Header h;
  SrvRply r;
  ASSERT_TRUE(parse_srv_rply(b.data(), b.size(), h, r));
  EXPECT_EQ(r.error, kErrScopeNotSupported);
  EXPECT_TRUE(r.urls.empty());
}

TEST(SlpWire, PreviousResponderListAndServiceTypes) {
  EXPECT_TRUE(pr_list_contains("169.254.95.118", "169.254.95.118"));
  EXPECT_TRUE(pr_list_contains("10.0.0.1, 169.254.95.118", "169.254.95.118"));
  EXPECT_FALSE(pr_list_contains("169.254.95.1180", "169.254.95.118"));
  EXPECT_FALSE(pr_list_contains("", "169.254.95.118"));

  const char* gen1 = "service:management-hardware.NUV:orvunit://169.254.95.118";
  const char* gen2 = "service:management-hardware.NUV:orvunit2://169.254.95.118";
  struct {
    const char* type;
    const char* url;
    bool match;
  } cases[] = {
      {"management-hardware.NUV:orvunit", gen1, true},
      {"service:management-hardware.NUV:orvunit", gen1, true},
      {"MANAGEMENT-hardware.nuv:ORVUNIT", gen1, true},
      {"management-hardware.NUV:orvunit", gen2, false},
      {"management-hardware.NUV:orvunit2", gen1, false},
      {"management-hardware.NUV", gen2, true},  // abstract type
      {"management-hardware", gen1, false},
      {"", gen1, false},
      {"management-hardware.NUV:orvunit", "no-scheme", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service_type_matches(c.type, c.url), c.match) << c.type << " / " << c.url;
}

}  // namespace
