#include "http_codec.h"

#include <strings.h>

#include "text.h"

namespace labhttp {

namespace {

// Header names and values: spaces and tabs around them, and a stray carriage return at the end.
std::string_view trim(std::string_view s) {
  return txt::trim_back(txt::trim_front(s, " \t"), " \t\r");
}

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (txt::iequals(h.first, name)) return &h.second;
  return nullptr;
}

bool parse_head(std::string_view head, Request& req, int& fail_status) {
  req = Request();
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

bool body_length(const Request& req, std::size_t max_body, std::size_t& len, int& fail_status) {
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

bool base64_decode(std::string_view in, std::string& out) {
  out.clear();
  unsigned val = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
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
  return pad <= 2;
}

bool parse_basic_auth(std::string_view header, std::string& user, std::string& password) {
  if (header.size() < 6 || strncasecmp(header.data(), "Basic ", 6) != 0) return false;
  std::string out;
  if (!base64_decode(trim(header.substr(6)), out)) return false;
  size_t colon = out.find(':');
  if (colon == std::string::npos) return false;
  user = out.substr(0, colon);
  password = out.substr(colon + 1);
  return true;
}

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
}

}  // namespace labhttp
