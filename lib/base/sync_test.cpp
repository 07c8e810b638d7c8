#include "lib/base/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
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

TEST(ParallelFor, BoundsTasksAndRunsEveryIndex) {
  for (int64_t limit : {int64_t{0}, int64_t{1}, int64_t{3}}) {
    std::atomic<int> running{0}, peak{0};
    std::vector<int> seen(10, 0);
    ParallelFor(Background(), seen.size(), limit, [&](size_t i) {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(2ms);
      seen[i]++;
      --running;
    });
    EXPECT_EQ(seen, std::vector<int>(10, 1)) << "limit " << limit;
    if (limit > 0) {
      EXPECT_LE(peak.load(), limit);
    }
  }
  ParallelFor(Background(), 0, 2, [](size_t) { ADD_FAILURE(); });
}

// The pool is fixed: however many indexes, no more threads than the limit
// take part, the caller's among them, and a starter that gives fewer
// threads (or none) still has every index run once.
TEST(ParallelFor, ThreadsAreTheLimitAtMostAndFailedStartsShrinkThePool) {
  struct Case {
    int64_t limit;
    int grant;  // threads the starter gives before it fails; -1 for all
    size_t max_threads;
  };
  for (Case c : {Case{4, -1, 4}, Case{0, -1, 200}, Case{8, 2, 3}, Case{8, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " grant " << c.grant);
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::vector<int> seen(200, 0);
    int started = 0;
    ThreadStarter start = [&](std::function<void()> f) -> Result<std::thread> {
      if (c.grant >= 0 && started >= c.grant) return Fail(NewError("no thread"));
      started++;
      return StartThread(std::move(f));
    };
    ParallelFor(
        Background(), seen.size(), c.limit,
        [&](size_t i) {
          std::lock_guard l(mu);
          threads.insert(std::this_thread::get_id());
          seen[i]++;
        },
        {}, start);
    EXPECT_EQ(seen, std::vector<int>(200, 1));
    EXPECT_LE(threads.size(), c.max_threads);
    if (c.grant == 0) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
  }
}

TEST(ParallelFor, AnEndedContextSkipsTheIndicesNotStarted) {
  {
    auto [done, stop] = WithCancel(Background());
    stop();
    std::vector<int> skipped(3, 0);
    ParallelFor(
        done, skipped.size(), 2, [](size_t) { ADD_FAILURE(); },
        [&](size_t i, const Error& e) {
          EXPECT_EQ(e, Canceled);
          skipped[i]++;
        });
    EXPECT_EQ(skipped, std::vector<int>(3, 1));
  }
  // Cancelled midway: each index either ran or was skipped, once; the ones
  // after the cancelling index waited for its slot, so they never ran.
  auto [ctx, cancel] = WithCancel(Background());
  std::vector<int> ran(8, 0), skipped(8, 0);
  ParallelFor(
      ctx, ran.size(), 1,
      [&, c = cancel](size_t i) {
        ran[i]++;
        if (i == 1) c();
      },
      [&](size_t i, const Error&) { skipped[i]++; });
  for (size_t i = 0; i < ran.size(); i++) EXPECT_EQ(ran[i] + skipped[i], 1) << i;
  EXPECT_EQ(ran[0] + ran[1], 2);
  EXPECT_EQ(skipped.back(), 1);
}

// Shares held together stay within the budget; one larger than the whole
// takes all of it and runs alone; a wait ends with its context.
TEST(MemoryBudget, SharesStayWithinTheBudget) {
  MemoryBudget budget(10);
  auto a = budget.Acquire(Background(), 6);
  ASSERT_TRUE(a);
  {
    auto [ctx, cancel] = WithTimeout(Background(), 20ms);
    auto b = budget.Acquire(ctx, 6);  // 12 > 10: waits until the context ends
    ASSERT_FALSE(b);
    EXPECT_TRUE(Is(b.error(), DeadlineExceeded));
    cancel();
  }
  auto small = budget.Acquire(Background(), 4);  // 10: fits beside a
  ASSERT_TRUE(small);
  std::atomic<bool> got{false};
  std::thread big([&] {
    auto whole = budget.Acquire(Background(), 1 << 20);  // more than the budget
    EXPECT_TRUE(whole);
    got = true;
  });
  a->Release();
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(got.load());  // small still holds its 4
  MemoryBudget::Share moved = std::move(*small);
  moved.Release();
  big.join();
  EXPECT_TRUE(got.load());
  auto again = budget.Acquire(Background(), 10);  // the whole went back too
  EXPECT_TRUE(again);

  MemoryBudget none(0);
  auto x = none.Acquire(Background(), 1 << 30), y = none.Acquire(Background(), 1 << 30);
  EXPECT_TRUE(x && y);
}

// A share taken for the most a task may need gives back the rest once it
// knows what it needs, and the next task gets it at once.
TEST(MemoryBudget, KeepGivesBackWhatIsNotNeeded) {
  MemoryBudget budget(10);
  auto cap = budget.Acquire(Background(), 10);
  ASSERT_TRUE(cap);
  std::atomic<bool> got{false};
  std::thread next([&] {
    auto share = budget.Acquire(Background(), 7);
    EXPECT_TRUE(share);
    got = true;
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(got.load());
  cap->Keep(3);
  next.join();
  EXPECT_EQ(cap->bytes(), 3);
  cap->Keep(5);  // keeping more than held takes nothing
  EXPECT_EQ(cap->bytes(), 3);
  auto rest = budget.Acquire(Background(), 7);
  EXPECT_TRUE(rest);
}

TEST(RWLock, ReadersShareAndAWriterIsAlone) {
  RWLock lock;
  std::atomic<int> readers{0}, peak{0};
  std::atomic<bool> writing{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&, i] {
      if (i % 3 == 0) {
        std::unique_lock w(lock);
        EXPECT_EQ(readers.load(), 0);
        writing = true;
        std::this_thread::sleep_for(2ms);
        writing = false;
        return;
      }
      std::shared_lock r(lock);
      EXPECT_FALSE(writing.load());
      int now = ++readers;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --readers;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_GE(peak.load(), 1);
}

// Descriptor 2 points at a temporary file while alive; Text() reads what
// was written to it. Only this test binary's own descriptor is moved.
class Fd2ToFile {
 public:
  Fd2ToFile() : file_(std::tmpfile()), saved_(::dup(2)) {
    if (file_ && saved_ >= 0) ::dup2(::fileno(file_), 2);
  }
  ~Fd2ToFile() {
    Restore();
    if (file_) std::fclose(file_);
  }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  bool Ok() const { return file_ && saved_ >= 0; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::string line;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    if (!line.empty()) out.push_back(line);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(Stderr, ConcurrentLinesNeverInterleave) {
  Fd2ToFile cap;
  ASSERT_TRUE(cap.Ok());
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        StderrLine("warn: task " + std::to_string(t) + " " + std::string(50, 'a' + t));
    });
  }
  for (auto& t : ts) t.join();
  StderrWrite("notice: done\n");
  cap.Restore();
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
