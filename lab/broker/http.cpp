#include "http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <strings.h>

#include "text.h"

namespace cimbroker {

namespace {

// Header names and values: spaces and tabs around them, and a stray carriage return at the end.
std::string_view trim(std::string_view s) {
  return txt::trim_back(txt::trim_front(s, " \t"), " \t\r");
}

}  // namespace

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

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.first.size() == name.size() && strncasecmp(h.first.data(), name.data(), name.size()) == 0)
      return &h.second;
  return nullptr;
}

bool parse_http_head(std::string_view head, HttpRequest& req, int& fail_status) {
  fail_status = 400;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0)
    return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace_back(std::string(trim(h.substr(0, colon))),
                             std::string(trim(h.substr(colon + 1))));
  }
  fail_status = 0;
  return true;
}

bool http_body_length(const HttpRequest& req, std::size_t max_body, std::size_t& len,
                      int& fail_status) {
  len = 0;
  fail_status = 0;
  if (req.header("Transfer-Encoding")) {
    fail_status = 501;
    return false;
  }
  const std::string* cl = req.header("Content-Length");
  if (!cl) {
    if (req.method == "POST" || req.method == "M-POST") {
      fail_status = 411;
      return false;
    }
    return true;
  }
  if (cl->empty() || cl->size() > 12 || cl->find_first_not_of("0123456789") != std::string::npos) {
    fail_status = 400;
    return false;
  }
  len = static_cast<std::size_t>(std::stoull(*cl));
  if (len > max_body) {
    fail_status = 413;
    return false;
  }
  return true;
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
  if (!parse_http_head(std::string_view(buf.data(), end), req, fail_status)) return false;
  size_t len = 0;
  if (!http_body_length(req, max_body, len, fail_status)) return false;
  if (const std::string* ex = req.header("Expect")) {
    if (strcasecmp(ex->c_str(), "100-continue") == 0) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      s.write(s.ctx, kContinue, sizeof kContinue - 1);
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

bool parse_basic_auth(std::string_view header, std::string& user, std::string& password) {
  if (header.size() < 6 || strncasecmp(header.data(), "Basic ", 6) != 0) return false;
  std::string_view b64 = trim(header.substr(6));
  std::string out;
  unsigned val = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : b64) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else
      return false;
    if (pad) return false;  // data after padding
    val = (val << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((val >> bits) & 0xFF);
    }
  }
  if (pad > 2) return false;
  size_t colon = out.find(':');
  if (colon == std::string::npos) return false;
  user = out.substr(0, colon);
  password = out.substr(colon + 1);
  return true;
}

}  // namespace cimbroker
