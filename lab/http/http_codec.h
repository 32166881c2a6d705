// What the lab's HTTP/1.1 servers (the broker and the virtual controller's CIM-XML service)
// share of the protocol: the request head, the body length it announces, Basic logins and
// the status lines of answers. Reading from and writing to connections stays with each
// server, as do their limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace labhttp {

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (case-insensitive), null when absent.
  const std::string* header(std::string_view name) const;
};

// Parses the request line and headers (the text before the blank line) into a fresh req.
// On failure returns false with the HTTP status to answer.
bool parse_head(std::string_view head, Request& req, int& fail_status);

// The body length a parsed head announces (0 without Content-Length for methods without a
// body); false with the status to answer.
bool body_length(const Request& req, std::size_t max_body, std::size_t& len, int& fail_status);

// Decodes standard base64; false on bad input.
bool base64_decode(std::string_view in, std::string& out);

// Decodes "Basic <base64>" into user and password.
bool parse_basic_auth(std::string_view header, std::string& user, std::string& password);

// "HTTP/1.1 <status> <reason>\r\n".
std::string status_line(int status);

}  // namespace labhttp
