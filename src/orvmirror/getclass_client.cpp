// The CIM-XML GetClass client: one POST per class over libcurl, with the controller's
// address, port, scheme and login chosen once per process.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "bounded_copy.h"
#include "controller_select.h"
#include "cimxml_codec.h"
#include "mof_conversion.h"
#include "credential.h"
#include "diag_log.h"
#include "host.h"
#include "getclass_client.h"
#include "orv_cimom_connect.h"
#include "orv_discovery.h"
#include "orv_links.h"
#include "settings.h"

namespace orv {
namespace {

constexpr const char kUrlFormat[] = "%s://%s:%s/cimom";
constexpr const char kInitLogFormat[] = "get_name_space: init_connection   %s %s";
constexpr const char kGetClassOp[] = "GetClass";
constexpr long kConnectTimeout = 600;

// The request is the codec's CIM-XML, one element to a line as the controller has always
// been sent it: the declaration and the CIM element are the codec's, the names are
// written through its escaping.
constexpr const char kMessageId[] = "87872";

// Connection settings of the process, chosen by the first init_connection.
char orv_userid[9];
char orv_password[9];
char orv_addr[20];
char orv_port[20];
char orv_schema[20];

bool g_reuse = true;
long g_answer_seconds = kDefaultAnswerSeconds;

// Connections, TLS sessions and name lookups shared by the transfers of the process.
class SharedCache {
 public:
  ~SharedCache() {
    if (share_) curl_share_cleanup(share_);
  }
  CURLSH* get() {
    if (!share_) {
      share_ = curl_share_init();
      if (share_) {
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      }
    }
    return share_;
  }
  void reset() {
    if (share_) curl_share_cleanup(share_);
    share_ = nullptr;
  }

 private:
  CURLSH* share_ = nullptr;
};
SharedCache g_share;

// The GetClass client's selection: what SLP reports becomes part of the request URL, so
// only a plain address and decimal ports that answer a probe are taken.
constexpr SelectionRules kRules = {
    nullptr, false, true, "get_class: discovered address is not an IPv4 address, not used", true};

bool init_buffer(string_data& b, std::size_t size) {
  b.data = static_cast<char*>(std::calloc(size, 1));
  if (!b.data) return false;
  b.len = size;
  b.free = size;
  return true;
}

// The progress rule, and the wait for the answer where the rule does not count: it
// passes every report while nothing is expected and nothing has come (no length known,
// no byte of the body yet), so a controller that takes a request and never answers would
// otherwise hold the transfer, and the worker, for good.
int xferinfo(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
             curl_off_t ulnow) {
  auto* con = static_cast<cclient_connection*>(data);
  if (dltotal == 0 && dlnow == 0) {
    time_t now = host().now();
    if (con->asked == 0 || con->asked > now) con->asked = now;
    if (now - con->asked >= g_answer_seconds) return 1;
  }
  return check_progress(&con->timeout, static_cast<double>(dltotal), static_cast<double>(dlnow),
                        static_cast<double>(ultotal), static_cast<double>(ulnow));
}

// The CIMObject value: "root/cimv2" -> "root%2Fcimv2"; a "/" as the last character is dropped.
std::string cimobject_of(std::string_view ns) {
  if (!ns.empty() && ns.back() == '/') ns.remove_suffix(1);
  return cimxml::cimobject_for_namespace(ns);
}

// Appends text to the body buffer; false when it would not fit.
bool body_append(char (&body)[kRequestBodySize], std::size_t& used, std::string_view text) {
  if (text.size() > kRequestBodySize - 1 - used) return false;
  std::memcpy(body + used, text.data(), text.size());
  used += text.size();
  body[used] = '\0';
  return true;
}

// The GetClass request body; false when it would exceed its 570 characters or a
// namespace segment its 9, or when a name could change the request's form.
bool build_body(const char* ns, const char* cn, char (&body)[kRequestBodySize]) {
  std::size_t used = 0;
  body[0] = '\0';
  if (!is_cim_name(cn)) return false;
  const std::string head = std::string(cimxml::kXmlDecl) + "\n" + cimxml::kCimOpen + "\n" +
                           "<MESSAGE ID=\"" + kMessageId + "\" PROTOCOLVERSION=\"" +
                           cimxml::kProtocolVersion + "\">\n<SIMPLEREQ>\n<IMETHODCALL NAME=\"" +
                           cimxml::xml_escape(kGetClassOp) + "\"><LOCALNAMESPACEPATH>\n";
  if (!body_append(body, used, head)) return false;
  std::string seg;
  std::size_t n = std::strlen(ns);
  for (std::size_t i = 0; i < n; ++i) {
    char c = ns[i];
    if (c != '/') {
      if (!is_cim_name(std::string_view(&c, 1))) return false;
      seg += c;
    }
    if (c == '/' || i + 1 == n) {
      if (seg.size() > kNamespaceSegmentMax) return false;
      if (!body_append(body, used,
                       "<NAMESPACE NAME=\"" + cimxml::xml_escape(seg) + "\"></NAMESPACE>\n"))
        return false;
      seg.clear();
    }
  }
  return body_append(body, used,
                     "</LOCALNAMESPACEPATH>\n"
                     "<IPARAMVALUE NAME=\"LocalOnly\"><VALUE>TRUE</VALUE></IPARAMVALUE>\n"
                     "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"" +
                         cimxml::xml_escape(cn) +
                         "\"/></IPARAMVALUE>\n"
                         "</IMETHODCALL>\n"
                         "</SIMPLEREQ>\n"
                         "</MESSAGE>\n"
                         "</CIM>\n");
}

}  // namespace

void reset_getclass_selection() {
  explicit_bzero(orv_password, sizeof orv_password);
  orv_userid[0] = orv_addr[0] = orv_port[0] = orv_schema[0] = '\0';
  g_share.reset();
}

bool getclass_selection_pending() { return orv_addr[0] == '\0'; }

bool getclass_connection_reuse() { return g_reuse; }

void set_getclass_connection_reuse(bool reuse) {
  g_reuse = reuse;
  if (!reuse) g_share.reset();
}

}  // namespace orv

using namespace orv;

int init_connection(const char* ip, const char* ipmi_dev_path, cclient_connection* con) {
  curl_global_init(CURL_GLOBAL_NOTHING);
  con->handle = curl_easy_init();
  if (!con->handle) return -1;
  if (orv_addr[0] == '\0') {
    select_controller(kRules, ip, orv_link_addr(), ipmi_dev_path,
                      {orv_userid, orv_password, orv_addr, orv_port, orv_schema});
    // Nothing chosen: the login is not needed again (every request of the run fails).
    if (orv_schema[0] == '\0') explicit_bzero(orv_password, sizeof orv_password);
    g_answer_seconds =
        settings().get_long(kSetMirrorAnswerSeconds, kDefaultAnswerSeconds, 1, 86400);
  }
  orv_log(kInitLogFormat, orv_port, orv_schema);
  copy_field(con->schema, orv_schema);
  if (!init_buffer(con->response, kResponseInitial)) return -1;
  return 0;
}

int gen_request(cclient_connection* con, const char* op, const char* ns) {
  CURL* h = con->handle;
  if (!h) return -1;
  // Operation and namespace become header lines: no control characters.
  for (const char* s : {op, ns}) {
    for (const char* c = s; *c; ++c) {
      if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return -1;
    }
  }
  // With a trust anchor the login goes over verified HTTPS only.
  const bool anchored = controller_trust_anchor_set();
  if (anchored && std::strcmp(con->schema, "https") != 0) return -1;
  char url[kUrlMax + 1];
  int n = std::snprintf(url, sizeof url, kUrlFormat, con->schema, orv_addr, orv_port);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof url) return -1;
  char login[kLoginMax + 1];
  n = std::snprintf(login, sizeof login, "%s:%s", orv_userid, orv_password);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof login) {
    explicit_bzero(login, sizeof login);
    return -1;
  }

  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, anchored ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(h, CURLOPT_USERPWD, login);
  explicit_bzero(login, sizeof login);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // The controller's certificate is checked against the configured CA only (not the
  // system's store), and its name against the address we connect to.
  std::string ca = settings().get_or(kSetOrvCaFile, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  if (g_reuse) {
    if (CURLSH* share = g_share.get()) curl_easy_setopt(h, CURLOPT_SHARE, share);
  } else {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }

  std::free(con->status.data);
  if (!init_buffer(con->status, kStatusInitial)) return -1;

  con->timeout = timeout_control{};
  con->asked = 0;
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferinfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, con);

  curl_slist_free_all(con->headers);
  con->headers = nullptr;
  // "Accept:" and "Expect:" without a value keep libcurl from sending its own.
  const std::string lines[] = {cimxml::kHdrContentType,
                               "Accept:",
                               "Expect:",
                               cimxml::kHdrProtocol,
                               cimxml::kHdrOperation,
                               std::string(cimxml::kHdrMethod) + op,
                               std::string(cimxml::kHdrObject) + cimobject_of(ns)};
  for (const std::string& line : lines) {
    curl_slist* l = curl_slist_append(con->headers, line.c_str());
    if (!l) return -1;
    con->headers = l;
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, con->headers);

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_response);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &con->response);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_response);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &con->status);
  return 0;
}

int add_payload(cclient_connection* con, const char* payload, long len) {
  if (!con->handle) return -1;
  curl_easy_setopt(con->handle, CURLOPT_POSTFIELDS, payload);
  curl_easy_setopt(con->handle, CURLOPT_POSTFIELDSIZE, len);
  return 0;
}

int get_response(cclient_connection* con) {
  CURLcode res = curl_easy_perform(con->handle);
  if (res == CURLE_ABORTED_BY_CALLBACK) res = CURLE_OPERATION_TIMEDOUT;
  return static_cast<int>(res);
}

void free_con(cclient_connection* con) {
  if (con->handle) curl_easy_cleanup(con->handle);
  curl_slist_free_all(con->headers);
  std::free(con->response.data);
  std::free(con->status.data);
  *con = cclient_connection{};
}

bool orv::prepare_get_class(const char* ip, const char* ipmi_dev_path, const char* ns,
                            const char* cn, cclient_connection* con,
                            char (&body)[kRequestBodySize]) {
  if (init_connection(ip, ipmi_dev_path, con) != 0 || gen_request(con, kGetClassOp, ns) != 0)
    return false;
  if (!build_body(ns, cn, body)) {
    orv_log("get_class: request for %.60s in %.60s does not fit, skipped", cn, ns);
    return false;
  }
  // The terminating zero byte is sent as the body's last byte.
  add_payload(con, body, static_cast<long>(std::strlen(body) + 1));
  return true;
}

char* orv::finish_get_class(cclient_connection* con, int result) {
  char* text = nullptr;
  if (result == 0) {
    text = con->response.data;
    con->response = string_data{};
  }
  free_con(con);
  return text;
}

char* get_class(const char* ip, const char* ipmi_dev_path, const char* ns, const char* cn) {
  cclient_connection con{};
  char body[kRequestBodySize];
  if (!prepare_get_class(ip, ipmi_dev_path, ns, cn, &con, body)) return finish_get_class(&con, -1);
  return finish_get_class(&con, get_response(&con));
}

int check_progress(void* data, double total, double actual, double, double) {
  auto* t = static_cast<timeout_control*>(data);
  if (total == actual) return 0;
  if (t->fixups > 10) return 1;
  time_t now = host().now();
  if (t->time_start == 0 || t->time_last > now || now - t->time_last > 30) {
    ++t->fixups;
    t->time_start = now;
    t->time_last = now;
    return 0;
  }
  if (now - t->time_start > 599) return 1;
  t->time_last = now;
  return 0;
}

std::size_t write_response(void* ptr, std::size_t size, std::size_t nmemb, void* stream) {
  auto* s = static_cast<string_data*>(stream);
  if (nmemb != 0 && size > static_cast<std::size_t>(-1) / 2 / nmemb) return 0;
  std::size_t n = size * nmemb;
  if (n + 1 > s->free) {
    std::size_t step = kResponseInitial;
    while (s->free + step < n + 1) step *= 2;
    char* grown = static_cast<char*>(std::realloc(s->data, s->len + step));
    if (!grown) return 0;  // libcurl ends the transfer with a write error
    s->data = grown;
    s->len += step;
    s->free += step;
  }
  std::memcpy(s->data + (s->len - s->free), ptr, n);
  s->free -= n;
  s->data[s->len - s->free] = '\0';
  return n;
}
