#include "lib/base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/base/stderr.h"

namespace quarn::lib::base {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, BoundsConcurrencyAndServesInOrder) {
  Semaphore sem(2);
  std::atomic<int> running{0}, peak{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      ASSERT_FALSE(sem.Acquire(Background()));
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
      sem.Release();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(peak.load(), 2);
  EXPECT_TRUE(sem.TryAcquire(2));
  EXPECT_FALSE(sem.TryAcquire());
}

TEST(Semaphore, AcquireEndsWithTheContext) {
  Semaphore sem(1);
  ASSERT_FALSE(sem.Acquire(Background()));
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  Error e = sem.Acquire(ctx);
  EXPECT_TRUE(IsTimeout(e));
  sem.Release();
  auto [done, stop] = WithCancel(Background());
  stop();
  EXPECT_EQ(sem.Acquire(done), Canceled);  // an ended context never takes a slot
  // The cancelled waiters left nothing behind: the slot is free again.
  EXPECT_TRUE(sem.TryAcquire());
  cancel();
}

TEST(Semaphore, CancelledHeadOfQueueLetsOthersThrough) {
  Semaphore sem(2);
  ASSERT_FALSE(sem.Acquire(Background()));  // one slot left
  auto [ctx, cancel] = WithCancel(Background());
  std::thread big([&, c = ctx] { EXPECT_EQ(sem.Acquire(c, 2), Canceled); });
  // Once the big request waits, the free slot is held back for it.
  while (sem.TryAcquire()) {
    sem.Release();
    std::this_thread::sleep_for(1ms);
  }
  std::atomic<bool> small_done{false};
  std::thread small([&] {
    EXPECT_FALSE(sem.Acquire(Background()));
    small_done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(small_done.load());  // first come, first served
  cancel();
  big.join();
  small.join();
  EXPECT_TRUE(small_done.load());
}

TEST(WaitGroup, WaitsForAllTasks) {
  WaitGroup wg;
  std::atomic<int> done{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 5; ++i) {
    wg.Add();
    ts.emplace_back([&] {
      std::this_thread::sleep_for(2ms);
      ++done;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 5);
  for (auto& t : ts) t.join();
  wg.Wait();  // zero: returns at once
}

TEST(Stderr, ConcurrentLinesNeverInterleave) {
  StderrCapture cap;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        StderrLine("warn: task " + std::to_string(t) + " " + std::string(50, 'a' + t));
    });
  }
  for (auto& t : ts) t.join();
  StderrWrite("notice: done\n");
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 801u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    char c = lines[i].back();
    EXPECT_EQ(lines[i], "warn: task " + std::to_string(c - 'a') + " " + std::string(50, c));
  }
  EXPECT_EQ(lines.back(), "notice: done");
}

}  // namespace
}  // namespace quarn::lib::base
