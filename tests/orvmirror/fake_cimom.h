// A small scripted HTTP/1.1 server standing in for the controller's CIM service in the
// GetClass client's tests: it records every request and answers each by a handler, on
// keep-alive connections. Answers can be cut (connection closed) or stalled mid-body.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gctest {

struct HttpRequest {
  std::string request_line;
  std::vector<std::string> header_lines;  // in order, without CR LF
  std::string body;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)
  std::string header(const std::string& name) const;  // value, "" when absent
};

struct HttpAnswer {
  int status = 200;
  std::string body;
  // After half the body: kClose closes, kStall sends nothing more, kTrickle sends one more
  // byte every few milliseconds (reports keep arriving, the body never completes).
  enum Cut { kWhole, kClose, kStall, kTrickle } cut = kWhole;
};

class FakeCimom {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;
  FakeCimom() = default;
  ~FakeCimom() { stop(); }
  bool start(const char* addr, int port, Handler handler);
  void stop();
  std::vector<HttpRequest> requests();
  int connections() const { return connections_.load(); }

 private:
  void serve(int fd, int conn);
  int listen_fd_ = -1;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
};

}  // namespace gctest
