// The virtual controller's SLP service agent.
//
// Listens on port 427 (UDP, joined to 239.255.255.253, and TCP for replies that do not
// fit a datagram) of each link it serves and answers Service and Attribute Requests for
// its service URLs. Configured by the scenario's [slp] section (no section: idle):
//
//   generations = 1 | 2 | 1,2     service types answered: 1 "...:orvunit", 2 "...:orvunit2"
//   url = URL                     (repeatable) the service URLs, replacing the default
//                                 one per generation "service:<type>://{addr}"; {addr}
//                                 stands for the link's own address
//   https_port = 5989 | none      the ports announced in the attributes
//   http_port = 5988 | none
//   attrs = LIST                  the attribute list as sent, replacing the generated one
//   silent = yes                  answer nothing
//   malformed = KIND,...          send these broken replies before each answer: version,
//                                 xid, length, truncated, urllen, nul, function
//   malformed_only = yes          send only the broken replies
//   delay_ms = N                  wait this long before each answer
//   lifetime = N                  URL lifetime in seconds (default 65535)
//   tcp = no                      no TCP listener (a reply too large for a datagram then
//                                 only comes cut, with the overflow flag)
//   links = ADDR,...              the local addresses to serve (default: every IPv4
//                                 address of a non-loopback interface)
//   unicast = ignore              leave requests sent to this agent alone (datagrams
//                                 without the multicast flag) unanswered
//   request_log = PATH            one line per request datagram received:
//                                 "SrvRqst|AttrRqst multicast|unicast"
//
// Attribute forms: first generation "(cimxml-port-https=P),(cimxml-port-http=P)", second
// generation "(cimxml-https=tcp:P:tls),(cimxml-http=tcp:P:plain)", each after a
// "(model=orv)" attribute.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "side.h"
#include "slp_wire.h"
#include "text.h"

namespace orvsim {
namespace {

using namespace orv_slp;

constexpr char kTypeGen1[] = "service:management-hardware.NUV:orvunit";
constexpr char kTypeGen2[] = "service:management-hardware.NUV:orvunit2";

std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    std::string item = s.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

std::string replace_addr(std::string text, const std::string& addr) {
  const std::string key = "{addr}";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), addr), at += addr.size();
  return text;
}

struct Config {
  std::vector<std::string> urls;  // with {addr}
  std::string https_port = "5989";
  std::string http_port = "5988";
  std::optional<std::string> attrs;
  bool silent = false;
  std::vector<std::string> malformed;
  bool malformed_only = false;
  long delay_ms = 0;
  std::uint16_t lifetime = 0xFFFF;
  std::vector<std::string> links;
  bool tcp = true;
  bool ignore_unicast = false;
  std::string request_log;
};

bool read_config(const Section& s, Config& c) {
  std::vector<std::string> gens = split_list(s.get_or("generations", "1"));
  for (const auto& [k, v] : s.entries)
    if (k == "url") c.urls.push_back(v);
  if (c.urls.empty()) {
    for (const auto& g : gens) {
      if (g == "1")
        c.urls.push_back(std::string(kTypeGen1) + "://{addr}");
      else if (g == "2")
        c.urls.push_back(std::string(kTypeGen2) + "://{addr}");
      else {
        std::fprintf(stderr, "orvsim slp: unknown generation %s\n", g.c_str());
        return false;
      }
    }
  }
  c.https_port = s.get_or("https_port", c.https_port);
  c.http_port = s.get_or("http_port", c.http_port);
  c.attrs = s.get("attrs");
  c.silent = s.get_bool("silent", false);
  c.malformed = split_list(s.get_or("malformed", ""));
  for (const auto& m : c.malformed) {
    static const char* kKinds[] = {"version", "xid", "length",  "truncated",
                                   "urllen",  "nul", "function"};
    bool known = false;
    for (const char* k : kKinds) known = known || m == k;
    if (!known) {
      std::fprintf(stderr, "orvsim slp: unknown malformed kind %s\n", m.c_str());
      return false;
    }
  }
  c.malformed_only = s.get_bool("malformed_only", false);
  c.delay_ms = s.get_long("delay_ms", 0);
  c.lifetime = static_cast<std::uint16_t>(s.get_long("lifetime", 0xFFFF));
  c.links = split_list(s.get_or("links", ""));
  c.tcp = s.get_bool("tcp", true);
  const std::string unicast = s.get_or("unicast", "answer");
  if (unicast != "answer" && unicast != "ignore") {
    std::fprintf(stderr, "orvsim slp: unicast = %s: answer or ignore\n", unicast.c_str());
    return false;
  }
  c.ignore_unicast = unicast == "ignore";
  c.request_log = s.get_or("request_log", "");
  return true;
}

// The attribute list of one service URL.
std::string attributes_for(const Config& c, const std::string& url) {
  const bool gen2 = txt::iequals(url_service_type(url), kTypeGen2) ||
                    txt::iequals(url_service_type(url), kTypeGen2 + 8);  // without "service:"
  std::string out = "(model=orv)";
  auto add = [&](const char* name, const std::string& port, const char* tag) {
    if (port.empty() || port == "none") return;
    out += ",(";
    out += name;
    out += gen2 ? "=tcp:" + port + ":" + tag : "=" + port;
    out += ")";
  };
  add(gen2 ? "cimxml-https" : "cimxml-port-https", c.https_port, "tls");
  add(gen2 ? "cimxml-http" : "cimxml-port-http", c.http_port, "plain");
  return out;
}

// Keeps the attributes named in a tag list ("" keeps all).
std::string filter_attrs(const std::string& attrs, const std::string& tags) {
  if (tags.empty()) return attrs;
  const auto wanted = split_list(tags);
  std::string out;
  for (const auto& item : split_list(attrs)) {
    std::string name = item;
    if (!name.empty() && name.front() == '(') name.erase(0, 1);
    name = name.substr(0, name.find_first_of("=)"));
    for (const auto& w : wanted)
      if (txt::iequals(w, name)) {
        if (!out.empty()) out += ',';
        out += item;
        break;
      }
  }
  return out;
}

bool has_default_scope(const std::string& scopes) {
  for (const auto& s : split_list(scopes))
    if (txt::iequals(s, kDefaultScope)) return true;
  return false;
}

struct Link {
  std::string name;
  std::string addr;
  unsigned ifindex = 0;
  int udp = -1;
  int tcp = -1;
};

class SlpSide : public Side {
 public:
  ~SlpSide() override { stop(); }

  bool start(const Scenario& scenario) override {
    const Section* s = scenario.first("slp");
    if (s == nullptr) return true;
    if (!read_config(*s, cfg_)) return false;
    if (!open_links()) {
      close_all();
      return false;
    }
    if (::pipe(stop_pipe_) != 0) {
      close_all();
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    if (thread_.joinable()) {
      const char c = 0;
      (void)!::write(stop_pipe_[1], &c, 1);
      thread_.join();
    }
    close_all();
  }

 private:
  bool open_links() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      if (i->ifa_flags & IFF_LOOPBACK) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
      if (!cfg_.links.empty()) {
        bool named = false;
        for (const auto& l : cfg_.links) named = named || l == text;
        if (!named) continue;
      }
      links_.push_back(Link{i->ifa_name, text, if_nametoindex(i->ifa_name)});
    }
    freeifaddrs(list);
    if (links_.empty()) {
      std::fprintf(stderr, "orvsim slp: no link to serve\n");
      return false;
    }
    for (auto& l : links_)
      if (!open_link(l)) return false;
    return true;
  }

  bool open_link(Link& l) {
    const int one = 1;
    l.udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (cfg_.tcp) l.tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.udp < 0 || (cfg_.tcp && l.tcp < 0)) return report(l, "socket");
    setsockopt(l.udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (setsockopt(l.udp, SOL_SOCKET, SO_BINDTODEVICE, l.name.c_str(),
                   static_cast<socklen_t>(l.name.size())) != 0)
      return report(l, "SO_BINDTODEVICE");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(l.udp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
      return report(l, "bind udp");
    ip_mreqn m{};
    inet_pton(AF_INET, kMulticastGroup, &m.imr_multiaddr);
    inet_pton(AF_INET, l.addr.c_str(), &m.imr_address);
    m.imr_ifindex = static_cast<int>(l.ifindex);
    if (setsockopt(l.udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
      return report(l, "join group");
    if (!cfg_.tcp) return true;
    setsockopt(l.tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in own = any;
    inet_pton(AF_INET, l.addr.c_str(), &own.sin_addr);
    if (::bind(l.tcp, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::listen(l.tcp, 8) != 0)
      return report(l, "listen tcp");
    return true;
  }

  static bool report(const Link& l, const char* what) {
    std::fprintf(stderr, "orvsim slp: %s on %s (%s): %s\n", what, l.name.c_str(), l.addr.c_str(),
                 std::strerror(errno));
    return false;
  }

  void close_all() {
    for (auto& l : links_) {
      if (l.udp >= 0) ::close(l.udp);
      if (l.tcp >= 0) ::close(l.tcp);
    }
    links_.clear();
    for (int& fd : stop_pipe_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  // Waits ms milliseconds; false when asked to stop meanwhile.
  bool pause(long ms) {
    if (ms <= 0) return true;
    pollfd p{stop_pipe_[0], POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(ms)) == 0;
  }

  void run() {
    std::vector<pollfd> fds;
    fds.push_back({stop_pipe_[0], POLLIN, 0});
    for (const auto& l : links_) {
      fds.push_back({l.udp, POLLIN, 0});
      fds.push_back({l.tcp, POLLIN, 0});
    }
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      for (std::size_t i = 0; i < links_.size(); ++i) {
        const Link& l = links_[i];
        if (fds[1 + 2 * i].revents & POLLIN) serve_udp(l, buf);
        if (fds[2 + 2 * i].revents & POLLIN) serve_tcp(l);
      }
    }
  }

  void serve_udp(const Link& l, std::vector<std::uint8_t>& buf) {
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    const ssize_t n = ::recvfrom(l.udp, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &flen);
    if (n <= 0 || static_cast<std::size_t>(n) > buf.size()) return;
    Header h;
    std::size_t body = 0;
    if (parse_header(buf.data(), static_cast<std::size_t>(n), h, body)) {
      const bool multicast = (h.flags & kFlagMulticast) != 0;
      log_request(h, multicast);
      if (!multicast && cfg_.ignore_unicast) return;
    }
    std::vector<std::vector<std::uint8_t>> replies =
        answer(l, buf.data(), static_cast<std::size_t>(n), kMaxDatagram);
    if (replies.empty() || !pause(cfg_.delay_ms)) return;
    for (const auto& r : replies)
      ::sendto(l.udp, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
  }

  void serve_tcp(const Link& l) {
    const int c = ::accept4(l.tcp, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    timeval tv{2, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::uint8_t head[5];
    std::vector<std::uint8_t> msg;
    if (::recv(c, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head)) {
      const std::size_t total = peek_length(head, sizeof head);
      if (total >= kHeaderFixed && total <= 65536) {
        msg.assign(head, head + sizeof head);
        msg.resize(total);
        if (::recv(c, msg.data() + 5, total - 5, MSG_WAITALL) != static_cast<ssize_t>(total - 5))
          msg.clear();
      }
    }
    if (!msg.empty()) {
      const auto replies = answer(l, msg.data(), msg.size(), 0);
      if (!replies.empty() && pause(cfg_.delay_ms))
        ::send(c, replies.back().data(), replies.back().size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  void log_request(const Header& h, bool multicast) const {
    if (cfg_.request_log.empty()) return;
    const char* what = h.function == kSrvRqst    ? "SrvRqst"
                       : h.function == kAttrRqst ? "AttrRqst"
                                                 : "other";
    if (FILE* f = std::fopen(cfg_.request_log.c_str(), "a")) {
      std::fprintf(f, "%s %s\n", what, multicast ? "multicast" : "unicast");
      std::fclose(f);
    }
  }

  // The replies to one request: the broken ones the scenario asks for, then the answer.
  std::vector<std::vector<std::uint8_t>> answer(const Link& l, const std::uint8_t* d, std::size_t n,
                                                std::size_t max_size) {
    std::vector<std::vector<std::uint8_t>> out;
    if (cfg_.silent) return out;
    Header h;
    std::size_t body = 0;
    if (!parse_header(d, n, h, body)) return out;
    const bool multicast = (h.flags & kFlagMulticast) != 0;
    std::vector<std::uint8_t> good;
    std::size_t field_at = 0;  // where the URL or attribute list length sits
    if (h.function == kSrvRqst) {
      SrvRqst rq;
      if (!parse_srv_rqst(d, n, h, rq) || pr_list_contains(rq.pr_list, l.addr)) return out;
      SrvRply rp;
      if (!has_default_scope(rq.scopes)) {
        if (multicast) return out;
        rp.error = kErrScopeNotSupported;
      } else {
        for (const auto& u : cfg_.urls) {
          const std::string url = replace_addr(u, l.addr);
          if (service_type_matches(rq.service_type, url)) rp.urls.push_back({cfg_.lifetime, url});
        }
        if (rp.urls.empty() && multicast) return out;
      }
      good = encode_srv_rply(h.xid, 0, h.lang, rp, max_size);
      field_at = kHeaderFixed + h.lang.size() + 4 + 3;
    } else if (h.function == kAttrRqst) {
      AttrRqst rq;
      if (!parse_attr_rqst(d, n, h, rq) || pr_list_contains(rq.pr_list, l.addr)) return out;
      AttrRply rp;
      bool found = false;
      if (!has_default_scope(rq.scopes)) {
        if (multicast) return out;
        rp.error = kErrScopeNotSupported;
      } else {
        for (const auto& u : cfg_.urls) {
          const std::string url = replace_addr(u, l.addr);
          if (txt::iequals(url, rq.url) || service_type_matches(rq.url, url)) {
            const std::string all =
                cfg_.attrs ? replace_addr(*cfg_.attrs, l.addr) : attributes_for(cfg_, url);
            rp.attrs = filter_attrs(all, rq.tags);
            found = true;
            break;
          }
        }
        if (!found && multicast) return out;
      }
      good = encode_attr_rply(h.xid, 0, h.lang, rp, max_size);
      field_at = kHeaderFixed + h.lang.size() + 2;
    } else {
      return out;  // other messages are not served
    }
    if (good.empty()) return out;
    for (const auto& kind : cfg_.malformed) out.push_back(break_reply(good, kind, field_at));
    if (!cfg_.malformed_only) out.push_back(std::move(good));
    return out;
  }

  static void put_len(std::vector<std::uint8_t>& m, std::size_t n) {
    m[2] = static_cast<std::uint8_t>(n >> 16);
    m[3] = static_cast<std::uint8_t>(n >> 8);
    m[4] = static_cast<std::uint8_t>(n);
  }

  static std::vector<std::uint8_t> break_reply(std::vector<std::uint8_t> m, const std::string& kind,
                                               std::size_t field_at) {
    if (kind == "version") {
      m[0] = 1;
    } else if (kind == "xid") {
      m[11] ^= 0x5a;
    } else if (kind == "length") {
      put_len(m, m.size() + 10);
    } else if (kind == "truncated") {
      m.resize(field_at + 4 <= m.size() ? field_at + 4 : m.size() - 1);
      put_len(m, m.size());
    } else if (kind == "urllen" && field_at + 1 < m.size()) {
      m[field_at] = 0xFF;
      m[field_at + 1] = 0xFF;
    } else if (kind == "nul" && field_at + 3 < m.size()) {
      m[field_at + 3] = 0;
    } else if (kind == "function") {
      m[1] = m[1] == kSrvRply ? kAttrRply : kSrvRply;
    }
    return m;
  }

  Config cfg_;
  std::vector<Link> links_;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

SideRegistrar reg("slp", [] { return std::make_unique<SlpSide>(); });

}  // namespace
}  // namespace orvsim
