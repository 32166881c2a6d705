#include "fake_cimom.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace gctest {

std::string HttpRequest::header(const std::string& name) const {
  for (const std::string& l : header_lines) {
    if (l.size() > name.size() && strncasecmp(l.c_str(), name.c_str(), name.size()) == 0 &&
        l[name.size()] == ':') {
      std::size_t v = l.find_first_not_of(' ', name.size() + 1);
      return v == std::string::npos ? "" : l.substr(v);
    }
  }
  return "";
}

bool FakeCimom::start(const char* addr, int port, Handler handler) {
  handler_ = std::move(handler);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &sa.sin_addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listen_fd_, 16) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int conn = ++connections_;
      std::lock_guard<std::mutex> lock(mu_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd, conn] { serve(fd, conn); });
    }
  });
  return true;
}

void FakeCimom::stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  for (int fd : fds_) close(fd);
  close(listen_fd_);
  listen_fd_ = -1;
}

std::vector<HttpRequest> FakeCimom::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeCimom::serve(int fd, int conn) {
  // However the exchange ends, the client sees the connection close.
  struct Hangup {
    int fd;
    ~Hangup() { shutdown(fd, SHUT_RDWR); }
  } hangup{fd};
  std::string in;
  char buf[4096];
  auto fill = [&]() {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, 50);
      if (r == 0) continue;
      if (r < 0) return false;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  auto send_all = [&](const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  };
  for (;;) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    HttpRequest req;
    req.connection = conn;
    std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    std::size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
      std::size_t nl = head.find("\r\n", pos);
      std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (first)
        req.request_line = line;
      else
        req.header_lines.push_back(line);
      first = false;
      if (nl == std::string::npos) break;
      pos = nl + 2;
    }
    std::size_t length = std::strtoul(req.header("Content-Length").c_str(), nullptr, 10);
    while (in.size() < length) {
      if (!fill()) return;
    }
    req.body = in.substr(0, length);
    in.erase(0, length);
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
    }
    HttpAnswer a = handler_(req);
    std::string reason = a.status == 200 ? "OK" : "Error";
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason +
                      "\r\nContent-Type: application/xml; charset=\"utf-8\"\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\n\r\n";
    if (a.cut == HttpAnswer::kWhole) {
      if (!send_all(out + a.body)) return;
      continue;
    }
    send_all(out + a.body.substr(0, a.body.size() / 2));
    if (a.cut == HttpAnswer::kClose) return;
    std::size_t next = a.body.size() / 2;
    while (!stopping_) {  // stalled: hold the connection until the client gives up
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, a.cut == HttpAnswer::kTrickle ? 5 : 50) > 0 && read(fd, buf, sizeof buf) <= 0)
        return;
      if (a.cut == HttpAnswer::kTrickle && next + 1 < a.body.size() &&
          !send_all(a.body.substr(next++, 1)))
        return;
    }
    return;
  }
}

}  // namespace gctest
