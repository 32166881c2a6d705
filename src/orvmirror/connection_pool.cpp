#include "connection_pool.h"

#include <algorithm>
#include <vector>

#include "settings.h"

namespace orv {

namespace {

using Clock = AdaptiveWindow::Clock;
using std::chrono::milliseconds;

constexpr int kFirstSize = 2;
constexpr std::size_t kRecentAnswers = 32;
// Rounds at the size below the one at which requests queued before that size is tried
// again: doubled after every try that queued again (at most 1024).
constexpr int kGoodRoundsBeforeRetry = 8;
constexpr int kMostRetryShift = 7;
// Before enough answers are known, and at least: a request waits this long before it
// counts as queued (a lost SYN alone costs a second, so a new connection gets more).
constexpr auto kQueuedFloor = milliseconds(100);
constexpr auto kQueuedUnknown = milliseconds(1000);
// A round after growing keeps the pace when its middle wait is at most twice the last
// one's and this much more (timer noise on fast answers).
constexpr auto kPaceSlack = milliseconds(5);

Clock::duration middle(std::deque<Clock::duration> d) {
  std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
  return d[d.size() / 2];
}

}  // namespace

int mirror_connections() {
  return static_cast<int>(settings().get_long(kSetMirrorConnections, kDefaultMirrorConnections, 1,
                                              kMaxMirrorConnections));
}

AdaptiveWindow::AdaptiveWindow(int cap)
    : cap_(std::max(1, cap)), size_(std::min(kFirstSize, cap_)), limit_(cap_ + 1) {}

void AdaptiveWindow::answered(Clock::duration wait, Clock::time_point now) {
  recent_.push_back(wait);
  if (recent_.size() > kRecentAnswers) recent_.pop_front();
  round_.push_back(wait);
  if (round_.size() < static_cast<std::size_t>(size_)) return;
  // A round counts once a request sent at its size could have been seen to queue.
  if (now - changed_ < queued_after()) return;
  const Clock::duration m = middle(round_);
  round_.clear();
  slowed_ = false;
  if (grew_from_ > 0 && m > 2 * last_round_ + kPaceSlack) {
    // The added requests only queued: back to the size before, and stay below this one.
    limit_ = size_;
    size_ = grew_from_;
    grew_from_ = 0;
    good_rounds_ = 0;
    if (retrying_) strikes_ = std::min(strikes_ + 1, kMostRetryShift);
    retrying_ = false;
    changed_ = now;
    return;
  }
  if (grew_from_ > 0) retrying_ = false;
  grew_from_ = 0;
  last_round_ = m;
  ++good_rounds_;
  if (size_ + 1 == limit_ && limit_ <= cap_ && good_rounds_ >= kGoodRoundsBeforeRetry << strikes_) {
    ++limit_;
    retrying_ = true;
  }
  const int grown = std::min({cap_, size_ * 2, limit_ - 1});
  if (grown > size_) {
    grew_from_ = size_;
    size_ = grown;
    good_rounds_ = 0;
    changed_ = now;
  }
}

Clock::duration AdaptiveWindow::queued_after() const {
  if (recent_.size() < 4) return kQueuedUnknown;
  return std::max<Clock::duration>(kQueuedFloor, 8 * middle(recent_));
}

void AdaptiveWindow::back_to(int size, Clock::time_point now) {
  size = std::max(1, std::min(size, size_));
  if (retrying_) strikes_ = std::min(strikes_ + 1, kMostRetryShift);
  retrying_ = false;
  limit_ = std::min(limit_, size_);
  changed_ = now;
  size_ = size;
  grew_from_ = 0;
  good_rounds_ = 0;
  round_.clear();
}

void AdaptiveWindow::not_accepted(int answering, Clock::time_point now) {
  back_to(answering, now);
  // One more than the CIMOM served is where requests queue.
  limit_ = std::min(limit_, size_ + 1);
}

void AdaptiveWindow::slow(Clock::time_point now) {
  if (slowed_) return;
  back_to(size_ / 2, now);
  slowed_ = true;
}

ConnectionPool::~ConnectionPool() {
  close_all();
  if (share_) curl_share_cleanup(share_);
  delete window_;
}

CURLM* ConnectionPool::multi() {
  if (!multi_) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    if (multi_) apply_window();
  }
  return multi_;
}

CURLSH* ConnectionPool::share() {
  if (!share_) {
    share_ = curl_share_init();
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
  }
  return share_;
}

AdaptiveWindow& ConnectionPool::window() {
  if (!window_) window_ = new AdaptiveWindow(mirror_connections());
  return *window_;
}

void ConnectionPool::apply_window() {
  if (!multi_) return;
  const long n = window().size();
  // No new connection beyond the window (the oldest idle one is closed first), and no
  // idle one kept beyond it once a transfer gives its connection back.
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, n);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, n);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, n);
}

void ConnectionPool::close_all() {
  if (multi_) curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

int ConnectionPool::perform(void* pool, void* easy) {
  auto* self = static_cast<ConnectionPool*>(pool);
  CURL* e = static_cast<CURL*>(easy);
  CURLM* m = self->busy_ ? nullptr : self->multi();
  if (!m) return curl_easy_perform(e);
  if (CURLSH* s = self->share()) curl_easy_setopt(e, CURLOPT_SHARE, s);
  const int result = run(m, e);
  curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
  return result;
}

int ConnectionPool::run(CURLM* m, CURL* e) {
  if (!m || curl_multi_add_handle(m, e) != CURLM_OK) return curl_easy_perform(e);
  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    int still = 0;
    if (curl_multi_perform(m, &still) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (!done && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(m, e);
  return static_cast<int>(result);
}

ConnectionPool& connection_pool() {
  static ConnectionPool pool;
  return pool;
}

}  // namespace orv
