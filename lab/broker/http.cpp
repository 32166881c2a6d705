#include "http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <strings.h>

namespace cimbroker {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

namespace {

long socket_read(void* ctx, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = recv(*static_cast<int*>(ctx), buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool socket_write(void* ctx, const char* buf, std::size_t n) {
  return write_all(*static_cast<int*>(ctx), buf, n);
}

}  // namespace

Stream socket_stream(int* fd) {
  Stream s;
  s.ctx = fd;
  s.read = socket_read;
  s.write = socket_write;
  return s;
}

bool read_http_request(Stream& s, std::size_t max_body, HttpRequest& req, int& fail_status) {
  fail_status = 0;
  std::string buf;
  size_t end = std::string::npos;
  char chunk[8192];
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHeaderBytes) {
      fail_status = 431;
      return false;
    }
    long n = s.read(s.ctx, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  if (!labhttp::parse_head(std::string_view(buf.data(), end), req, fail_status)) return false;
  size_t len = 0;
  if (!labhttp::body_length(req, max_body, len, fail_status)) return false;
  if (const std::string* ex = req.header("Expect")) {
    if (strcasecmp(ex->c_str(), "100-continue") == 0) {
      const std::string interim = labhttp::status_line(100) + "\r\n";
      s.write(s.ctx, interim.data(), interim.size());
    }
  }
  req.body = buf.substr(end + 4);
  while (req.body.size() < len) {
    long n = s.read(s.ctx, chunk, std::min(sizeof chunk, len - req.body.size()));
    if (n <= 0) return false;
    req.body.append(chunk, static_cast<size_t>(n));
  }
  req.body.resize(len);
  return true;
}

}  // namespace cimbroker
