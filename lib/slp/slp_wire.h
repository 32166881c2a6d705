// SLPv2 wire codec (RFC 2608): the common header and the Service Request / Reply and
// Attribute Request / Reply messages. Shared by the user agent and the lab's service
// agent. Every parser checks every bound and never reads past the given bytes; a message
// that does not parse is reported as such and must be dropped by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv_slp {

inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::uint16_t kPort = 427;
inline constexpr char kMulticastGroup[] = "239.255.255.253";
// Largest datagram sent (RFC 2608 CONFIG_MTU); a larger reply is cut and flagged.
inline constexpr std::size_t kMaxDatagram = 1400;
// Largest message accepted over TCP.
inline constexpr std::size_t kMaxStreamMessage = 1 << 20;
inline constexpr char kDefaultScope[] = "DEFAULT";
inline constexpr char kDefaultLang[] = "en";

enum Function : std::uint8_t {
  kSrvRqst = 1,
  kSrvRply = 2,
  kAttrRqst = 6,
  kAttrRply = 7,
};

enum Flags : std::uint8_t {
  kFlagOverflow = 0x80,
  kFlagFresh = 0x40,
  kFlagMulticast = 0x20,
};

// Protocol error codes of replies.
enum WireError : std::uint16_t {
  kErrNone = 0,
  kErrLanguageNotSupported = 1,
  kErrParse = 2,
  kErrScopeNotSupported = 4,
  kErrInternal = 10,
  kErrMsgNotSupported = 14,
};

// Fixed part of the header before the language tag.
inline constexpr std::size_t kHeaderFixed = 14;

struct Header {
  std::uint8_t function = 0;
  std::uint8_t flags = 0;  // the high byte of the flags field (O, F, R)
  std::uint32_t length = 0;
  std::uint32_t ext_offset = 0;
  std::uint16_t xid = 0;
  std::string lang;
};

struct SrvRqst {
  std::string pr_list;
  std::string service_type;
  std::string scopes;
  std::string predicate;
  std::string spi;
};

struct AttrRqst {
  std::string pr_list;
  std::string url;
  std::string scopes;
  std::string tags;
  std::string spi;
};

struct UrlEntry {
  std::uint16_t lifetime = 0;
  std::string url;
};

struct SrvRply {
  std::uint16_t error = 0;
  std::vector<UrlEntry> urls;
};

struct AttrRply {
  std::uint16_t error = 0;
  std::string attrs;
};

// Encoders. They return an empty vector when a field does not fit its length field.
// For replies, max_size > 0 bounds the message: a Service Reply keeps the URL entries
// that fit and sets the overflow flag when some were left out; an Attribute Reply whose
// list does not fit is sent with an empty list and the overflow flag.
std::vector<std::uint8_t> encode_srv_rqst(std::uint16_t xid, std::uint8_t flags,
                                          std::string_view lang, const SrvRqst& m);
std::vector<std::uint8_t> encode_attr_rqst(std::uint16_t xid, std::uint8_t flags,
                                           std::string_view lang, const AttrRqst& m);
std::vector<std::uint8_t> encode_srv_rply(std::uint16_t xid, std::uint8_t flags,
                                          std::string_view lang, const SrvRply& m,
                                          std::size_t max_size = 0);
std::vector<std::uint8_t> encode_attr_rply(std::uint16_t xid, std::uint8_t flags,
                                           std::string_view lang, const AttrRply& m,
                                           std::size_t max_size = 0);

// Parsers. `data`/`size` is one whole datagram (or TCP message). The header's length
// must equal size, the version must be 2, the function the expected one, and every
// string must lie inside the message and hold no NUL byte. On failure *why (if given)
// says what was wrong. A Service Reply with the overflow flag may end early: the
// complete URL entries before the cut are returned.
bool parse_header(const std::uint8_t* data, std::size_t size, Header& h, std::size_t& body,
                  std::string* why = nullptr);
bool parse_srv_rqst(const std::uint8_t* data, std::size_t size, Header& h, SrvRqst& m,
                    std::string* why = nullptr);
bool parse_attr_rqst(const std::uint8_t* data, std::size_t size, Header& h, AttrRqst& m,
                     std::string* why = nullptr);
bool parse_srv_rply(const std::uint8_t* data, std::size_t size, Header& h, SrvRply& m,
                    std::string* why = nullptr);
bool parse_attr_rply(const std::uint8_t* data, std::size_t size, Header& h, AttrRply& m,
                     std::string* why = nullptr);

// The length of a whole message from its first five bytes (0 when they are not the start
// of an SLPv2 message); for reading a message from a stream.
std::size_t peek_length(const std::uint8_t* data, std::size_t size);

// Whether `addr` is one of the comma-separated entries of a previous-responder list.
bool pr_list_contains(std::string_view pr_list, std::string_view addr);

// Compares a requested service type with a service URL's type: "service:" prefixes are
// optional on both sides, case is ignored, and an abstract type matches its concrete
// types ("service:printer" matches "service:printer:lpr://...").
bool service_type_matches(std::string_view requested, std::string_view url);

// The service type of a service URL (the text before "://"), or "" if it has none.
std::string_view url_service_type(std::string_view url);

}  // namespace orv_slp
