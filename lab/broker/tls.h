// TLS for the lab broker's HTTPS port (OpenSSL).
#pragma once

#include <string>

#include "http.h"

namespace cimbroker {

struct TlsContext;

// A server context from a PEM certificate chain and its key; NULL with err.
TlsContext* tls_server_context(const std::string& cert_file, const std::string& key_file,
                               std::string& err);
void tls_free_context(TlsContext* ctx);

// One server-side session on an accepted socket.
class TlsSession {
 public:
  TlsSession() = default;
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  bool accept(TlsContext* ctx, int fd, std::string& err);
  Stream stream();
  void close();

 private:
  void* ssl_ = nullptr;
};

}  // namespace cimbroker
