// The IPMI side's server: a listening SOCK_SEQPACKET socket per controller device, one
// thread polling the listeners and the connections the lab IPMI driver makes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "ipmi_side.h"
#include "ipmi_wire.h"
#include "side.h"

namespace orvsim {
namespace {

constexpr uint8_t kEventNetfn = 0x05;  // sensor/event response
constexpr uint8_t kEventCmd = 0x02;

bool make_dirs(const std::string& dir) {
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

class IpmiSide : public Side {
 public:
  bool start(const Scenario& scenario) override {
    std::string error;
    if (!load_ipmi_config(scenario, &config_, &error)) {
      std::fprintf(stderr, "orvsim ipmi: %s\n", error.c_str());
      return false;
    }
    if (!config_.active) return true;
    if (!make_dirs(config_.socket_dir)) {
      std::fprintf(stderr, "orvsim ipmi: cannot create %s: %s\n", config_.socket_dir.c_str(),
                   std::strerror(errno));
      return false;
    }
    for (const auto& [dev, ctl] : config_.controllers) {
      const std::string path = config_.socket_dir + "/ipmi" + std::to_string(dev);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      if (path.size() >= sizeof sa.sun_path) {
        std::fprintf(stderr, "orvsim ipmi: socket path too long: %s\n", path.c_str());
        return false;
      }
      std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      ::unlink(path.c_str());
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
          ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "orvsim ipmi: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
      }
      listeners_.push_back({fd, dev});
      paths_.push_back(path);
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    const char b = 'x';
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    for (auto& l : listeners_) ::close(l.fd);
    for (auto& c : conns_) ::close(c.fd);
    for (auto& p : paths_) ::unlink(p.c_str());
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  struct Endpoint {
    int fd;
    int device;
  };

  void run() {
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      for (auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
      for (auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      const std::size_t nl = listeners_.size();
      for (std::size_t i = 0; i < nl; ++i) {
        if (!(fds[1 + i].revents & POLLIN)) continue;
        const int c = ::accept4(listeners_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns_.push_back({c, listeners_[i].device});
      }
      std::vector<Endpoint> keep;
      for (std::size_t i = 0; i < fds.size() - 1 - nl; ++i) {
        const Endpoint& c = conns_[i];
        const short ev = fds[1 + nl + i].revents;
        bool alive = true;
        if (ev & POLLIN)
          alive = serve(c);
        else if (ev & (POLLHUP | POLLERR | POLLNVAL))
          alive = false;
        if (alive)
          keep.push_back(c);
        else
          ::close(c.fd);
      }
      // Connections accepted in this round come after the ones polled.
      for (std::size_t i = fds.size() - 1 - nl; i < conns_.size(); ++i) keep.push_back(conns_[i]);
      conns_ = std::move(keep);
    }
  }

  // Answers one request; false when the connection is gone.
  bool serve(const Endpoint& c) {
    uint8_t packet[orvlab::kWireHeader + orvlab::kWireMaxData];
    const ssize_t n = ::recv(c.fd, packet, sizeof packet, 0);
    if (n <= 0) return false;
    auto req = std::make_unique<orvlab::WireMessage>();
    if (!orvlab::wire_decode(packet, static_cast<std::size_t>(n), req.get()) ||
        req->kind != orvlab::kWireRequest)
      return true;  // not a request: ignored
    log_request(c.device, *req);
    IpmiAnswer a =
        answer_request(config_, c.device, req->netfn, req->cmd, req->data, req->data_len);
    if (a.silent) return true;
    auto out = std::make_unique<orvlab::WireMessage>();
    out->msgid = req->msgid;
    out->addr_type = req->addr_type;
    out->channel = req->channel;
    out->lun = req->lun;
    if (a.event_first) {
      out->kind = 2;  // asynchronous event
      out->netfn = kEventNetfn;
      out->cmd = kEventCmd;
      out->data_len = 16;
      std::memset(out->data, 0x11, 16);
      send_message(c.fd, *out);
    }
    out->kind = 1;  // response
    out->netfn = a.netfn;
    out->cmd = a.cmd;
    out->data_len = std::min(a.data.size(), orvlab::kWireMaxData);
    std::memcpy(out->data, a.data.data(), out->data_len);
    send_message(c.fd, *out);
    return true;
  }

  static void send_message(int fd, const orvlab::WireMessage& m) {
    uint8_t packet[orvlab::kWireHeader + orvlab::kWireMaxData];
    const std::size_t len = orvlab::wire_encode(m, packet);
    (void)::send(fd, packet, len, MSG_NOSIGNAL);
  }

  void log_request(int device, const orvlab::WireMessage& m) {
    if (config_.request_log.empty()) return;
    FILE* f = std::fopen(config_.request_log.c_str(), "a");
    if (!f) return;
    std::fprintf(f, "dev=%d netfn=0x%02x cmd=0x%02x data=", device, m.netfn, m.cmd);
    for (std::size_t i = 0; i < m.data_len; ++i) std::fprintf(f, "%02x", m.data[i]);
    std::fprintf(f, "\n");
    std::fclose(f);
  }

  IpmiConfig config_;
  std::vector<Endpoint> listeners_;
  std::vector<std::string> paths_;
  std::vector<Endpoint> conns_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

SideRegistrar reg("ipmi", [] { return std::make_unique<IpmiSide>(); });

}  // namespace
}  // namespace orvsim
