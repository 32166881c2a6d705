// The HTTP request side of the lab broker: request head parsing, body
// reading, and Basic login decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cimbroker {

inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// A connection's byte stream: a plain socket or a TLS session on it.
struct Stream {
  void* ctx = nullptr;
  // Bytes read (0 at the end, negative on error or time-out).
  long (*read)(void* ctx, char* buf, std::size_t n) = nullptr;
  // False when the peer is gone.
  bool (*write)(void* ctx, const char* buf, std::size_t n) = nullptr;
};

// The plain stream of a socket (ctx points to the descriptor).
Stream socket_stream(int* fd);

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;  // case-insensitive
};

// Parses the request line and headers (the text before the blank line).
// On failure returns false with the HTTP status to answer.
bool parse_http_head(std::string_view head, HttpRequest& req, int& fail_status);

// The body length a parsed head announces (0 without Content-Length for
// methods without a body); false with the status to answer.
bool http_body_length(const HttpRequest& req, std::size_t max_body, std::size_t& len,
                      int& fail_status);

// Reads one request. On failure returns false with the HTTP status to
// answer (0 when the peer just went away).
bool read_http_request(Stream& s, std::size_t max_body, HttpRequest& req, int& fail_status);

// Decodes "Basic <base64>" into user and password.
bool parse_basic_auth(std::string_view header, std::string& user, std::string& password);

// Writes all of p to a socket; false when the peer is gone.
bool write_all(int fd, const char* p, std::size_t n);

}  // namespace cimbroker
