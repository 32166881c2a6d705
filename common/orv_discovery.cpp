// Controller discovery over SLP: the controller's service URL on one local interface,
// its address (the URL from "169.254" on) and its CIM-XML ports from the attributes.
#include "orv_discovery.h"

#include <cstring>
#include <string_view>

#include "bounded_copy.h"
#include "diag_log.h"
#include "orv_links.h"
#include "settings.h"
#include "slp_timing.h"

namespace {

constexpr char kServiceTypeGen1[] = "management-hardware.NUV:orvunit";
constexpr char kServiceTypeGen2[] = "management-hardware.NUV:orvunit2";
constexpr char kLinkLocalPrefix[] = "169.254";

constexpr char kAttrHttpsGen1[] = "cimxml-port-https";
constexpr char kAttrHttpGen1[] = "cimxml-port-http";
constexpr char kAttrHttpsGen2[] = "cimxml-https";
constexpr char kAttrHttpGen2[] = "cimxml-http";

constexpr std::size_t kUrlBufferSize = 100;
using UrlBuffer = char[kUrlBufferSize];

// How a missing text is shown in the log.
const char* shown(const char* s) { return s != nullptr ? s : "(null)"; }

bool result_code_ok(SLPError e) { return e == SLP_OK || e == SLP_LAST_CALL; }

// The first occurrence of `name` in `list`; when `skip_https` is set, an occurrence
// directly followed by "s" belongs to the HTTPS attribute and the search goes on behind
// it. npos when absent.
std::size_t find_name(std::string_view list, std::string_view name, bool skip_https) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = list.find(name, from);
    if (at == std::string_view::npos) return at;
    const std::size_t end = at + name.size();
    if (!skip_https || end >= list.size() || list[end] != 's') return at;
    from = end;
  }
}

// The value of one attribute: after the name, the text between `open` and `close`
// (`close` searched after the name for the first form, after `open` for the second).
// Stored into the field only when both delimiters are found in order and it fits.
template <std::size_t N>
void take_value(std::string_view list, std::string_view name, bool skip_https, char open,
                char close, bool close_after_open, char (&field)[N]) {
  const std::size_t at = find_name(list, name, skip_https);
  if (at == std::string_view::npos) return;
  const std::size_t after = at + name.size();
  const std::size_t o = list.find(open, after);
  if (o == std::string_view::npos) return;
  const std::size_t c = list.find(close, close_after_open ? o + 1 : after);
  if (c == std::string_view::npos || c < o) return;
  const std::string_view value = list.substr(o + 1, c - o - 1);
  if (value.size() + 1 > N) return;
  orv::copy_field(field, value);
}

SLPBoolean attr_callback(const char* attrlist, SLPError errcode, void* cookie, bool second) {
  orv_log("util_attr_callback attrlist %s", shown(attrlist));
  auto* ports = static_cast<port_schema*>(cookie);
  if (attrlist != nullptr && ports != nullptr && result_code_ok(errcode)) {
    const std::string_view list(attrlist);
    if (second) {
      take_value(list, kAttrHttpsGen2, false, ':', ':', true, ports->https_port);
      take_value(list, kAttrHttpGen2, true, ':', ':', true, ports->http_port);
    } else {
      take_value(list, kAttrHttpsGen1, false, '=', ')', false, ports->https_port);
      take_value(list, kAttrHttpGen1, true, '=', ')', false, ports->http_port);
    }
  }
  if (attrlist != nullptr && ports != nullptr)
    orv_log("util_attr_callback  out is %s  ,%s", ports->https_port, ports->http_port);
  return SLP_TRUE;
}

// The process's SLP timing from the settings file.
void apply_slp_timing() {
  const orv::Settings& s = orv::settings();
  const long wait = s.get_long(orv::kSetSlpWaitMs, orv_slp::kDefaultWaitMs, 1, 60000);
  const long max_wait = s.get_long(orv::kSetSlpMaxWaitMs, orv_slp::kDefaultMaxWaitMs, 1, 600000);
  orv_slp::set_timing(static_cast<int>(wait), static_cast<int>(max_wait));
}

// An open SLP handle, closed on every path.
class SlpSession {
 public:
  SlpSession() {
    apply_slp_timing();
    if (SLPOpen("", SLP_FALSE, &handle_) != SLP_OK) handle_ = nullptr;
  }
  ~SlpSession() {
    if (handle_ != nullptr) SLPClose(handle_);
  }
  SlpSession(const SlpSession&) = delete;
  SlpSession& operator=(const SlpSession&) = delete;
  bool open() const { return handle_ != nullptr; }
  SLPHandle get() const { return handle_; }

 private:
  SLPHandle handle_ = nullptr;
};

// Associates the interface, finds the service URL and copies the address (steps shared by
// both discoveries). Returns false on any failure; *is_orvv2 tells which type answered.
bool find_controller(SlpSession& slp, const char* bind_addr, UrlBuffer& url, char* addr,
                     int addr_size, int* is_orvv2) {
  if (SLPAssociateIFList(slp.get(), bind_addr) != SLP_OK) return false;
  SLPError err = SLPFindSrvs(slp.get(), kServiceTypeGen1, "", "", util_slp_srv_callback, url);
  if (url[0] == '\0' || err != SLP_OK) {
    err = SLPFindSrvs(slp.get(), kServiceTypeGen2, "", "", util_slp_srv_callback, url);
    if (url[0] == '\0' || err != SLP_OK) return false;
    *is_orvv2 = 1;
  }
  const char* at = std::strstr(url, kLinkLocalPrefix);
  if (at == nullptr) return false;
  orv::copy_bounded(addr, static_cast<std::size_t>(addr_size), at);
  return true;
}

}  // namespace

extern "C" {

int util_init_slp_discovery(const char* bind_addr, char* addr, int addr_size, char* http_port,
                            int port_size, char* https_port) {
  if (addr == nullptr || addr_size <= 0) return -1;
  UrlBuffer url = {};
  port_schema ports = {};
  int is_orvv2 = 0;
  addr[0] = '\0';

  SlpSession slp;
  if (!slp.open()) return -1;
  if (!find_controller(slp, bind_addr != nullptr ? bind_addr : orv::host_link_addr(), url, addr,
                       addr_size, &is_orvv2))
    return -1;

  const SLPError err = SLPFindAttrs(
      slp.get(), url, "", "", is_orvv2 == 1 ? util_attr_callback_2 : util_attr_callback, &ports);
  if ((ports.http_port[0] == '\0' && ports.https_port[0] == '\0') || err != SLP_OK) return -1;
  const std::size_t size = port_size > 0 ? static_cast<std::size_t>(port_size) : 0;
  if (http_port != nullptr) orv::copy_bounded(http_port, size, orv::field_view(ports.http_port));
  if (https_port != nullptr) orv::copy_bounded(https_port, size, orv::field_view(ports.https_port));
  return 0;
}

int util_orv_addr_slp_discovery(const char* bind_addr, char* addr, int addr_size) {
  if (bind_addr == nullptr || addr == nullptr || addr_size <= 0) return -1;
  UrlBuffer url = {};
  int is_orvv2 = 0;
  SlpSession slp;
  if (!slp.open()) return -1;
  if (!find_controller(slp, bind_addr, url, addr, addr_size, &is_orvv2)) return -1;
  orv_log("slp orv ip is  %s", addr);
  return 0;
}

SLPBoolean util_slp_srv_callback(SLPHandle, const char* srvurl, unsigned short, SLPError errcode,
                                 void* cookie) {
  orv_log("util_slp_srv_callback  %s", shown(srvurl));
  if (srvurl != nullptr && cookie != nullptr && result_code_ok(errcode) &&
      std::strstr(srvurl, kLinkLocalPrefix) != nullptr) {
    UrlBuffer& url = *static_cast<UrlBuffer*>(cookie);
    // A URL that does not fit is not kept (the earlier one stays).
    if (std::strlen(srvurl) < kUrlBufferSize) orv::copy_field(url, srvurl);
  }
  return SLP_TRUE;
}

SLPBoolean util_attr_callback(SLPHandle, const char* attrlist, SLPError errcode, void* cookie) {
  return attr_callback(attrlist, errcode, cookie, false);
}

SLPBoolean util_attr_callback_2(SLPHandle, const char* attrlist, SLPError errcode, void* cookie) {
  return attr_callback(attrlist, errcode, cookie, true);
}

}  // extern "C"
