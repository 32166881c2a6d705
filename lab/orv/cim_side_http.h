// A small HTTP/1.1 server for the virtual controller's CIM-XML service: one listening
// socket, plain or TLS (OpenSSL), one thread per connection, keep-alive, bodies with
// Content-Length only. Replies can be cut short on purpose (truncated or stalled body)
// to play a faulty controller.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace orvsim::http {

inline constexpr std::size_t kMaxHeader = 16 * 1024;
inline constexpr std::size_t kMaxBody = 8u << 20;

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of a header (case-insensitive name), empty when absent.
  std::string header(std::string_view name) const;
};

enum class Cut { None, Truncate, Stall };

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Cut cut = Cut::None;  // Truncate: half the body, then close. Stall: half, then wait.
};

using Handler = std::function<Reply(const Request&)>;

// TLS server context from a PEM certificate (chain) and key; null with *error on failure.
std::shared_ptr<SSL_CTX> make_tls_context(const std::string& cert, const std::string& key,
                                          std::string* error);

// Decodes standard base64; false on bad input.
bool base64_decode(std::string_view in, std::string& out);

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { stop(); }

  // Listens on addr:port (tls null: plain HTTP). stall_ms bounds a stalled reply.
  bool start(const std::string& addr, int port, std::shared_ptr<SSL_CTX> tls, Handler handler,
             long stall_ms, std::string* error);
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

  int listen_fd_ = -1;
  std::shared_ptr<SSL_CTX> tls_;
  Handler handler_;
  long stall_ms_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<Conn> conns_;
};

}  // namespace orvsim::http
