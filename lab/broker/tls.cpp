#include "tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace cimbroker {

struct TlsContext {
  SSL_CTX* ctx = nullptr;
};

namespace {

std::string ssl_error() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

long tls_read(void* ctx, char* buf, std::size_t n) {
  int r = SSL_read(static_cast<SSL*>(ctx), buf, static_cast<int>(n > 1u << 30 ? 1u << 30 : n));
  if (r > 0) return r;
  int e = SSL_get_error(static_cast<SSL*>(ctx), r);
  ERR_clear_error();
  return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool tls_write(void* ctx, const char* buf, std::size_t n) {
  while (n > 0) {
    int chunk = static_cast<int>(n > 1u << 30 ? 1u << 30 : n);
    int w = SSL_write(static_cast<SSL*>(ctx), buf, chunk);
    if (w <= 0) {
      ERR_clear_error();
      return false;
    }
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

TlsContext* tls_server_context(const std::string& cert_file, const std::string& key_file,
                               std::string& err) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    err = ssl_error();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    err = ssl_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  auto* t = new TlsContext;
  t->ctx = ctx;
  return t;
}

void tls_free_context(TlsContext* ctx) {
  if (!ctx) return;
  SSL_CTX_free(ctx->ctx);
  delete ctx;
}

TlsSession::~TlsSession() { close(); }

bool TlsSession::accept(TlsContext* ctx, int fd, std::string& err) {
  SSL* ssl = SSL_new(ctx->ctx);
  if (!ssl || SSL_set_fd(ssl, fd) != 1) {
    err = ssl_error();
    if (ssl) SSL_free(ssl);
    return false;
  }
  if (SSL_accept(ssl) != 1) {
    err = ssl_error();
    SSL_free(ssl);
    return false;
  }
  ssl_ = ssl;
  return true;
}

Stream TlsSession::stream() {
  Stream s;
  s.ctx = ssl_;
  s.read = tls_read;
  s.write = tls_write;
  return s;
}

void TlsSession::close() {
  if (!ssl_) return;
  SSL_shutdown(static_cast<SSL*>(ssl_));
  ERR_clear_error();
  SSL_free(static_cast<SSL*>(ssl_));
  ssl_ = nullptr;
}

}  // namespace cimbroker
