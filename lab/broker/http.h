// The HTTP request side of the lab broker: reading a request from a connection. The
// request head, its body length and Basic logins are the lab's HTTP codec.
#pragma once

#include <cstddef>
#include <string>

#include "http_codec.h"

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

using HttpRequest = labhttp::Request;
using labhttp::parse_basic_auth;

// Reads one request. On failure returns false with the HTTP status to
// answer (0 when the peer just went away).
bool read_http_request(Stream& s, std::size_t max_body, HttpRequest& req, int& fail_status);

// Writes all of p to a socket; false when the peer is gone.
bool write_all(int fd, const char* p, std::size_t n);

}  // namespace cimbroker
