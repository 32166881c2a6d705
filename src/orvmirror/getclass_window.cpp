// Several GetClass transfers at once over the pool's multi handle. Each class is prepared
// exactly as get_class prepares it (its diagnostic lines kept aside), its transfer runs on
// one of the window's connections (TLS sessions come from the pool's cache, so a
// reconnect resumes the session), and its answer is handed out, with its diagnostic
// lines, only when every class before it has been. The transfers run on a thread of their
// own, which writes nothing to the log itself: the walk's thread takes the answers in
// order, converts them and writes the lines at each class's turn.
//
// The window adapts to what the CIMOM serves (AdaptiveWindow): a request on a new
// connection that gets no answer while the others do was not taken by the CIMOM; it is
// taken back, its connection closed, and sent again on one the CIMOM serves.
//
// Completeness comes first. A class asked again alone is one that
//  - failed because the CIMOM failed: the connection dropped or the answer timed out,
//    or a CIM_ERR_FAILED whose text says a provider ended; first a cheap request (the
//    last class answered) is repeated, with growing pauses, until the CIMOM answers
//    again;
//  - or failed while others ran beside it (a controller whose provider crashes on one
//    class takes the requests in flight down with it): then the window stops starting
//    transfers, lets the running ones end, and takes the rest of the walk one class at a
//    time.
// It is asked again until it is answered or fails promptly on its own (what fetching one
// class at a time gets). The asking again is bounded for the whole run
// ("mirror_retry_seconds") and writes nothing to the diagnostic log: the log, like the
// files, is what one at a time gives, with each class left out named at its turn.
#include "getclass_window.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "cimxml_codec.h"
#include "diag_log.h"
#include "getclass_client.h"
#include "mof_conversion.h"
#include "settings.h"
#include "text.h"

namespace orv {

namespace {

bool g_quick_acks = true;

// Classes prepared ahead of their turn, per request of the window: enough that the other
// connections keep working while the class whose turn it is takes long.
constexpr std::size_t kAheadPerRequest = 4;

// A try alone that fails faster than this is the class's own answer; a slower one hung
// on a controller that cannot answer yet.
constexpr auto kHungTry = std::chrono::seconds(10);
// Pauses between the tries of one class: doubling from the first to the last.
constexpr auto kFirstPause = std::chrono::seconds(1);
constexpr auto kLongestPause = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;

// What the run has spent so far on asking again (all walks together).
Clock::duration g_retry_spent{};

// Words of a CIM_ERR_FAILED by which a CIMOM says that the provider serving the request
// ended under it, so that the request itself was not answered.
bool says_provider_ended(const std::string& text) {
  const std::string t = txt::to_lower(text);
  if (t.find("provider") == std::string::npos) return false;
  for (const char* w : {"ended", "terminat", "crash", "died", "stopped", "exited"})
    if (t.find(w) != std::string::npos) return true;
  return false;
}

struct Pending {
  cclient_connection con{};
  char body[kRequestBodySize] = {};
  std::vector<std::string> log;  // what get_class writes for this class
  std::size_t index = 0;         // in the walk
  bool prepared = false;         // false: no transfer, the answer is null
  bool started = false;
  bool done = false;
  bool beside_others = false;   // another transfer ran while this one did
  bool new_connection = false;  // this try opened a connection
  bool taken_back = false;      // it was taken back once for a connection not accepted
  Clock::time_point began{};
  int result = -1;
  long http_status = 0;

  // The transfer failed or its answer holds no class (a CIM error).
  bool failed() const {
    return result != 0 || !con.response.data || !std::strstr(con.response.data, kClassStart);
  }

  // The CIM error of an answer without a class; false when the answer is none.
  bool cim_error(int* code, std::string* text) const {
    if (result != 0 || !con.response.data) return false;
    cimxml::Response r;
    std::string why;
    if (!cimxml::decode_response(con.response.data, r, &why) || !r.has_error) return false;
    *code = r.error_code;
    *text = r.error_description;
    return true;
  }

  // The CIMOM failed under the request: its connection dropped, its answer timed out, or
  // the provider ended.
  bool cimom_failed() const {
    if (!prepared || !failed()) return false;
    if (result == 0) {
      int code = 0;
      std::string text;
      return cim_error(&code, &text) && code == 1 && says_provider_ended(text);
    }
    return result != CURLE_HTTP_RETURNED_ERROR;
  }

  // Why the class holds no definition ("" when it holds one).
  std::string why_failed() const {
    if (!failed()) return {};
    if (!prepared) return "no request could be made";
    if (result == CURLE_HTTP_RETURNED_ERROR) return "HTTP status " + std::to_string(http_status);
    if (result != 0) return curl_easy_strerror(static_cast<CURLcode>(result));
    int code = 0;
    std::string text;
    if (cim_error(&code, &text)) return "CIM error " + std::to_string(code) + ": " + text;
    return "the answer holds no class";
  }

  // Ready for the transfer to be run again from its start.
  void restart() {
    for (string_data* b : {&con.response, &con.status}) {
      if (!b->data) continue;
      b->free = b->len;
      b->data[0] = '\0';
    }
    con.timeout = timeout_control{};
    con.asked = 0;
    started = done = new_connection = false;
    result = -1;
    http_status = 0;
  }
};

// Marks the try as one that opened a connection.
curl_socket_t open_socket(void* clientp, curlsocktype, curl_sockaddr* addr) {
  static_cast<Pending*>(clientp)->new_connection = true;
  return ::socket(addr->family, addr->socktype, addr->protocol);
}

}  // namespace

void set_getclass_quick_acks(bool on) { g_quick_acks = on; }

long mirror_retry_seconds() {
  return settings().get_long(kSetMirrorRetrySeconds, kDefaultRetrySeconds, 0, 86400);
}

struct ClassWindow::Impl {
  std::string ip, ipmi_dev_path, ns;
  std::vector<std::string> classes;
  ConnectionPool& pool = connection_pool();
  CURLM* multi = nullptr;
  Clock::duration retry_budget{};

  // The transfer thread's own.
  std::size_t prepared = 0;  // classes[0 .. prepared) are prepared or handed out
  std::size_t running = 0;   // transfers in the multi handle
  std::deque<std::unique_ptr<Pending>> pending;  // from the class whose turn it is
  bool alone = false;  // a transfer failed beside others: one class at a time from now on
  std::size_t last_answered = SIZE_MAX;  // the walk's last class answered with a class

  // Shared with the walk's thread, under `mutex`.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Pending>> ready;  // handed over, in walk order
  bool finished = false;                       // every class is in `ready` or taken
  bool stopping = false;
  std::thread thread;

  // The walk's thread's own.
  std::unique_ptr<Pending> taken;
  std::string why;

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (multi) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    for (auto* q : {&pending, &ready}) {
      for (auto& p : *q) {
        if (p->started && !p->done) curl_multi_remove_handle(multi, p->con.handle);
        free_con(&p->con);
      }
    }
    if (taken) free_con(&taken->con);
    pool.set_busy(false);
  }

  bool stop_asked() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  std::size_t ahead() const {
    return kAheadPerRequest * static_cast<std::size_t>(pool.window().size());
  }

  // The transfer goes over the pool's connections, with the pool's TLS sessions.
  void adopt(Pending& p) {
    CURL* h = p.con.handle;
    if (getclass_connection_reuse()) {
      if (CURLSH* share = pool.share()) curl_easy_setopt(h, CURLOPT_SHARE, share);
    }
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &p);
  }

  // Prepares classes up to the window's end, logging aside.
  void fill() {
    std::size_t handed;
    {
      std::lock_guard<std::mutex> lock(mutex);
      handed = ready.size();
    }
    while (prepared < classes.size() && pending.size() + handed < ahead()) {
      auto p = std::make_unique<Pending>();
      {
        LogCapture capture(p->log);
        p->prepared = prepare_get_class(ip.c_str(), ipmi_dev_path.c_str(), ns.c_str(),
                                        classes[prepared].c_str(), &p->con, p->body);
      }
      if (p->prepared)
        adopt(*p);
      else
        p->done = true;
      p->index = prepared;
      pending.push_back(std::move(p));
      ++prepared;
    }
  }

  // Starts prepared transfers, in walk order, while the window has room.
  void start() {
    if (!multi) return;  // one class at a time, each on a connection of its own
    for (auto& p : pending) {
      if (alone || running >= static_cast<std::size_t>(pool.window().size())) break;
      if (!p->prepared || p->started) continue;
      p->started = true;
      p->new_connection = false;
      p->began = Clock::now();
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

  // One request alone over the pool's connections.
  int run_alone(Pending& p) {
    p.started = true;
    p.new_connection = false;
    p.began = Clock::now();
    int result = ConnectionPool::run(multi, p.con.handle);
    if (result == CURLE_ABORTED_BY_CALLBACK) result = CURLE_OPERATION_TIMEDOUT;
    curl_easy_getinfo(p.con.handle, CURLINFO_RESPONSE_CODE, &p.http_status);
    p.done = true;
    return result;
  }

  // Gets the final answer of the class whose turn it is.
  void take_front() {
    Pending& front = *pending.front();
    if (!front.prepared || front.started) finish_front();
    if (front.prepared && !front.started) {
      // Its turn came, or it was taken back, after the window went one at a time.
      drain();
      front.result = run_alone(front);
    }
    const bool cimom = front.cimom_failed();
    if (front.prepared && front.failed() && (cimom || (alone && front.beside_others))) {
      drain();
      ask_again(front, cimom);
    }
    if (!front.failed()) last_answered = front.index;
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

  // Prepares p's class anew (its diagnostic lines dropped: they were written at the
  // class's turn) and runs it alone.
  void try_alone(Pending& p) {
    free_con(&p.con);
    std::vector<std::string> dropped;
    {
      LogCapture capture(dropped);
      p.prepared = prepare_get_class(ip.c_str(), ipmi_dev_path.c_str(), ns.c_str(),
                                     classes[p.index].c_str(), &p.con, p.body);
    }
    if (!p.prepared) {
      p.result = -1;
      return;
    }
    adopt(p);
    p.result = run_alone(p);
  }

  // Sleeps for the pause (bounded by what is left of the budget), then doubles it.
  void pause_after(Clock::duration& pause) {
    const Clock::duration wait = std::min(pause, retry_budget - g_retry_spent);
    if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
    g_retry_spent += wait;
    pause = std::min<Clock::duration>(pause * 2, kLongestPause);
  }

  // Asks for p's class alone until it is answered, fails promptly, or the run's time for
  // asking again is spent. After the CIMOM failed, the last class answered is asked first
  // (with growing pauses) until the CIMOM answers it again; with none answered yet, the
  // first pause comes before the class is asked.
  void ask_again(Pending& p, bool cimom_failed) {
    Clock::duration pause = kFirstPause;
    bool probe = cimom_failed;
    while (g_retry_spent < retry_budget && !stop_asked()) {
      if (probe && last_answered == SIZE_MAX) {
        pause_after(pause);
      } else if (probe) {
        const Clock::time_point began = Clock::now();
        Pending q;
        q.index = last_answered;
        try_alone(q);
        const bool answered = !q.failed();
        free_con(&q.con);
        g_retry_spent += Clock::now() - began;
        if (!answered) {
          if (g_retry_spent < retry_budget) pause_after(pause);
          continue;
        }
      }
      const Clock::time_point began = Clock::now();
      try_alone(p);
      const Clock::duration took = Clock::now() - began;
      g_retry_spent += took;
      if (!p.prepared || !p.failed() || took < kHungTry || g_retry_spent >= retry_budget) return;
      probe = true;
      pause_after(pause);
    }
  }

  // Runs the transfers until the one at the window's front has ended, or until it waits
  // unstarted (taken back) while the window goes one at a time: start() no longer starts
  // it, so the caller runs it alone.
  void finish_front() {
    Pending& front = *pending.front();
    while (!front.done && (front.started || !alone)) {
      int still = 0;
      if (curl_multi_perform(multi, &still) != CURLM_OK) {
        fail_running();
        break;
      }
      quick_acks();
      collect();
      watch_waits();
      start();
      if (front.done) break;
      if (curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) {
        fail_running();
        break;
      }
    }
  }

  // Requests whose answer has not begun after the window's wait: one on a new connection
  // while the CIMOM answers others was not taken by the CIMOM; it is taken back (once per
  // class) and its connection closed, and the window shrinks to the connections served.
  // Otherwise the window backs off.
  void watch_waits() {
    if (running == 0) return;
    AdaptiveWindow& w = pool.window();
    const Clock::time_point now = Clock::now();
    const Clock::duration limit = w.queued_after();
    int taken_back = 0;
    bool slow = false;
    for (auto& p : pending) {
      if (!p->started || p->done || now - p->began < limit) continue;
      curl_off_t began = 0;
      curl_easy_getinfo(p->con.handle, CURLINFO_STARTTRANSFER_TIME_T, &began);
      if (began > 0) continue;
      if (p->new_connection && !p->taken_back && w.answered_any()) {
        curl_multi_remove_handle(multi, p->con.handle);
        p->restart();
        p->taken_back = true;
        ++taken_back;
      } else if (running > 1) {
        slow = true;
      }
    }
    if (taken_back > 0) {
      running -= static_cast<std::size_t>(taken_back);
      w.not_accepted(w.size() - taken_back, now);
    } else if (slow) {
      w.slow(now);
    } else {
      return;
    }
    pool.apply_window();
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

  // Takes the results of ended transfers; each answer's wait goes to the window.
  void collect() {
    int left = 0;
    bool answered = false;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      for (auto& p : pending) {
        if (p->con.handle != m->easy_handle) continue;
        p->result = static_cast<int>(m->data.result);
        if (p->result == CURLE_ABORTED_BY_CALLBACK) p->result = CURLE_OPERATION_TIMEDOUT;
        curl_easy_getinfo(p->con.handle, CURLINFO_RESPONSE_CODE, &p->http_status);
        curl_off_t began = 0;
        if (p->result == 0 &&
            curl_easy_getinfo(p->con.handle, CURLINFO_STARTTRANSFER_TIME_T, &began) == CURLE_OK &&
            began > 0) {
          pool.window().answered(std::chrono::microseconds(began), Clock::now());
          answered = true;
        }
        p->done = true;
        curl_multi_remove_handle(multi, p->con.handle);
        --running;
        if (p->beside_others && p->failed()) alone = true;
        break;
      }
    }
    if (answered) pool.apply_window();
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

  // The transfer thread: fetches ahead and hands the answers over in walk order.
  void run() {
    std::vector<std::string> stray;
    LogCapture capture(stray);  // nothing of this thread reaches the log by itself
    while (!stop_asked()) {
      fill();
      if (pending.empty()) {
        if (prepared >= classes.size()) break;
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return stopping || ready.size() < ahead(); });
        continue;
      }
      start();
      take_front();
      std::unique_ptr<Pending> front = std::move(pending.front());
      pending.pop_front();
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready.push_back(std::move(front));
      }
      cv.notify_all();
    }
    drain();
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    cv.notify_all();
  }
};

ClassWindow::ClassWindow(const char* ip, const char* ipmi_dev_path, const char* ns,
                         std::vector<std::string> classes)
    : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.ip = ip;
  w.ipmi_dev_path = ipmi_dev_path;
  w.ns = ns;
  w.classes = std::move(classes);
  w.retry_budget = std::chrono::seconds(mirror_retry_seconds());
  // The first classes are prepared here, so that the controller selection of the first
  // request of the process (its probes and their log lines) runs on the walk's thread.
  // The probes go on connections of their own: the pool's idle ones are closed first, so
  // that a CIMOM with few processes does not keep a probe waiting behind them until its
  // keep-alive ends.
  if (getclass_selection_pending()) w.pool.close_all();
  w.multi = w.pool.multi();
  w.fill();
  w.pool.set_busy(true);
  w.thread = std::thread([&w] { w.run(); });
}

ClassWindow::~ClassWindow() = default;

char* ClassWindow::next() {
  Impl& w = *impl_;
  w.why.clear();
  {
    std::unique_lock<std::mutex> lock(w.mutex);
    w.cv.wait(lock, [&] { return !w.ready.empty() || w.finished; });
    if (w.ready.empty()) return nullptr;
    w.taken = std::move(w.ready.front());
    w.ready.pop_front();
  }
  w.cv.notify_all();
  if (w.multi) curl_multi_wakeup(w.multi);
  replay_log(w.taken->log);
  w.why = w.taken->why_failed();
  std::unique_ptr<Pending> p = std::move(w.taken);
  return finish_get_class(&p->con, p->result);
}

const std::string& ClassWindow::left_out() const { return impl_->why; }

}  // namespace orv
