/*
 * Serves HTTP over plain TCP or TLS, with settings that can slow, limit, split or cut short the
 * answers. An accept thread starts one thread per connection, which reads a request, passes it to
 * the handler and writes the reply until the connection ends. The connection list and the count of
 * connections being served are shared between these threads under one mutex. stop() ends accepting
 * first, then wakes the connection threads and joins them.
 */
#include "cim_side_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "text.h"

namespace orvsim::http {

namespace {

constexpr int kIoTimeoutMs = 10000;  // an idle or silent client is dropped after this

using txt::iequals;

// One connection's byte stream, plain or TLS.
class Stream {
 public:
  // A null ctx leaves ssl_ null, which the methods take as plain TCP. The descriptor is borrowed:
  // serve() closes it.
  Stream(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx) ssl_ = SSL_new(ctx);
  }
  ~Stream() {
    if (ssl_) {
      // OpenSSL allows a shutdown only after a completed handshake.
      if (handshaken_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool handshake() {
    if (!ssl_) return true;
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    handshaken_ = true;
    return true;
  }
  bool tls() const { return ssl_ != nullptr; }
  bool resumed() const { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }
  // Bytes read (0 at end or error); waits at most wait_ms for the first byte.
  std::size_t read(char* buf, std::size_t n, long wait_ms = kIoTimeoutMs) {
    // Bytes already decrypted inside the SSL object are invisible to poll(), so polling first
    // could time out with data ready.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait_ms)) <= 0) return 0;
    }
    if (ssl_) {
      int r = SSL_read(ssl_, buf, static_cast<int>(n));
      if (r <= 0) {
        ERR_clear_error();
        return 0;
      }
      return static_cast<std::size_t>(r);
    }
    ssize_t r = ::recv(fd_, buf, n, 0);
    return r > 0 ? static_cast<std::size_t>(r) : 0;
  }
  bool write(std::string_view s) {
    while (!s.empty()) {
      if (ssl_) {
        int r = SSL_write(ssl_, s.data(), static_cast<int>(s.size()));
        if (r <= 0) {
          ERR_clear_error();
          return false;
        }
        s.remove_prefix(static_cast<std::size_t>(r));
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
        // default end the process.
        ssize_t r = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
        if (r <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(r));
      }
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
};

// Reads one request, waiting at most idle_ms for it to begin; false when the connection
// ended or the request is unusable (then *status says what to answer, 0 for nothing).
bool read_request(Stream& s, std::string& pending, Request& req, int* status, long idle_ms) {
  *status = 0;
  std::size_t end;
  char buf[16384];
  // pending may already hold the next request, read along with the previous one, so it is searched
  // before any read.
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxHeader) {
      *status = 400;
      return false;
    }
    // Nothing pending means the client is between requests and gets idle_ms. Once a byte has
    // arrived, the limit is kIoTimeoutMs for each read, not for the whole request.
    std::size_t n = s.read(buf, sizeof buf, pending.empty() ? idle_ms : kIoTimeoutMs);
    if (n == 0) return false;
    pending.append(buf, n);
  }
  const bool parsed = labhttp::parse_head(std::string_view(pending.data(), end), req, *status);
  // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n", end is 23, so the parser sees 23 bytes without the
  // final line break, and 27 are removed here.
  pending.erase(0, end + 4);
  std::size_t len = 0;
  if (!parsed || !labhttp::body_length(req, kMaxBody, len, *status)) return false;
  while (pending.size() < len) {
    std::size_t n = s.read(buf, sizeof buf);
    if (n == 0) return false;
    pending.append(buf, n);
  }
  req.body = pending.substr(0, len);
  // Bytes past the body belong to the next request and stay for the next call.
  pending.erase(0, len);
  return true;
}

// Content-Length is the size of the full body even if the caller then sends less of it; serve()
// uses this to make a reply visibly truncated.
std::string head_of(const Reply& r, bool close, bool chunked = false) {
  std::string o = labhttp::status_line(r.status);
  for (const auto& h : r.headers) o += h.first + ": " + h.second + "\r\n";
  if (chunked)
    o += "Transfer-Encoding: chunked\r\n";
  else
    o += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (close) o += "Connection: close\r\n";
  o += "\r\n";
  return o;
}

// The answer in chunks of 16 KiB, one write each (the head goes with the first), then
// the last chunk and the empty trailer as two more writes: with Nagle on, each of these
// small writes waits for the client to acknowledge what went before it.
bool write_in_pieces(Stream& s, const Reply& r, bool close) {
  constexpr std::size_t kPiece = 16 * 1024;
  std::string out = head_of(r, close, true);
  char size_line[16];
  for (std::size_t at = 0; at < r.body.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, r.body.size() - at);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
    out += size_line;
    out.append(r.body, at, n);
    out += "\r\n";
    if (!s.write(out)) return false;
    out.clear();
  }
  // Only an empty body leaves something in out here: the loop never ran, so the head is still
  // unsent.
  if (!out.empty() && !s.write(out)) return false;
  return s.write("0\r\n") && s.write("\r\n");
}

}  // namespace

std::shared_ptr<SSL_CTX> make_tls_context(const std::string& cert, const std::string& key,
                                          std::string* error) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) {
    *error = "cannot create a TLS context";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Checking that key and certificate match makes a wrong pair fail here rather than at each
  // handshake.
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    ERR_clear_error();
    *error = "cannot load the certificate " + cert + " and its key " + key;
    return nullptr;
  }
  return ctx;
}

bool Server::start(const std::string& addr, int port, std::shared_ptr<SSL_CTX> tls, Handler handler,
                   long stall_ms, std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The cast wraps an out-of-range port (65537 becomes 1), but the check below tests the original
  // value before sa is used.
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    *error = "bad listen address " + addr + ":" + std::to_string(port);
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 64) != 0) {
    *error = "cannot listen on " + addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // These are set before the thread starts because the threads read them without a lock. workers_
  // and writer_ are not set here, so they must be in place before start().
  listen_fd_ = fd;
  tls_ = std::move(tls);
  handler_ = std::move(handler);
  stall_ms_ = stall_ms;
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void Server::stop() {
  if (listen_fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that accept_loop() cannot test its wait condition, miss the notification
    // and then sleep on.
    stopping_ = true;
  }
  freed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joining before the close keeps the acceptor from using a descriptor number that has been
  // reused. After it, no connection can be added to conns_.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Conn& c : conns_) ::shutdown(c.fd, SHUT_RDWR);
  }
  reap(true);
}

void Server::reap(bool all) {
  std::vector<Conn> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || it->done->load()) {
        finished.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined without mu_, because a serving thread takes mu_ in its last steps and would otherwise
  // deadlock with this one.
  for (Conn& c : finished) c.thread.join();
}

void Server::accept_loop() {
  while (!stopping_) {
    if (workers_.processes > 0) {
      // Every process busy: the next connection waits in the listen backlog.
      std::unique_lock<std::mutex> lock(mu_);
      // With processes at 2, a third client is not accepted until serving_ drops to 1. Only this
      // thread raises serving_, so the free place cannot be taken before it is used below.
      freed_.wait(lock, [this] { return stopping_ || serving_ < workers_.processes; });
      if (stopping_) break;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // The pause keeps a lasting failure, such as running out of descriptors, from spinning the
      // loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    // mu_ stays held until the Conn is listed, so even a very short connection finds its own entry
    // when serve() clears the descriptor.
    ++serving_;
    note_connection("open");
    conns_.push_back(Conn{fd, std::thread([this, fd, done] {
                            serve(fd);
                            done->store(true);
                          }),
                          done});
  }
}

void Server::note(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  // note_connection() gets here holding mu_, so the lock order is mu_ then log_mu_; taking mu_ in
  // here would deadlock.
  std::lock_guard<std::mutex> lock(log_mu_);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Called with mu_ held.
void Server::note_connection(const char* what) {
  if (workers_.connection_log.empty()) return;
  // Steady clock times are useful only as differences between lines. Callers change serving_
  // first, so the logged count includes the event.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  note(workers_.connection_log, std::to_string(ms) + " " + what + " " + std::to_string(serving_));
}

void Server::serve(int fd) {
  // A link_delay_ms of 20 costs 40 ms before the handshake and 40 ms more before each answer.
  const auto link = std::chrono::milliseconds(2 * workers_.link_delay_ms);
  const long idle_ms = workers_.keepalive_ms > 0 ? workers_.keepalive_ms : kIoTimeoutMs;
  {
    if (workers_.link_delay_ms > 0) std::this_thread::sleep_for(link);
    if (writer_.chunked_pieces) {
      const int off = 0;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    }
    // The enclosing block destroys the Stream before the descriptor is closed, so the TLS shutdown
    // still has an open socket.
    Stream s(fd, tls_.get());
    const bool shaken = s.handshake();
    if (shaken && s.tls()) note(writer_.handshake_log, s.resumed() ? "resumed" : "full");
    if (shaken) {
      std::string pending;
      int served = 0;
      while (!stopping_) {
        Request req;
        int status = 0;
        if (!read_request(s, pending, req, &status, idle_ms)) {
          if (status) {
            Reply r;
            r.status = status;
            s.write(head_of(r, true));
          }
          break;
        }
        // Counted until the answer starts to go out: a client that waits for each whole
        // answer can never be seen with two requests at once.
        note(writer_.inflight_log, std::to_string(++inflight_));
        // Connection threads call the handler with no lock held, so it must cope with concurrent
        // calls.
        Reply r = handler_(req);
        if (workers_.link_delay_ms > 0) std::this_thread::sleep_for(link);
        --inflight_;
        ++served;
        const bool last =
            writer_.requests_per_connection > 0 && served >= writer_.requests_per_connection;
        // With requests_per_connection at 3, the third reply announces the close; 0 sets no limit.
        const bool close = r.cut != Cut::None || last || iequals(req.header("Connection"), "close");
        // The handler has already run, so its effects stand although the client gets no answer.
        if (r.cut == Cut::Drop) break;
        if (r.cut == Cut::None) {
          const bool ok = writer_.chunked_pieces ? write_in_pieces(s, r, close)
                                                 : s.write(head_of(r, close) + r.body);
          if (!ok || close) break;
          continue;
        }
        // A 1001-byte body is announced in full but only 500 bytes follow. Silent sends nothing,
        // not even the head.
        if (r.cut != Cut::Silent) s.write(head_of(r, true) + r.body.substr(0, r.body.size() / 2));
        if (r.cut == Cut::Stall || r.cut == Cut::Silent) {
          // Wait (bounded) until the client gives up or the controller stops.
          auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stall_ms_);
          while (!stopping_ && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // Waiting in 50 ms slices lets stop() be noticed soon. Arriving bytes are discarded;
            // an end of stream or an error ends the wait.
            if (poll(&p, 1, 50) > 0) {
              char b[256];
              if (::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0) break;
            }
          }
        }
        break;
      }
    }
  }
  {
    // Closing and setting the entry to -1 under one lock keeps stop() from shutting down a number
    // the kernel has since given to another socket.
    std::lock_guard<std::mutex> lock(mu_);
    ::close(fd);
    for (Conn& c : conns_)
      if (c.fd == fd) c.fd = -1;
    --serving_;
    note_connection("close");
  }
  // Wakes the acceptor if it is waiting for serving_ to fall below the limit.
  freed_.notify_all();
}

}  // namespace orvsim::http
