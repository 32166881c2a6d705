// CIM operations over HTTP for the lab broker: one connection per thread,
// optional Basic login, CIM-XML requests decoded and answered through the
// codec, each operation run through the broker's provider registry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "http.h"
#include "tls.h"

namespace cimbroker {

inline constexpr const char kRealm[] = "cimbroker";

struct TlsContext;

struct ServerConfig {
  TlsContext* tls = nullptr;  // HTTPS when set
  bool auth = false;
  std::string user;
  std::string password;  // never logged
  int io_timeout_ms = 30000;
};

// Answers one CIM-XML request body: the HTTP status, extra headers and body.
struct HttpAnswer {
  int status = 200;
  std::vector<std::string> headers;
  std::string body;
};
HttpAnswer answer_cim_request(Broker& broker, const std::string& body,
                              const std::string& principal);

// Serves one accepted connection (TLS first when configured) and closes it.
void serve_connection(Broker& broker, const ServerConfig& cfg, int fd);
// Serves one request on an open stream.
void serve_stream(Broker& broker, const ServerConfig& cfg, Stream& stream);

}  // namespace cimbroker
