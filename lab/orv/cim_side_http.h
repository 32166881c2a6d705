// A small HTTP/1.1 server for the virtual controller's CIM-XML service: one listening
// socket, plain or TLS (OpenSSL), one thread per connection, keep-alive, request bodies
// with Content-Length only. It can play a CIMOM with a fixed number of HTTP worker
// processes (see Workers). Replies can be cut short on purpose (truncated or stalled
// body, or the connection dropped without an answer) to play a faulty controller, and
// can be written the way a common CIMOM writes them (see Writer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http_codec.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace orvsim::http {

inline constexpr std::size_t kMaxHeader = 16 * 1024;
inline constexpr std::size_t kMaxBody = 8u << 20;

struct Request : labhttp::Request {
  // The value of a header (case-insensitive name), empty when absent.
  std::string header(std::string_view name) const {
    const std::string* v = labhttp::Request::header(name);
    return v ? *v : std::string();
  }
};

enum class Cut { None, Truncate, Stall, Drop, Silent };

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Truncate: half the body, then close. Stall: half, then wait. Drop: close without
  // writing anything. Silent: wait without writing anything, then close.
  Cut cut = Cut::None;
};

// How answers go out.
struct Writer {
  // Like a common CIMOM: chunked transfer coding with the body in 16 KiB pieces, then,
  // after the body is flushed, the last chunk and the (empty) trailer as two separate
  // small writes; Nagle's algorithm stays on. Otherwise the whole answer with its
  // Content-Length goes out in one write.
  bool chunked_pieces = false;
  // A connection is closed after this many requests (0: kept as long as the client
  // wants); the last answer says "Connection: close".
  int requests_per_connection = 0;
  // One line per TLS handshake, "full" or "resumed".
  std::string handshake_log;
  // One line per request, the number of requests this listener had read and not yet
  // begun to answer at that moment (this one included).
  std::string inflight_log;
};

// How many connections are served at once and for how long an idle one is kept.
struct Workers {
  // At most this many connections are served at once (0: no limit); a further one is not
  // accepted (it waits in the listen backlog) until one of them closes.
  int processes = 0;
  // An idle kept-alive connection is closed after this long (0: 10 s, as any silent client); it
  // holds its place among the processes until then.
  long keepalive_ms = 0;
  // A link this long one way: each answer goes out a round trip (twice this) after it was
  // made, and a new connection's handshake begins a round trip after it was accepted.
  long link_delay_ms = 0;
  // One line per connection accepted or closed: "MS open N" or "MS close N", MS the
  // system's monotonic clock in milliseconds, N the connections then being served.
  std::string connection_log;
};

using Handler = std::function<Reply(const Request&)>;

// TLS server context from a PEM certificate (chain) and key; null with *error on failure.
std::shared_ptr<SSL_CTX> make_tls_context(const std::string& cert, const std::string& key,
                                          std::string* error);

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { stop(); }

  // Listens on addr:port (tls null: plain HTTP). stall_ms bounds a stalled or silent reply.
  bool start(const std::string& addr, int port, std::shared_ptr<SSL_CTX> tls, Handler handler,
             long stall_ms, std::string* error);
  // Before start.
  void set_writer(Writer w) { writer_ = std::move(w); }
  void set_workers(Workers w) { workers_ = std::move(w); }
  void stop();

 private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void accept_loop();
  void serve(int fd);
  void reap(bool all);
  void note(const std::string& path, const std::string& line);
  void note_connection(const char* what);

  int listen_fd_ = -1;
  std::shared_ptr<SSL_CTX> tls_;
  Handler handler_;
  long stall_ms_ = 0;
  Writer writer_;
  Workers workers_;
  std::atomic<int> inflight_{0};
  std::mutex log_mu_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable freed_;  // a connection ended (or the server stops)
  int serving_ = 0;                // connections accepted and not yet closed
  std::vector<Conn> conns_;
};

}  // namespace orvsim::http
