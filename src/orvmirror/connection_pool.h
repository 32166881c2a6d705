// The run's connections to the controller's CIMOM and the window of requests sent at once.
//
// Every request of the walk (the namespace and class name enumerations as well as the
// GetClass transfers) goes over one libcurl multi handle, whose connection cache holds no
// more connections than the window allows: when the window shrinks, the idle connections
// beyond it are closed as transfers end, and a new connection is opened only after the
// oldest idle one beyond the window is closed. So the walk never holds CIMOM processes it
// does not use, and the next step reuses a connection the last one left instead of
// queueing behind it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>

namespace orv {

// Requests sent at once at most (setting "mirror_connections", 1 to
// kMaxMirrorConnections; 1 fetches one class at a time).
inline constexpr int kDefaultMirrorConnections = 16;
inline constexpr int kMaxMirrorConnections = 16;

// The "mirror_connections" setting, or the default when unset or out of range.
int mirror_connections();

// The window of requests at once: it starts at two and doubles after every round of
// answers (as many answers as it is wide, and at least queued_after() since the size
// changed) whose middle wait kept the pace of the round before, and backs off at once
// when requests queue at the CIMOM: to the size before when a round after growing waited
// more than twice as long; to the requests still answered when one on a new connection
// waits past queued_after() (the CIMOM did not take the connection); to half when one on
// a used connection does. The size at which requests queued is tried again only after 8
// good rounds at the size below, twice as many after each try that queued again.
class AdaptiveWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AdaptiveWindow(int cap);

  int size() const { return size_; }
  int cap() const { return cap_; }

  // A request's answer began `wait` after the request was started (a new connection's
  // set-up included).
  void answered(Clock::duration wait, Clock::time_point now);
  // Whether any answer began yet.
  bool answered_any() const { return !recent_.empty(); }
  // How long a request may wait for its answer to begin before it counts as queued.
  Clock::duration queued_after() const;
  // Requests on new connections waited past queued_after(); `answering` is the size less
  // those requests.
  void not_accepted(int answering, Clock::time_point now);
  // A request on a connection in use waited past queued_after().
  void slow(Clock::time_point now);

 private:
  void back_to(int size, Clock::time_point now);

  int cap_;
  int size_;
  int limit_;          // the smallest size at which requests queued; cap_ + 1 when none
  int grew_from_ = 0;  // the size before the last growth, until its round ended
  int good_rounds_ = 0;
  int strikes_ = 0;               // tries of a size that queued before and queued again
  bool retrying_ = false;         // the size is such a try, not yet judged
  Clock::time_point changed_{};   // when the size last changed
  bool slowed_ = false;           // slow() acted in this round
  Clock::duration last_round_{};  // middle wait of the last round
  std::deque<Clock::duration> recent_;
  std::deque<Clock::duration> round_;
};

class ConnectionPool {
 public:
  ConnectionPool() = default;
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The multi handle (null when it cannot be made) and the TLS session and name cache of
  // the pool's transfers.
  CURLM* multi();
  CURLSH* share();

  // The window, its cap the "mirror_connections" setting (read at the first use).
  AdaptiveWindow& window();
  // Applies the window's size to the connection cache.
  void apply_window();

  // Closes every connection (nothing may be running on the pool).
  void close_all();

  // While a window's transfers run, requests from elsewhere go on connections of their own.
  void set_busy(bool busy) { busy_ = busy; }

  // The CIM client's transport (cmciSetPerform): one request over the pool's connections.
  static int perform(void* pool, void* easy);
  // Runs easy to its end on multi, nothing else running there (null: curl_easy_perform);
  // the CURLcode.
  static int run(CURLM* multi, CURL* easy);

 private:
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  AdaptiveWindow* window_ = nullptr;
  bool busy_ = false;
};

// The pool of the process's walk.
ConnectionPool& connection_pool();

}  // namespace orv
