// SLPv2 user agent: synchronous requests by multicast convergence (RFC 2608 section 6.3),
// replies received on the request's own socket, an overflowed reply fetched again over
// TCP from the agent that sent it. The attributes of a service URL found through the
// same handle are asked of the agent that reported it by unicast first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "slp.h"
#include "slp_timing.h"
#include "slp_wire.h"

namespace orv_slp {
namespace {
std::atomic<int> g_wait{kDefaultWaitMs};
std::atomic<int> g_max{kDefaultMaxWaitMs};
}  // namespace

void set_timing(int wait_ms, int max_wait_ms) {
  if (wait_ms < 1 || wait_ms > 60000) wait_ms = kDefaultWaitMs;
  if (max_wait_ms < wait_ms || max_wait_ms > 600000) max_wait_ms = kDefaultMaxWaitMs;
  g_wait = wait_ms;
  g_max = max_wait_ms;
}

Timing timing() { return Timing{g_wait.load(), g_max.load()}; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHandleMagic = 0x534c5032;  // "SLP2"

struct Handle {
  std::uint32_t magic = kHandleMagic;
  std::string lang;
  bool have_iface = false;
  in_addr iface_addr{};
  bool in_use = false;
  // The agent that reported each service URL found through this handle, so that the
  // URL's attributes can be asked of that agent directly. Bounded: the oldest entries
  // go first.
  std::vector<std::pair<std::string, in_addr>> agents;
};

constexpr std::size_t kMaxKnownAgents = 64;

void remember_agent(Handle& h, const std::string& url, in_addr agent) {
  auto& a = h.agents;
  a.erase(std::remove_if(a.begin(), a.end(), [&](const auto& e) { return e.first == url; }),
          a.end());
  if (a.size() >= kMaxKnownAgents) a.erase(a.begin());
  a.emplace_back(url, agent);
}

const in_addr* known_agent(const Handle& h, std::string_view url) {
  for (const auto& e : h.agents)
    if (e.first == url) return &e.second;
  return nullptr;
}

Handle* as_handle(SLPHandle h) {
  auto* p = static_cast<Handle*>(h);
  return (p != nullptr && p->magic == kHandleMagic) ? p : nullptr;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Marks a handle busy for the length of one request.
class InUse {
 public:
  explicit InUse(Handle& h) : h_(h), ok_(!h.in_use) { h_.in_use = true; }
  ~InUse() {
    if (ok_) h_.in_use = false;
  }
  bool ok() const { return ok_; }

 private:
  Handle& h_;
  bool ok_;
};

std::uint16_t new_xid() {
  std::uint16_t x = 0;
  if (getrandom(&x, sizeof x, GRND_NONBLOCK) != sizeof x)
    x = static_cast<std::uint16_t>(Clock::now().time_since_epoch().count());
  return x == 0 ? 1 : x;
}

// The index of the interface that carries `addr`; 0 when none does.
unsigned iface_index_of(in_addr addr) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  unsigned index = 0;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (sin->sin_addr.s_addr == addr.s_addr) {
      index = if_nametoindex(i->ifa_name);
      break;
    }
  }
  freeifaddrs(list);
  return index;
}

// Milliseconds left until t, rounded up; 0 when it has passed.
int ms_until(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 3600000 ? 3600000 : static_cast<int>(left);
}

// A UDP socket for one request: bound to the handle's interface address (when
// associated), multicasting out of that interface.
SLPError open_udp(const Handle& h, Fd& fd, unsigned& ifindex) {
  ifindex = 0;
  if (h.have_iface) {
    ifindex = iface_index_of(h.iface_addr);
    if (ifindex == 0) return SLP_NETWORK_INIT_FAILED;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return SLP_NETWORK_INIT_FAILED;
  fd.reset(s);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = h.have_iface ? h.iface_addr : in_addr{htonl(INADDR_ANY)};
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return SLP_NETWORK_INIT_FAILED;
  const unsigned char ttl = 255;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  if (h.have_iface) {
    ip_mreqn m{};
    m.imr_address = h.iface_addr;
    m.imr_ifindex = static_cast<int>(ifindex);
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0)
      return SLP_NETWORK_INIT_FAILED;
    const std::uint32_t idx = htonl(ifindex);
    setsockopt(s, IPPROTO_IP, IP_UNICAST_IF, &idx, sizeof idx);
  }
  return SLP_OK;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, ms_until(deadline)) <= 0) return false;
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool read_exact(int fd, std::uint8_t* p, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, ms_until(deadline)) <= 0) return false;
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k == 0) return false;
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Sends `request` to the agent at `peer` over TCP and reads its whole reply.
bool tcp_exchange(const Handle& h, unsigned ifindex, in_addr peer,
                  const std::vector<std::uint8_t>& request, Clock::time_point deadline,
                  std::vector<std::uint8_t>& reply) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  if (h.have_iface) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = h.iface_addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    const std::uint32_t idx = htonl(ifindex);
    setsockopt(fd.get(), IPPROTO_IP, IP_UNICAST_IF, &idx, sizeof idx);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr = peer;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
    return false;
  pollfd pfd{fd.get(), POLLOUT, 0};
  if (::poll(&pfd, 1, ms_until(deadline)) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  if (!write_all(fd.get(), request.data(), request.size(), deadline)) return false;
  std::uint8_t head[5];
  if (!read_exact(fd.get(), head, sizeof head, deadline)) return false;
  const std::size_t total = peek_length(head, sizeof head);
  if (total < kHeaderFixed || total > kMaxStreamMessage) return false;
  reply.assign(head, head + sizeof head);
  reply.resize(total);
  return read_exact(fd.get(), reply.data() + sizeof head, total - sizeof head, deadline);
}

// Whether a reply parses as a whole.
using ReplyCheck = std::function<bool(const std::uint8_t* data, std::size_t size)>;
// One reply's results and the agent that sent them, handed to the request's caller;
// false stops the request.
using ReplySink = std::function<bool(const std::uint8_t* data, std::size_t size, in_addr agent)>;
// Builds the request datagram for a previous-responder list and the given flags.
using RequestBuilder =
    std::function<std::vector<std::uint8_t>(const std::string& pr_list, std::uint8_t flags)>;

struct Outcome {
  SLPError error = SLP_OK;
  bool stopped = false;  // the caller's callback asked to stop
};

// One request on one UDP socket: optionally first unicast to an agent the handle already
// knows, then multicast convergence.
class Exchange {
 public:
  Exchange(const Handle& h, std::uint8_t reply_fn, std::uint16_t xid, const RequestBuilder& build,
           const ReplyCheck& check, const ReplySink& sink)
      : h_(h), reply_fn_(reply_fn), xid_(xid), build_(build), check_(check), sink_(sink) {}

  // Sends the request (no previous responders, no multicast flag) to `agent` alone and
  // waits the first wait for its reply. True when the agent answered (the request is
  // then done); false when it stayed silent or the datagram could not go out.
  bool unicast(in_addr agent, Outcome& out) {
    const auto request = build_("", 0);
    if (request.empty() || request.size() > kMaxDatagram) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr = agent;
    if (::sendto(fd_.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) < 0)
      return false;
    const Clock::time_point end =
        std::min(deadline_, Clock::now() + std::chrono::milliseconds(t_.wait_ms));
    const int got = take_replies(end, &agent, out);
    return got != 0;
  }

  // Multicast convergence: send, collect replies for the current wait, then resend with
  // the previous-responder list and a doubled wait; stop when a round brings no new
  // responder after some have answered, when the total wait is over or when the list no
  // longer fits a datagram. A first request that does not fit one is SLP_BUFFER_OVERFLOW.
  void converge(Outcome& out) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    inet_pton(AF_INET, kMulticastGroup, &group.sin_addr);
    long wait = t_.wait_ms;
    bool sent_once = false;
    while (ms_until(deadline_) > 0) {
      const auto request = build_(pr_list_, kFlagMulticast);
      if (request.empty() || request.size() > kMaxDatagram) {
        // A request that cannot go out at all is a failure, not an empty answer.
        if (!sent_once) out.error = SLP_BUFFER_OVERFLOW;
        break;
      }
      if (::sendto(fd_.get(), request.data(), request.size(), 0,
                   reinterpret_cast<sockaddr*>(&group), sizeof group) < 0) {
        if (!sent_once) out.error = SLP_NETWORK_ERROR;
        break;
      }
      sent_once = true;
      const Clock::time_point round_end =
          std::min(deadline_, Clock::now() + std::chrono::milliseconds(wait));
      const int got = take_replies(round_end, nullptr, out);
      if (got < 0) return;
      if (!responders_.empty() && got == 0) break;
      wait = std::min<long>(wait * 2, t_.max_wait_ms);
    }
  }

  SLPError open() {
    const SLPError e = open_udp(h_, fd_, ifindex_);
    deadline_ = Clock::now() + std::chrono::milliseconds(t_.max_wait_ms);
    return e;
  }

 private:
  // Hands the replies that arrive until `end` to the sink, each responder once (from
  // `only` alone, and just its first reply, when given). The number of new responders,
  // or -1 when the sink asked to stop.
  int take_replies(Clock::time_point end, const in_addr* only, Outcome& out) {
    int fresh = 0;
    for (;;) {
      const int left = ms_until(end);
      if (left <= 0) break;
      pollfd pfd{fd_.get(), POLLIN, 0};
      const int pr = ::poll(&pfd, 1, left);
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) break;
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      const ssize_t n = ::recvfrom(fd_.get(), buf_.data(), buf_.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 0 || static_cast<std::size_t>(n) > buf_.size()) continue;
      Header hd;
      std::size_t body = 0;
      if (!parse_header(buf_.data(), static_cast<std::size_t>(n), hd, body) ||
          hd.function != reply_fn_ || hd.xid != xid_)
        continue;  // not an answer to this request
      if (only != nullptr && from.sin_addr.s_addr != only->s_addr) continue;
      if (responders_.count(from.sin_addr.s_addr) != 0) continue;  // already heard
      // A reply that does not parse is dropped and its sender not taken as a responder.
      if (!check_(buf_.data(), static_cast<std::size_t>(n))) continue;
      responders_.insert(from.sin_addr.s_addr);
      ++fresh;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      if (!pr_list_.empty()) pr_list_ += ',';
      pr_list_ += text;
      std::vector<std::uint8_t> chosen(buf_.begin(), buf_.begin() + n);
      if (hd.flags & kFlagOverflow) {
        // The whole reply over TCP; what fitted the datagram when that fails.
        std::vector<std::uint8_t> whole;
        const auto again = build_("", 0);
        const Clock::time_point tcp_deadline =
            std::max(deadline_, Clock::now() + std::chrono::milliseconds(t_.wait_ms));
        Header th;
        std::size_t tb = 0;
        if (!again.empty() &&
            tcp_exchange(h_, ifindex_, from.sin_addr, again, tcp_deadline, whole) &&
            parse_header(whole.data(), whole.size(), th, tb) && th.xid == xid_ &&
            th.function == reply_fn_ && !(th.flags & kFlagOverflow) &&
            check_(whole.data(), whole.size()))
          chosen = std::move(whole);
      }
      if (!sink_(chosen.data(), chosen.size(), from.sin_addr)) {
        out.stopped = true;
        return -1;
      }
      if (only != nullptr) break;
    }
    return fresh;
  }

  const Handle& h_;
  const std::uint8_t reply_fn_;
  const std::uint16_t xid_;
  const RequestBuilder& build_;
  const ReplyCheck& check_;
  const ReplySink& sink_;
  const Timing t_ = timing();
  Fd fd_;
  unsigned ifindex_ = 0;
  Clock::time_point deadline_;
  std::string pr_list_;
  std::set<std::uint32_t> responders_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(65536);
};

// The request, first by unicast to `agent` when one is given (RFC 2608 lets a user agent
// send a request to an agent it knows directly), by multicast convergence when that
// agent does not answer within the first wait.
Outcome run_request(const Handle& h, std::uint8_t reply_fn, std::uint16_t xid,
                    const RequestBuilder& build, const ReplyCheck& check, const ReplySink& sink,
                    const in_addr* agent = nullptr) {
  Outcome out;
  Exchange x(h, reply_fn, xid, build, check, sink);
  out.error = x.open();
  if (out.error != SLP_OK) return out;
  if (agent != nullptr && x.unicast(*agent, out)) return out;
  if (!out.stopped) x.converge(out);
  return out;
}

SLPError check_request(Handle* h, const char* what, const void* callback) {
  if (h == nullptr || what == nullptr || *what == '\0' || callback == nullptr)
    return SLP_PARAMETER_BAD;
  return SLP_OK;
}

std::string scopes_or_default(const char* s) {
  return (s == nullptr || *s == '\0') ? std::string(kDefaultScope) : std::string(s);
}

bool valid_lang(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

}  // namespace
}  // namespace orv_slp

using namespace orv_slp;

extern "C" {

SLPError SLPOpen(const char* pcLang, SLPBoolean isAsync, SLPHandle* phSLP) {
  if (phSLP == nullptr) return SLP_PARAMETER_BAD;
  *phSLP = nullptr;
  if (isAsync != SLP_FALSE) return SLP_NOT_IMPLEMENTED;
  std::string lang = (pcLang == nullptr || *pcLang == '\0') ? kDefaultLang : pcLang;
  if (!valid_lang(lang)) return SLP_PARAMETER_BAD;
  auto* h = new (std::nothrow) Handle;
  if (h == nullptr) return SLP_MEMORY_ALLOC_FAILED;
  try {
    h->lang = std::move(lang);
  } catch (...) {
    delete h;
    return SLP_MEMORY_ALLOC_FAILED;
  }
  *phSLP = h;
  return SLP_OK;
}

void SLPClose(SLPHandle hSLP) {
  Handle* h = as_handle(hSLP);
  if (h == nullptr || h->in_use) return;
  h->magic = 0;
  delete h;
}

SLPError SLPAssociateIFList(SLPHandle hSLP, const char* McastIFList) {
  Handle* h = as_handle(hSLP);
  if (h == nullptr || McastIFList == nullptr) return SLP_PARAMETER_BAD;
  if (h->in_use) return SLP_HANDLE_IN_USE;
  std::string_view list(McastIFList);
  std::string first(list.substr(0, list.find(',')));
  while (!first.empty() && first.back() == ' ') first.pop_back();
  while (!first.empty() && first.front() == ' ') first.erase(0, 1);
  in_addr a{};
  if (first.empty() || inet_pton(AF_INET, first.c_str(), &a) != 1) return SLP_PARAMETER_BAD;
  h->iface_addr = a;
  h->have_iface = true;
  return SLP_OK;
}

SLPError SLPFindSrvs(SLPHandle hSLP, const char* pcServiceType, const char* pcScopeList,
                     const char* pcSearchFilter, SLPSrvURLCallback callback, void* pvCookie) {
  Handle* h = as_handle(hSLP);
  SLPError e = check_request(h, pcServiceType, reinterpret_cast<const void*>(callback));
  if (e != SLP_OK) return e;
  InUse busy(*h);
  if (!busy.ok()) return SLP_HANDLE_IN_USE;
  try {
    SrvRqst rq;
    rq.service_type = pcServiceType;
    rq.scopes = scopes_or_default(pcScopeList);
    rq.predicate = pcSearchFilter ? pcSearchFilter : "";
    const std::uint16_t xid = new_xid();
    const std::string lang = h->lang;
    std::set<std::string> reported;
    auto build = [&](const std::string& pr, std::uint8_t flags) {
      SrvRqst m = rq;
      m.pr_list = pr;
      return encode_srv_rqst(xid, flags, lang, m);
    };
    auto sink = [&](const std::uint8_t* d, std::size_t n, in_addr agent) {
      Header hd;
      SrvRply r;
      if (!parse_srv_rply(d, n, hd, r) || r.error != kErrNone) return true;
      for (const auto& u : r.urls) {
        if (!reported.insert(u.url).second) continue;
        remember_agent(*h, u.url, agent);
        if (callback(hSLP, u.url.c_str(), u.lifetime, SLP_OK, pvCookie) == SLP_FALSE) return false;
      }
      return true;
    };
    auto check = [](const std::uint8_t* d, std::size_t n) {
      Header hd;
      SrvRply r;
      return parse_srv_rply(d, n, hd, r);
    };
    const Outcome o = run_request(*h, kSrvRply, xid, build, check, sink);
    if (o.stopped) return SLP_OK;
    if (o.error != SLP_OK) {
      callback(hSLP, nullptr, 0, o.error, pvCookie);
      return o.error;
    }
    callback(hSLP, nullptr, 0, SLP_LAST_CALL, pvCookie);
    return SLP_OK;
  } catch (...) {
    return SLP_MEMORY_ALLOC_FAILED;
  }
}

SLPError SLPFindAttrs(SLPHandle hSLP, const char* pcURLOrServiceType, const char* pcScopeList,
                      const char* pcAttrIds, SLPAttrCallback callback, void* pvCookie) {
  Handle* h = as_handle(hSLP);
  SLPError e = check_request(h, pcURLOrServiceType, reinterpret_cast<const void*>(callback));
  if (e != SLP_OK) return e;
  InUse busy(*h);
  if (!busy.ok()) return SLP_HANDLE_IN_USE;
  try {
    AttrRqst rq;
    rq.url = pcURLOrServiceType;
    rq.scopes = scopes_or_default(pcScopeList);
    rq.tags = pcAttrIds ? pcAttrIds : "";
    const std::uint16_t xid = new_xid();
    const std::string lang = h->lang;
    auto build = [&](const std::string& pr, std::uint8_t flags) {
      AttrRqst m = rq;
      m.pr_list = pr;
      return encode_attr_rqst(xid, flags, lang, m);
    };
    auto sink = [&](const std::uint8_t* d, std::size_t n, in_addr) {
      Header hd;
      AttrRply r;
      if (!parse_attr_rply(d, n, hd, r) || r.error != kErrNone || r.attrs.empty()) return true;
      return callback(hSLP, r.attrs.c_str(), SLP_OK, pvCookie) != SLP_FALSE;
    };
    auto check = [](const std::uint8_t* d, std::size_t n) {
      Header hd;
      AttrRply r;
      return parse_attr_rply(d, n, hd, r);
    };
    const Outcome o = run_request(*h, kAttrRply, xid, build, check, sink, known_agent(*h, rq.url));
    if (o.stopped) return SLP_OK;
    if (o.error != SLP_OK) {
      callback(hSLP, nullptr, o.error, pvCookie);
      return o.error;
    }
    callback(hSLP, nullptr, SLP_LAST_CALL, pvCookie);
    return SLP_OK;
  } catch (...) {
    return SLP_MEMORY_ALLOC_FAILED;
  }
}

}  // extern "C"
