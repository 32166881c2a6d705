// The adaptive window's rule: growth while answers keep their pace, the back-offs, and the
// size at which requests queued held off.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "connection_pool.h"

namespace {

using orv::AdaptiveWindow;
using Clock = AdaptiveWindow::Clock;
using std::chrono::milliseconds;

// Feeds answers of `wait` ms, one every `gap` ms of a clock the test moves, until `count`
// have been given; returns the sizes seen after each answer.
struct Feed {
  AdaptiveWindow w;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  explicit Feed(int cap) : w(cap) {}
  void answers(int count, int wait_ms, int gap_ms = 400) {
    for (int i = 0; i < count; ++i) {
      now += milliseconds(gap_ms);
      w.answered(milliseconds(wait_ms), now);
    }
  }
};

TEST(AdaptiveWindow, GrowsWhileAnswersKeepThePaceUpToTheCap) {
  struct Case {
    int cap, first, grown;
  } cases[] = {{1, 1, 1}, {2, 2, 2}, {5, 2, 5}, {16, 2, 16}};
  for (const Case& c : cases) {
    Feed f(c.cap);
    EXPECT_EQ(f.w.size(), c.first) << "cap " << c.cap;
    f.answers(200, 10);
    EXPECT_EQ(f.w.size(), c.grown) << "cap " << c.cap;
  }
}

TEST(AdaptiveWindow, ARoundThatWaitsLongerAfterGrowingGoesBack) {
  Feed f(16);
  f.answers(2, 10);  // round at 2
  ASSERT_EQ(f.w.size(), 4);
  f.answers(4, 40);  // four times the wait: the two added only queued
  EXPECT_EQ(f.w.size(), 2);
  f.answers(2, 10);  // below the size that queued, growth goes on
  EXPECT_EQ(f.w.size(), 3);
  f.answers(3 * 7, 10);  // seven good rounds at 3: 4 is not tried yet
  EXPECT_EQ(f.w.size(), 3);
  f.answers(3, 10);  // the eighth
  EXPECT_EQ(f.w.size(), 4);
  f.answers(4, 40);  // queued again
  EXPECT_EQ(f.w.size(), 3);
  f.answers(3 * 15, 10);  // now sixteen rounds
  EXPECT_EQ(f.w.size(), 3);
  f.answers(3, 10);
  EXPECT_EQ(f.w.size(), 4);
}

TEST(AdaptiveWindow, ANewConnectionNotTakenShrinksToTheServedAndHoldsOff) {
  Feed f(16);
  f.answers(2 + 4, 10);
  ASSERT_EQ(f.w.size(), 8);
  f.w.not_accepted(4, f.now);  // a CIMOM of four processes
  EXPECT_EQ(f.w.size(), 4);
  f.answers(4 * 7, 10);
  EXPECT_EQ(f.w.size(), 4);
  f.answers(4, 10);
  EXPECT_EQ(f.w.size(), 5);  // tried again after eight good rounds
  f.w.not_accepted(4, f.now);
  EXPECT_EQ(f.w.size(), 4);
  f.answers(4 * 8, 10);
  EXPECT_EQ(f.w.size(), 4);  // twice as many rounds now
  f.answers(4 * 8, 10);
  EXPECT_EQ(f.w.size(), 5);
}

TEST(AdaptiveWindow, SlowAnswersHalveOncePerRoundAndNeverBelowOne) {
  Feed f(16);
  f.answers(2 + 4 + 8, 10);
  ASSERT_EQ(f.w.size(), 16);
  f.w.slow(f.now);
  f.w.slow(f.now);
  EXPECT_EQ(f.w.size(), 8);
  AdaptiveWindow one(1);
  one.slow(Clock::now());
  one.not_accepted(0, Clock::now());
  EXPECT_EQ(one.size(), 1);
}

TEST(AdaptiveWindow, QueuedAfterFollowsTheRecentWaits) {
  struct Case {
    int answers, wait_ms;
    long expect_ms;
  } cases[] = {{0, 0, 1000}, {3, 50, 1000}, {8, 5, 100}, {8, 50, 400}};
  for (const Case& c : cases) {
    Feed f(16);
    f.answers(c.answers, c.wait_ms);
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(f.w.queued_after()).count(), c.expect_ms)
        << c.answers << " answers of " << c.wait_ms << " ms";
  }
}

TEST(AdaptiveWindow, ARoundCountsOnlyOnceASizeCouldHaveQueued) {
  Feed f(16);
  f.answers(2, 10);
  ASSERT_EQ(f.w.size(), 4);
  f.answers(4 * 5, 10, 1);  // answers 1 ms apart: the new size is not yet judged
  EXPECT_EQ(f.w.size(), 4);
}

}  // namespace
