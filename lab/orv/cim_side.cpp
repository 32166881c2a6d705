// The virtual controller's CIM-XML service.
//
// Scenario:
//   [cim]
//   listen = 0.0.0.0            address of both listeners
//   https = 1                   HTTPS listener on https_port (default 5989)
//   http = 1                    HTTP listener on http_port (default 5988)
//   cert = PATH, key = PATH     the server certificate (default /etc/cim/nuv/lab-tls/server.*)
//   classes_dir = DIR           GetClass answers, one file per class (default $ORV_CIM_CLASSES)
//   compact = 0                 serve the files of DIR/<ns dir>/compact instead
//   node = 0                    whose IPMI account (orv_account.h: the user it hands out,
//                               the password derived from it) is the one login accepted
//   request_log = PATH          one line per request: "scheme user method ns class"
//   fault = none | wrong-login | http-error | cim-error | truncate | stall | drop | silent |
//           stall_inflight | crash_window
//                               (drop: the connection is closed without an answer; silent:
//                               the answer never starts, the connection is held for
//                               stall_ms and closed; stall_inflight: a class provider that
//                               crashes on fault_class: that request gets the CIM error of
//                               cim-error at once, and every request in flight at that
//                               moment hangs for stall_ms and then gets the same error)
//   stall_after_ms = 0          stall_inflight: requests arriving this long after the crash
//                               hang and fail the same way (a CIMOM still recovering)
//                               crash_window: a class provider that is down for a while and
//                               then serves again; the faulty requests inside the window
//                               fail (crash_reply), those before and after it are answered:
//   crash_after = 0             the window opens at the faulty request after this many
//   crash_requests = 0          it closes after failing this many (0: no limit by count)
//   crash_ms = 0                it closes this long after it opened (0: no limit by time)
//   crash_reply = cim-error     how a request fails in it: cim-error (fault_code and
//                               fault_description, by default "CIM_ERR_FAILED: the class
//                               provider ended unexpectedly") or drop
//   crash_hang_ms = 0           each request failed in the window hangs this long first
//   fault_method = NAME         only that operation is faulty (default: every one)
//   fault_class = NAME          only requests naming that class are faulty
//   fault_status = 500          HTTP status of http-error
//   fault_code = 1, fault_description = TEXT   the CIM error of cim-error
//   stall_ms = 30000            how long a stalled (or silent, or crash-hung) answer holds
//                               the connection
//   writer = whole | chunked    how answers go out: whole, or the way a common CIMOM
//                               writes them (16 KiB chunks, the last chunk and the
//                               trailer as separate small writes, Nagle on)
//   requests_per_connection = N a connection is closed after N requests (default: no
//                               limit; 10 with writer = chunked)
//   handshake_log = PATH        one line per TLS handshake: "full" or "resumed"
//   inflight_log = PATH         one line per request: how many requests the listener has
//                               read and not yet begun to answer, this one included
//   answer_delay_ms = 0         how long each answer takes to be made
//   link_delay_ms = 0           a link this long one way: each answer goes out a round trip
//                               after it was made, a new connection's handshake begins a
//                               round trip after it was accepted (no CPU used meanwhile)
//   http_processes = 0          at most N connections served at once, as a CIMOM with N HTTP
//                               worker processes (0: no limit); a further connection is not
//                               accepted (it waits in the listen backlog) until one closes.
//                               Counted for each listener (https, http) on its own.
//   keepalive_ms = 10000        an idle kept-alive connection is closed after this long; it
//                               holds its process until then
//   connection_log = PATH       one line per connection accepted or closed: "MS open N" or
//                               "MS close N", MS the system's monotonic clock in
//                               milliseconds, N the connections it then serves
//   auto_namespaces = 1         CIM_Namespace instances in root/interop for every
//                               namespace, unless the scenario gives its own
//   [cim.namespace]             repeated; without any: root/cimv2 (cimv2), root/interop (interop)
//   name = root/cimv2
//   classes = cimv2             subdirectory of classes_dir
//   [cim.instance]              repeated
//   namespace = root/cimv2
//   class = CIM_SoftwareIdentity
//   keys = InstanceID           properties that make the instance's path (comma list)
//   NAME = TYPE:VALUE           a property: string:ORV, uint16[]:2|6, boolean:TRUE,
//                               reference:root/cimv2:CIM_Foo.Name="x",Id=3, or TYPE
//                               alone for a null value
//   [firmware]                  the update service and its job (firmware_job.h)
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cim_side_http.h"
#include "cimxml_codec.h"
#include "firmware_job.h"
#include "orv_account.h"
#include "side.h"
#include "text.h"

namespace orvsim {
namespace {

using cimxml::Type;
using cimxml::Value;

constexpr const char kDefaultCert[] = "/etc/cim/nuv/lab-tls/server.pem";
constexpr const char kDefaultKey[] = "/etc/cim/nuv/lab-tls/server.key";
constexpr const char kFixtureMessageId[] = "MESSAGE ID=\"87872\"";

enum CimError {
  kErrFailed = 1,
  kErrInvalidNamespace = 3,
  kErrInvalidParameter = 4,
  kErrInvalidClass = 5,
  kErrNotFound = 6,
  kErrNotSupported = 7,
};

std::string lower(std::string_view s) { return txt::to_lower(s); }

std::string read_file(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ClassFile {
  std::string name;
  std::string superclass;
  std::string text;  // the whole GetClass answer
};

struct Namespace {
  std::string name;
  std::map<std::string, ClassFile> classes;  // by lower-case name
  std::vector<cimxml::NamedInstance> instances;

  // True when cls is base or derives from it (by the namespace's classes).
  bool derives(const std::string& cls, const std::string& base) const {
    std::string c = lower(cls);
    const std::string b = lower(base);
    for (int guard = 0; guard < 64; ++guard) {
      if (c == b) return true;
      auto it = classes.find(c);
      if (it == classes.end() || it->second.superclass.empty()) return false;
      c = lower(it->second.superclass);
    }
    return false;
  }
};

// "ns:Class.Key=\"v\",Other=5" (or without namespace / keys).
bool parse_path_text(std::string_view s, cimxml::ObjectPath& p, std::string* error) {
  std::size_t dot = s.find('.');
  std::string_view head = s.substr(0, dot);
  std::size_t colon = head.rfind(':');
  if (colon != std::string_view::npos) {
    p.ns = std::string(head.substr(0, colon));
    head.remove_prefix(colon + 1);
  }
  p.classname = std::string(head);
  if (p.classname.empty()) {
    *error = "reference without a class name";
    return false;
  }
  if (dot == std::string_view::npos) return true;
  std::string_view rest = s.substr(dot + 1);
  while (!rest.empty()) {
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      *error = "bad key binding in reference";
      return false;
    }
    cimxml::KeyBinding kb;
    kb.name = std::string(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    if (!rest.empty() && rest[0] == '"') {
      std::string v;
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        v += rest[i];
      }
      if (i >= rest.size()) {
        *error = "unterminated quoted key value";
        return false;
      }
      kb.value = Value::scalar(Type::String, v);
      rest.remove_prefix(i + 1);
    } else {
      std::size_t comma = rest.find(',');
      std::string v(rest.substr(0, comma));
      std::string lv = lower(v);
      if (lv == "true" || lv == "false")
        kb.value = Value::scalar(Type::Boolean, v);
      else
        kb.value = Value::scalar(!v.empty() && v[0] == '-' ? Type::Sint64 : Type::Uint64, v);
      if (!cimxml::valid_literal(kb.value.type, v)) {
        *error = "bad key value " + v;
        return false;
      }
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma);
    }
    p.keys.push_back(std::move(kb));
    if (!rest.empty()) {
      if (rest[0] != ',') {
        *error = "expected , between key bindings";
        return false;
      }
      rest.remove_prefix(1);
    }
  }
  return true;
}

// "TYPE:VALUE", "TYPE[]:a|b", "TYPE" (null).
bool parse_property(const std::string& def, Value& v, std::string* error) {
  std::size_t colon = def.find(':');
  std::string tname = def.substr(0, colon);
  bool array = false;
  if (tname.size() > 2 && tname.compare(tname.size() - 2, 2, "[]") == 0) {
    array = true;
    tname.resize(tname.size() - 2);
  }
  Type t;
  if (!cimxml::type_from_name(tname, t)) {
    *error = "unknown type " + tname;
    return false;
  }
  if (colon == std::string::npos) {
    v = Value::null_of(t, array);
    return true;
  }
  std::string text = def.substr(colon + 1);
  if (t == Type::Reference) {
    cimxml::ObjectPath p;
    if (array || !parse_path_text(text, p, error)) {
      if (array) *error = "reference arrays are not supported";
      return false;
    }
    v = Value::reference(std::move(p));
    return true;
  }
  std::vector<std::string> parts;
  if (array) {
    std::size_t start = 0;
    while (true) {
      std::size_t bar = text.find('|', start);
      parts.push_back(text.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (text.empty()) parts.clear();
  } else {
    parts.push_back(text);
  }
  for (const std::string& p : parts) {
    if (!cimxml::valid_literal(t, p)) {
      *error = "\"" + p + "\" is not a valid " + tname;
      return false;
    }
  }
  v = array ? Value::array(t, parts) : Value::scalar(t, parts[0]);
  return true;
}

class CimSide : public Side {
 public:
  bool start(const Scenario& sc) override {
    const Section* cim = sc.first("cim");
    if (!cim) return true;  // idle
    std::string error;
    if (!configure(sc, *cim, &error)) {
      std::fprintf(stderr, "orvsim cim: %s\n", error.c_str());
      return false;
    }
    const std::string listen = cim->get_or("listen", "0.0.0.0");
    const long stall_ms = cim->get_long("stall_ms", 30000);
    http::Writer writer;
    const std::string style = cim->get_or("writer", "whole");
    if (style != "whole" && style != "chunked") {
      std::fprintf(stderr, "orvsim cim: writer = %s: whole or chunked\n", style.c_str());
      return false;
    }
    writer.chunked_pieces = style == "chunked";
    writer.requests_per_connection =
        static_cast<int>(cim->get_long("requests_per_connection", writer.chunked_pieces ? 10 : 0));
    writer.handshake_log = cim->get_or("handshake_log", "");
    writer.inflight_log = cim->get_or("inflight_log", "");
    http::Workers workers;
    workers.processes = static_cast<int>(cim->get_long("http_processes", 0));
    workers.keepalive_ms = cim->get_long("keepalive_ms", 0);
    workers.link_delay_ms = cim->get_long("link_delay_ms", 0);
    workers.connection_log = cim->get_or("connection_log", "");
    if (workers.processes < 0 || workers.keepalive_ms < 0 || workers.link_delay_ms < 0) {
      std::fprintf(stderr,
                   "orvsim cim: http_processes, keepalive_ms and link_delay_ms: 0 or more\n");
      return false;
    }
    if (cim->get_bool("https", true)) {
      auto ctx = http::make_tls_context(cim->get_or("cert", kDefaultCert),
                                        cim->get_or("key", kDefaultKey), &error);
      auto server = std::make_unique<http::Server>();
      server->set_writer(writer);
      server->set_workers(workers);
      if (!ctx ||
          !server->start(
              listen, static_cast<int>(cim->get_long("https_port", 5989)), ctx,
              [this](const http::Request& r) { return handle(r, "https"); }, stall_ms, &error)) {
        std::fprintf(stderr, "orvsim cim: %s\n", error.c_str());
        return false;
      }
      servers_.push_back(std::move(server));
    }
    if (cim->get_bool("http", true)) {
      auto server = std::make_unique<http::Server>();
      server->set_writer(writer);
      server->set_workers(workers);
      if (!server->start(
              listen, static_cast<int>(cim->get_long("http_port", 5988)), nullptr,
              [this](const http::Request& r) { return handle(r, "http"); }, stall_ms, &error)) {
        std::fprintf(stderr, "orvsim cim: %s\n", error.c_str());
        stop();
        return false;
      }
      servers_.push_back(std::move(server));
    }
    return true;
  }

  void stop() override {
    for (auto& s : servers_) s->stop();
    servers_.clear();
  }

 private:
  bool configure(const Scenario& sc, const Section& cim, std::string* error) {
    Account acct = account_for_node(sc, static_cast<int>(cim.get_long("node", 0)));
    if (!acct.ok) {
      *error = "no login account: " + acct.error;
      return false;
    }
    user_ = acct.user;
    password_ = acct.password;
    request_log_ = cim.get_or("request_log", "");
    fault_ = cim.get_or("fault", "none");
    static const char* const kFaults[] = {
        "none",  "wrong-login", "http-error", "cim-error",      "truncate",
        "stall", "drop",        "silent",     "stall_inflight", "crash_window"};
    if (std::find_if(std::begin(kFaults), std::end(kFaults),
                     [&](const char* f) { return fault_ == f; }) == std::end(kFaults)) {
      *error = "unknown fault " + fault_;
      return false;
    }
    fault_method_ = cim.get_or("fault_method", "");
    fault_class_ = cim.get_or("fault_class", "");
    answer_delay_ms_ = cim.get_long("answer_delay_ms", 0);
    stall_ms_ = cim.get_long("stall_ms", 30000);
    stall_after_ms_ = cim.get_long("stall_after_ms", 0);
    fault_status_ = static_cast<int>(cim.get_long("fault_status", 500));
    fault_code_ = static_cast<int>(cim.get_long("fault_code", kErrFailed));
    fault_description_ = cim.get_or("fault_description",
                                    fault_ == "crash_window"
                                        ? "CIM_ERR_FAILED: the class provider ended unexpectedly"
                                        : "CIM_ERR_FAILED: the controller is busy");
    window_.after = cim.get_long("crash_after", 0);
    window_.requests = cim.get_long("crash_requests", 0);
    window_.ms = cim.get_long("crash_ms", 0);
    window_.hang_ms = cim.get_long("crash_hang_ms", 0);
    const std::string reply = cim.get_or("crash_reply", "cim-error");
    if (reply != "cim-error" && reply != "drop") {
      *error = "crash_reply = " + reply + ": cim-error or drop";
      return false;
    }
    window_.drop = reply == "drop";

    const char* env = std::getenv("ORV_CIM_CLASSES");
    const std::string dir = cim.get_or("classes_dir", env ? env : "");
    const bool compact = cim.get_bool("compact", false);
    std::vector<std::pair<std::string, std::string>> spaces;
    for (const Section* s : sc.all("cim.namespace")) {
      auto name = s->get("name");
      if (!name || name->empty()) {
        *error = "[cim.namespace] at line " + std::to_string(s->line) + " has no name";
        return false;
      }
      spaces.emplace_back(*name, s->get_or("classes", ""));
    }
    if (spaces.empty()) spaces = {{"root/cimv2", "cimv2"}, {"root/interop", "interop"}};
    for (const auto& [name, sub] : spaces) {
      Namespace ns;
      ns.name = name;
      if (!sub.empty()) {
        if (dir.empty()) {
          *error = "no classes_dir (nor ORV_CIM_CLASSES) for the class files";
          return false;
        }
        if (!load_classes(dir + "/" + sub + (compact ? "/compact" : ""), ns, error)) return false;
      }
      spaces_[lower(name)] = std::move(ns);
    }
    bool have_ns_instances = false;
    for (const Section* s : sc.all("cim.instance")) {
      if (!add_instance(*s, error)) return false;
      if (lower(s->get_or("class", "")) == "cim_namespace") have_ns_instances = true;
    }
    if (!firmware_.configure(
            sc,
            [this](const std::string& ns, const std::string& id, const std::string& version) {
              set_version(ns, id, version);
            },
            error))
      return false;
    if (!have_ns_instances && cim.get_bool("auto_namespaces", true)) {
      auto it = spaces_.find("root/interop");
      if (it != spaces_.end()) {
        for (const auto& [name, sub] : spaces) {
          (void)sub;
          cimxml::NamedInstance ni;
          ni.path.ns = "root/interop";
          ni.path.classname = ni.instance.classname = "CIM_Namespace";
          ni.path.keys.push_back({"Name", Value::scalar(Type::String, name)});
          ni.instance.properties.push_back({"Name", Value::scalar(Type::String, name), ""});
          it->second.instances.push_back(std::move(ni));
        }
      }
    }
    return true;
  }

  static bool load_classes(const std::string& dir, Namespace& ns, std::string* error) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
      *error = "cannot read the class directory " + dir;
      return false;
    }
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) files.push_back(n);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      bool ok;
      ClassFile cf;
      cf.text = read_file(dir + "/" + f, &ok);
      cimxml::Response r;
      std::string why;
      if (!ok || !cimxml::decode_response(cf.text, r, &why) || r.classes.size() != 1) {
        *error = "class file " + dir + "/" + f + " is not a GetClass answer: " + why;
        return false;
      }
      cf.name = r.classes[0].name;
      cf.superclass = r.classes[0].superclass;
      ns.classes[lower(cf.name)] = std::move(cf);
    }
    return true;
  }

  bool add_instance(const Section& s, std::string* error) {
    const std::string where = "[cim.instance] at line " + std::to_string(s.line) + ": ";
    std::string nsname = s.get_or("namespace", "root/cimv2");
    auto it = spaces_.find(lower(nsname));
    if (it == spaces_.end()) {
      *error = where + "unknown namespace " + nsname;
      return false;
    }
    cimxml::NamedInstance ni;
    ni.instance.classname = ni.path.classname = s.get_or("class", "");
    ni.path.ns = it->second.name;
    if (ni.path.classname.empty()) {
      *error = where + "no class";
      return false;
    }
    for (const auto& [k, v] : s.entries) {
      if (k == "namespace" || k == "class" || k == "keys") continue;
      cimxml::Property p;
      p.name = k;
      std::string why;
      if (!parse_property(v, p.value, &why)) {
        *error = where + k + ": " + why;
        return false;
      }
      if (p.value.type == Type::Reference && !p.value.ref.empty())
        p.reference_class = p.value.ref[0].classname;
      ni.instance.properties.push_back(std::move(p));
    }
    std::string keys = s.get_or("keys", "");
    std::size_t start = 0;
    while (!keys.empty()) {
      std::size_t comma = keys.find(',', start);
      std::string k = keys.substr(start, comma - start);
      const cimxml::Property* p = ni.instance.property(k);
      if (!p || p->value.is_null || p->value.is_array) {
        *error = where + "key " + k + " is not a property with a value";
        return false;
      }
      ni.path.keys.push_back({p->name, p->value});
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    it->second.instances.push_back(std::move(ni));
    return true;
  }

  void log_request(const char* scheme, const std::string& user, const std::string& method,
                   const std::string& ns, const std::string& cls) {
    if (request_log_.empty()) return;
    std::lock_guard<std::mutex> lock(log_mu_);
    if (FILE* f = std::fopen(request_log_.c_str(), "a")) {
      std::fprintf(f, "%s %s %s %s %s\n", scheme, user.empty() ? "-" : user.c_str(), method.c_str(),
                   ns.empty() ? "-" : ns.c_str(), cls.empty() ? "-" : cls.c_str());
      std::fclose(f);
    }
  }

  bool login_ok(const http::Request& r, std::string* user) const {
    std::string password;
    if (!labhttp::parse_basic_auth(r.header("Authorization"), *user, password)) return false;
    if (fault_ == "wrong-login") return false;
    return !user_.empty() && *user == user_ && password == password_;
  }

  static http::Reply xml_reply(std::string body) {
    http::Reply r;
    r.headers = {{"Content-Type", "application/xml; charset=\"utf-8\""},
                 {"CIMOperation", "MethodResponse"}};
    r.body = std::move(body);
    return r;
  }

  using Clock = std::chrono::steady_clock;

  // stall_inflight: a crash of the class provider, and what it does to the requests in
  // flight. A request that came in before the latest crash and is still unanswered, or
  // that came in while the CIMOM recovers from it, hangs to the end of the crash's hang
  // and then fails with the crash's CIM error. (Not a dropped connection: a client
  // sends a request again by itself when a kept-alive connection closes unanswered.)
  struct Crash {
    std::mutex mu;
    unsigned count = 0;
    Clock::time_point at, hang_until;
  };

  // The crash number at a request's arrival, and whether it arrived while recovering.
  unsigned crash_count_at_arrival(bool* recovering) {
    std::lock_guard<std::mutex> lock(crash_.mu);
    *recovering =
        crash_.count > 0 && Clock::now() < crash_.at + std::chrono::milliseconds(stall_after_ms_);
    return crash_.count;
  }

  void crash_now() {
    std::lock_guard<std::mutex> lock(crash_.mu);
    ++crash_.count;
    crash_.at = Clock::now();
    crash_.hang_until = crash_.at + std::chrono::milliseconds(stall_ms_);
  }

  // True (after the hang) when a crash caught this request in flight.
  bool hung_by_crash(unsigned count_at_arrival, bool recovering) {
    Clock::time_point until;
    {
      std::lock_guard<std::mutex> lock(crash_.mu);
      if (crash_.count == count_at_arrival && !recovering) return false;
      until = recovering ? Clock::now() + std::chrono::milliseconds(stall_ms_) : crash_.hang_until;
    }
    std::this_thread::sleep_until(until);
    return true;
  }

  // crash_window: the class provider down for a stretch of faulty requests or of time.
  struct Window {
    long after = 0, requests = 0, ms = 0, hang_ms = 0;
    bool drop = false;
    std::mutex mu;
    long seen = 0, failed = 0;
    Clock::time_point opened;
  };

  // True when this faulty request falls inside the window (counted as failed).
  bool in_window() {
    std::lock_guard<std::mutex> lock(window_.mu);
    if (++window_.seen <= window_.after) return false;
    const Clock::time_point now = Clock::now();
    if (window_.seen == window_.after + 1) window_.opened = now;
    if (window_.requests > 0 && window_.failed >= window_.requests) return false;
    if (window_.ms > 0 && now >= window_.opened + std::chrono::milliseconds(window_.ms))
      return false;
    ++window_.failed;
    return true;
  }

  http::Reply handle(const http::Request& req, const char* scheme) {
    bool recovering = false;
    const unsigned crashes = fault_ == "stall_inflight" ? crash_count_at_arrival(&recovering) : 0;
    if (answer_delay_ms_ > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(answer_delay_ms_));
    http::Reply bad;
    if (req.method != "POST") {
      bad.status = 405;
      return bad;
    }
    std::string user;
    if (!login_ok(req, &user)) {
      log_request(scheme, user, "(refused)", "", "");
      bad.status = 401;
      bad.headers = {{"WWW-Authenticate", "Basic realm=\"orv\""}};
      return bad;
    }
    cimxml::Request call;
    std::string why;
    if (!cimxml::decode_request(req.body, call, &why)) {
      log_request(scheme, user, "(malformed)", "", "");
      bad.status = 400;
      bad.headers = {{"CIMError", "request-not-well-formed"}};
      return bad;
    }
    std::string cls;
    if (const cimxml::IParamValue* p = call.iparam("ClassName")) cls = p->classname;
    if (!call.intrinsic) cls = call.target.classname;
    log_request(scheme, user, call.method, call.ns, cls);

    const bool faulty = fault_ != "none" &&
                        (fault_method_.empty() || lower(fault_method_) == lower(call.method)) &&
                        (fault_class_.empty() || lower(fault_class_) == lower(cls));
    if (faulty && fault_ == "http-error") {
      bad.status = fault_status_;
      return bad;
    }
    if (fault_ == "stall_inflight") {
      if (faulty) crash_now();
      if (faulty || hung_by_crash(crashes, recovering))
        return xml_reply(cimxml::encode_error_response(call.id, call.method, call.intrinsic,
                                                       fault_code_, fault_description_));
    }
    if (faulty && fault_ == "crash_window" && in_window()) {
      if (window_.hang_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(window_.hang_ms));
      if (window_.drop) {
        bad.cut = http::Cut::Drop;
        return bad;
      }
      return xml_reply(cimxml::encode_error_response(call.id, call.method, call.intrinsic,
                                                     fault_code_, fault_description_));
    }
    if (faulty && fault_ == "cim-error")
      return xml_reply(cimxml::encode_error_response(call.id, call.method, call.intrinsic,
                                                     fault_code_, fault_description_));
    if (faulty && fault_ == "silent") {
      bad.cut = http::Cut::Silent;
      return bad;
    }
    std::unique_lock<std::mutex> lock(answer_mu_);
    http::Reply r = xml_reply(answer(call));
    lock.unlock();
    if (faulty && fault_ == "truncate") r.cut = http::Cut::Truncate;
    if (faulty && fault_ == "stall") r.cut = http::Cut::Stall;
    if (faulty && fault_ == "drop") r.cut = http::Cut::Drop;
    return r;
  }

  std::string error(const cimxml::Request& c, int code, const std::string& text) const {
    return cimxml::encode_error_response(c.id, c.method, c.intrinsic, code, text);
  }

  // A completed firmware update: the bank's identity shows the new version.
  void set_version(const std::string& ns, const std::string& id, const std::string& version) {
    auto it = spaces_.find(lower(ns));
    if (it == spaces_.end()) return;
    for (cimxml::NamedInstance& ni : it->second.instances) {
      const cimxml::Property* p = ni.instance.property("InstanceID");
      const std::string* t = p ? p->value.text() : nullptr;
      if (!t || lower(*t) != lower(id) ||
          !it->second.derives(ni.instance.classname, "CIM_SoftwareIdentity"))
        continue;
      for (cimxml::Property& q : ni.instance.properties)
        if (lower(q.name) == "versionstring") q.value = Value::scalar(Type::String, version);
    }
  }

  std::string answer(const cimxml::Request& c) {
    if (auto fw = firmware_.method(c)) return *fw;
    if (!c.intrinsic)
      return error(c, kErrNotSupported, "CIM_ERR_NOT_SUPPORTED: no method " + c.method);
    auto nsit = spaces_.find(lower(c.ns));
    if (nsit == spaces_.end())
      return error(c, kErrInvalidNamespace, "CIM_ERR_INVALID_NAMESPACE: " + c.ns);
    const Namespace& ns = nsit->second;
    const cimxml::IParamValue* cnp = c.iparam("ClassName");
    const bool has_class = cnp && cnp->kind == cimxml::IParamValue::Kind::ClassName;
    const std::string cn = has_class ? cnp->classname : "";
    bool bad_flag = false;
    const bool deep = c.bool_iparam("DeepInheritance", c.method == "EnumerateInstances", &bad_flag);
    if (bad_flag)
      return error(c, kErrInvalidParameter, "CIM_ERR_INVALID_PARAMETER: DeepInheritance");
    const std::string m = c.method;
    cimxml::Response r;

    if (m == "EnumerateClassNames") {
      if (has_class && !ns.classes.count(lower(cn)))
        return error(c, kErrInvalidClass, "CIM_ERR_INVALID_CLASS: " + cn);
      r.kind = cimxml::ReturnKind::ClassNames;
      for (const auto& [key, cf] : ns.classes) {
        (void)key;
        bool take;
        if (has_class) {
          take = deep ? (lower(cf.name) != lower(cn) && ns.derives(cf.name, cn))
                      : lower(cf.superclass) == lower(cn);
        } else {
          take = deep || cf.superclass.empty();
        }
        if (take) r.class_names.push_back(cf.name);
      }
      return cimxml::encode_imethod_response(c.id, m, r);
    }
    if (m == "GetClass") {
      if (!has_class) return error(c, kErrInvalidParameter, "CIM_ERR_INVALID_PARAMETER: ClassName");
      auto it = ns.classes.find(lower(cn));
      if (it == ns.classes.end()) return error(c, kErrNotFound, "CIM_ERR_NOT_FOUND: " + cn);
      std::string text = it->second.text;
      // The class files are whole answers; they carry the request's own message id.
      std::size_t at = text.find(kFixtureMessageId);
      if (at != std::string::npos)
        text.replace(at, std::strlen(kFixtureMessageId),
                     "MESSAGE ID=\"" + cimxml::xml_escape(c.id) + "\"");
      return text;
    }
    if (m == "EnumerateInstances" || m == "EnumerateInstanceNames") {
      if (!has_class) return error(c, kErrInvalidParameter, "CIM_ERR_INVALID_PARAMETER: ClassName");
      std::vector<cimxml::NamedInstance> jobs;
      if (firmware_.jobs(ns.name, cn, &jobs)) {
        r.kind = m == "EnumerateInstanceNames" ? cimxml::ReturnKind::InstanceNames
                                               : cimxml::ReturnKind::NamedInstances;
        for (cimxml::NamedInstance& ni : jobs) {
          if (r.kind == cimxml::ReturnKind::InstanceNames)
            r.instance_names.push_back(std::move(ni.path));
          else
            r.named_instances.push_back(std::move(ni));
        }
        return cimxml::encode_imethod_response(c.id, m, r);
      }
      bool known = ns.classes.count(lower(cn)) > 0;
      const bool names = m == "EnumerateInstanceNames";
      r.kind = names ? cimxml::ReturnKind::InstanceNames : cimxml::ReturnKind::NamedInstances;
      for (const cimxml::NamedInstance& ni : ns.instances) {
        if (!ns.derives(ni.instance.classname, cn)) continue;
        known = true;
        if (names) {
          cimxml::ObjectPath p = ni.path;
          p.ns.clear();
          r.instance_names.push_back(std::move(p));
        } else {
          cimxml::NamedInstance local = ni;
          local.path.ns.clear();
          r.named_instances.push_back(std::move(local));
        }
      }
      if (!known) return error(c, kErrInvalidClass, "CIM_ERR_INVALID_CLASS: " + cn);
      return cimxml::encode_imethod_response(c.id, m, r);
    }
    if (m == "GetInstance") {
      const cimxml::IParamValue* ip = c.iparam("InstanceName");
      if (!ip || ip->kind != cimxml::IParamValue::Kind::InstanceName)
        return error(c, kErrInvalidParameter, "CIM_ERR_INVALID_PARAMETER: InstanceName");
      for (const cimxml::NamedInstance& ni : ns.instances) {
        if (lower(ni.path.classname) != lower(ip->path.classname) ||
            ni.path.keys.size() != ip->path.keys.size())
          continue;
        bool same = true;
        for (const cimxml::KeyBinding& k : ni.path.keys) {
          const cimxml::KeyBinding* o = ip->path.key(k.name);
          const std::string* a = k.value.text();
          const std::string* b = o ? o->value.text() : nullptr;
          if (!a || !b || *a != *b) same = false;
        }
        if (!same) continue;
        r.kind = cimxml::ReturnKind::Instances;
        r.instances.push_back(ni.instance);
        return cimxml::encode_imethod_response(c.id, m, r);
      }
      return error(c, kErrNotFound, "CIM_ERR_NOT_FOUND: " + cimxml::path_to_string(ip->path));
    }
    return error(c, kErrNotSupported, "CIM_ERR_NOT_SUPPORTED: " + m);
  }

  std::string user_, password_;
  std::string request_log_;
  std::mutex log_mu_;
  std::string fault_, fault_method_, fault_class_, fault_description_;
  int fault_status_ = 500, fault_code_ = kErrFailed;
  long answer_delay_ms_ = 0;
  long stall_ms_ = 30000, stall_after_ms_ = 0;
  Crash crash_;
  Window window_;
  std::map<std::string, Namespace> spaces_;
  FirmwareService firmware_;
  std::mutex answer_mu_;  // answers read spaces_, completed updates change it
  std::vector<std::unique_ptr<http::Server>> servers_;
};

SideRegistrar reg("cim", [] { return std::make_unique<CimSide>(); });

}  // namespace
}  // namespace orvsim
