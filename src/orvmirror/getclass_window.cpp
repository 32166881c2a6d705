// Several GetClass transfers at once over libcurl's multi interface. Each class is
// prepared exactly as get_class prepares it (its diagnostic lines kept aside), its
// transfer runs on one of up to N connections (connections and TLS sessions come from
// the client's shared cache, so a reconnect resumes the session), and its answer is
// handed out, with its diagnostic lines, only when every class before it has been.
#include "getclass_window.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <deque>
#include <utility>

#include "diag_log.h"
#include "getclass_client.h"
#include "settings.h"

namespace orv {

namespace {

bool g_quick_acks = true;

// Classes prepared ahead of their turn, per connection: enough that the other
// connections keep working while the class whose turn it is takes long.
constexpr std::size_t kWindowPerConnection = 4;

struct Pending {
  cclient_connection con{};
  char body[kRequestBodySize] = {};
  std::vector<std::string> log;  // what get_class writes for this class
  bool prepared = false;         // false: no transfer, the answer is null
  bool started = false;
  bool done = false;
  int result = -1;
};

}  // namespace

void set_getclass_quick_acks(bool on) { g_quick_acks = on; }

int mirror_connections() {
  return static_cast<int>(settings().get_long(kSetMirrorConnections, kDefaultMirrorConnections, 1,
                                              kMaxMirrorConnections));
}

struct ClassWindow::Impl {
  std::string ip, ipmi_dev_path, ns;
  std::vector<std::string> classes;
  std::size_t connections = 1;
  std::size_t window = 1;
  std::size_t prepared = 0;  // classes[0 .. prepared) are in `pending` or handed out
  std::size_t running = 0;   // transfers in the multi handle
  std::deque<std::unique_ptr<Pending>> pending;  // from the class whose turn it is
  CURLM* multi = nullptr;

  ~Impl() {
    for (auto& p : pending) {
      if (p->started && !p->done) curl_multi_remove_handle(multi, p->con.handle);
      free_con(&p->con);
    }
    if (multi) curl_multi_cleanup(multi);
  }

  // Prepares classes up to the window's end, logging aside.
  void fill() {
    while (prepared < classes.size() && pending.size() < window) {
      auto p = std::make_unique<Pending>();
      {
        LogCapture capture(p->log);
        p->prepared = prepare_get_class(ip.c_str(), ipmi_dev_path.c_str(), ns.c_str(),
                                        classes[prepared].c_str(), &p->con, p->body);
      }
      if (!p->prepared) p->done = true;
      pending.push_back(std::move(p));
      ++prepared;
    }
  }

  // Starts prepared transfers, in walk order, while connections are free.
  void start() {
    for (auto& p : pending) {
      if (running >= connections) break;
      if (!p->prepared || p->started) continue;
      p->started = true;
      if (curl_multi_add_handle(multi, p->con.handle) != CURLM_OK) {
        p->done = true;
        continue;
      }
      ++running;
    }
  }

  // Runs the transfers until the one at the window's front has ended.
  void finish_front() {
    Pending& front = *pending.front();
    while (!front.done) {
      int still = 0;
      if (curl_multi_perform(multi, &still) != CURLM_OK) {
        fail_running();
        break;
      }
      quick_acks();
      collect();
      start();
      if (front.done) break;
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        fail_running();
        break;
      }
    }
  }

  // Acknowledges what has arrived at once instead of after the delayed-ACK time-out
  // (Linux keeps TCP_QUICKACK only until the next ACK, so it is set again after every
  // round of receiving). A controller that writes the end of an answer as small writes
  // with Nagle on sends each only once the one before it is acknowledged; without this
  // each answer would wait about 40 ms.
  void quick_acks() {
    if (!g_quick_acks) return;
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    int maxfd = -1;
    if (curl_multi_fdset(multi, &r, &w, &e, &maxfd) != CURLM_OK) return;
    const int one = 1;
    for (int fd = 0; fd <= maxfd; ++fd)
      if (FD_ISSET(fd, &r)) setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }

  // Takes the results of ended transfers.
  void collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      for (auto& p : pending) {
        if (p->con.handle != m->easy_handle) continue;
        p->result = static_cast<int>(m->data.result);
        p->done = true;
        curl_multi_remove_handle(multi, p->con.handle);
        --running;
        break;
      }
    }
  }

  // The multi handle itself failed: every running transfer counts as failed.
  void fail_running() {
    for (auto& p : pending) {
      if (!p->started || p->done) continue;
      curl_multi_remove_handle(multi, p->con.handle);
      p->done = true;
      p->result = -1;
    }
    running = 0;
  }
};

ClassWindow::ClassWindow(const char* ip, const char* ipmi_dev_path, const char* ns,
                         std::vector<std::string> classes, int connections)
    : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.ip = ip;
  w.ipmi_dev_path = ipmi_dev_path;
  w.ns = ns;
  w.classes = std::move(classes);
  w.connections = connections > 1 ? static_cast<std::size_t>(connections) : 1;
  if (w.connections > 1) {
    w.window = w.connections * kWindowPerConnection;
    w.multi = curl_multi_init();
    if (w.multi) {
      curl_multi_setopt(w.multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(w.connections));
      curl_multi_setopt(w.multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(w.connections));
    } else {
      w.connections = 1;  // one at a time, as without the window
    }
  }
}

ClassWindow::~ClassWindow() = default;

char* ClassWindow::next() {
  Impl& w = *impl_;
  if (w.connections == 1) {
    if (w.prepared >= w.classes.size()) return nullptr;
    const std::string& cn = w.classes[w.prepared++];
    return get_class(w.ip.c_str(), w.ipmi_dev_path.c_str(), w.ns.c_str(), cn.c_str());
  }
  w.fill();
  if (w.pending.empty()) return nullptr;
  w.start();
  replay_log(w.pending.front()->log);
  w.finish_front();
  std::unique_ptr<Pending> front = std::move(w.pending.front());
  w.pending.pop_front();
  return finish_get_class(&front->con, front->result);
}

}  // namespace orv
