// Several GetClass transfers at once over libcurl's multi interface. Each class is
// prepared exactly as get_class prepares it (its diagnostic lines kept aside), its
// transfer runs on one of up to N connections (connections and TLS sessions come from
// the client's shared cache, so a reconnect resumes the session), and its answer is
// handed out, with its diagnostic lines, only when every class before it has been.
//
// Completeness comes first. A transfer that fails while others run beside it may have
// failed because of them (a controller whose provider crashes on one class takes the
// requests in flight down with it), so then the window stops starting transfers, lets
// the running ones end, and takes the rest of the walk one class at a time; each class
// that failed beside others is asked again alone, pausing longer after each try that
// hung, until it is answered or fails promptly on its own (what fetching one class at a
// time gets). The asking again is bounded for the whole run ("mirror_retry_seconds") and
// writes nothing to the diagnostic log: the log, like the files, is what one at a time
// gives.
#include "getclass_window.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "diag_log.h"
#include "getclass_client.h"
#include "mof_conversion.h"
#include "settings.h"

namespace orv {

namespace {

bool g_quick_acks = true;

// Classes prepared ahead of their turn, per connection: enough that the other
// connections keep working while the class whose turn it is takes long.
constexpr std::size_t kWindowPerConnection = 4;

// A try alone that fails faster than this is the class's own answer; a slower one hung
// on a controller that cannot answer yet.
constexpr auto kHungTry = std::chrono::seconds(10);
// Pauses between the tries of one class: doubling from the first to the last.
constexpr auto kFirstPause = std::chrono::seconds(1);
constexpr auto kLongestPause = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;

// What the run has spent so far on asking again (all walks together).
Clock::duration g_retry_spent{};

struct Pending {
  cclient_connection con{};
  char body[kRequestBodySize] = {};
  std::vector<std::string> log;  // what get_class writes for this class
  std::size_t index = 0;         // in the walk
  bool prepared = false;         // false: no transfer, the answer is null
  bool started = false;
  bool done = false;
  bool beside_others = false;  // another transfer ran while this one did
  int result = -1;

  // The transfer failed or its answer holds no class (a CIM error).
  bool failed() const {
    return result != 0 || !con.response.data || !std::strstr(con.response.data, kClassStart);
  }
};

}  // namespace

void set_getclass_quick_acks(bool on) { g_quick_acks = on; }

int mirror_connections() {
  return static_cast<int>(settings().get_long(kSetMirrorConnections, kDefaultMirrorConnections, 1,
                                              kMaxMirrorConnections));
}

long mirror_retry_seconds() {
  return settings().get_long(kSetMirrorRetrySeconds, kDefaultRetrySeconds, 0, 86400);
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
  bool alone = false;  // a transfer failed beside others: one class at a time from now on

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
      p->index = prepared;
      pending.push_back(std::move(p));
      ++prepared;
    }
  }

  // Starts prepared transfers, in walk order, while connections are free.
  void start() {
    for (auto& p : pending) {
      if (alone || running >= connections) break;
      if (!p->prepared || p->started) continue;
      p->started = true;
      if (curl_multi_add_handle(multi, p->con.handle) != CURLM_OK) {
        p->done = true;
        continue;
      }
      if (running > 0) {
        p->beside_others = true;
        for (auto& q : pending)
          if (q->started && !q->done) q->beside_others = true;
      }
      ++running;
    }
  }

  // Gets the answer of the class whose turn it is.
  void take_front() {
    Pending& front = *pending.front();
    if (front.prepared && !front.started) {
      // Its turn came after the window went one at a time.
      drain();
      front.started = true;
      front.result = get_response(&front.con);
      front.done = true;
      return;
    }
    finish_front();
    if (alone && front.prepared && front.beside_others && front.failed()) {
      drain();
      ask_again(front);
    }
  }

  // Lets every running transfer end.
  void drain() {
    while (running > 0) {
      int still = 0;
      if (curl_multi_perform(multi, &still) != CURLM_OK) {
        fail_running();
        break;
      }
      collect();
      if (running == 0) break;
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        fail_running();
        break;
      }
    }
  }

  // Asks for p's class alone until it is answered, fails promptly, or the run's time for
  // asking again is spent. The request is made anew; its diagnostic lines were written
  // at the class's turn, so the new ones are dropped.
  void ask_again(Pending& p) {
    const Clock::duration budget = std::chrono::seconds(mirror_retry_seconds());
    Clock::duration pause = kFirstPause;
    while (g_retry_spent < budget) {
      const Clock::time_point began = Clock::now();
      free_con(&p.con);
      std::vector<std::string> dropped;
      bool ok;
      {
        LogCapture capture(dropped);
        ok = prepare_get_class(ip.c_str(), ipmi_dev_path.c_str(), ns.c_str(),
                               classes[p.index].c_str(), &p.con, p.body);
      }
      p.result = ok ? get_response(&p.con) : -1;
      const Clock::duration took = Clock::now() - began;
      g_retry_spent += took;
      if (!ok || !p.failed() || took < kHungTry || g_retry_spent >= budget) return;
      const Clock::duration wait = std::min(pause, budget - g_retry_spent);
      std::this_thread::sleep_for(wait);
      g_retry_spent += wait;
      pause = std::min<Clock::duration>(pause * 2, kLongestPause);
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
        if (p->beside_others && p->failed()) alone = true;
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
      p->beside_others = true;
    }
    running = 0;
    alone = true;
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
  w.take_front();
  std::unique_ptr<Pending> front = std::move(w.pending.front());
  w.pending.pop_front();
  return finish_get_class(&front->con, front->result);
}

}  // namespace orv
