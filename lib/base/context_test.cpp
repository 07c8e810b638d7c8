#include "lib/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace quarn::lib::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelFromAnotherThreadWakesWaitersAndRunsAfterFuncsOnce) {
  auto [ctx, cancel] = WithCancel(Background());
  auto [child, child_cancel] = WithTimeout(ctx, 1h);
  std::atomic<int> ran{0};
  auto stop = AfterFunc(child, [&] { ran++; });
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&, c = child] {
      if (Is(c.Wait(), Canceled)) woke++;
    });
  std::this_thread::sleep_for(20ms);
  std::thread([c = cancel] { c(); }).join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 4);
  cancel();
  child_cancel();
  for (int i = 0; i < 100 && ran.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(stop());
  EXPECT_EQ(child.Err().Message(), "context canceled");
}

TEST(Context, DeadlinePassesAndIsATimeout) {
  auto [ctx, cancel] = WithTimeout(Background(), 30ms);
  EXPECT_FALSE(ctx.Err());
  Error e = ctx.WaitFor(5s);
  EXPECT_TRUE(Is(e, DeadlineExceeded));
  EXPECT_TRUE(IsTimeout(e));
  EXPECT_EQ(e.Message(), "context deadline exceeded");
  // A child cannot outlive its parent's deadline.
  auto [child, cc] = WithTimeout(ctx, 1h);
  EXPECT_TRUE(Is(child.Err(), DeadlineExceeded));
  cancel();
  cc();
}

// Contexts that end or go before their deadline leave the timer's queue;
// the others with the same deadline, queued before and after them, still
// end at it.
TEST(Context, DeadlinesOfEndedContextsDoNotTakeOthersWithThem) {
  const TimePoint at = Clock::now() + 60ms;
  auto [first, cancel_first] = WithDeadline(Background(), at);
  auto [ended, cancel_ended] = WithDeadline(Background(), at);
  std::optional<std::pair<Context, CancelFunc>> gone = WithDeadline(Background(), at);
  auto [last, cancel_last] = WithDeadline(Background(), at);
  cancel_ended();
  gone.reset();
  EXPECT_TRUE(Is(ended.Err(), Canceled));
  EXPECT_TRUE(Is(first.WaitFor(5s), DeadlineExceeded));
  EXPECT_TRUE(Is(last.WaitFor(5s), DeadlineExceeded));
  cancel_first();
  cancel_last();
}

// The timer sleeps until the earliest deadline; when that context ends
// first, its queue entry goes while the timer still sleeps on it, and a
// nearer deadline wakes the timer with the entry gone.
TEST(Context, EarliestDeadlineEndedFirstLeavesTheTimerSound) {
  auto [far, cancel_far] = WithTimeout(Background(), 10s);
  std::this_thread::sleep_for(50ms);
  cancel_far();
  auto [near, cancel_near] = WithTimeout(Background(), 1ms);
  EXPECT_TRUE(Is(near.WaitFor(5s), DeadlineExceeded));
  EXPECT_TRUE(Is(far.Err(), Canceled));
  cancel_near();
}

TEST(Context, StoppedAfterFuncNeverRuns) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> ran{0};
  auto stop = AfterFunc(ctx, [&] { ran++; });
  EXPECT_TRUE(stop());
  cancel();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(Background().Err());
}

}  // namespace
}  // namespace quarn::lib::base
