// Counting semaphore, wait group, reader/writer lock and bounded fan-out.
//
// Semaphore hands out slots first come, first served; Acquire waits on the
// caller's thread and gives up with the Context's error when the context
// ends first. WaitGroup waits for a number of tasks to call Done. RWLock is
// a writer-preferring reader/writer lock. ParallelFor runs one task per
// index on a fixed pool of at most `limit` threads, the caller's among them,
// which take the indexes in order from a shared counter. StartThread starts
// a thread without throwing. All are safe to use from any number of
// threads; they must outlive their waiters.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace quarn::lib::base {

class Semaphore {
 public:
  explicit Semaphore(int64_t slots);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes n slots, waiting while they are taken. Returns ctx.Err() (and takes
  // nothing) when the context has ended or ends first.
  Error Acquire(const Context& ctx, int64_t n = 1);
  // Takes n slots only if they are free now and nobody waits.
  bool TryAcquire(int64_t n = 1);
  void Release(int64_t n = 1);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// A budget of bytes shared by tasks that run at once (page bodies being
// read, pages being parsed and extracted): each task takes its size before
// it starts and gives it back when its Share goes, so the sizes held
// together stay within the budget and the memory of the tasks with them. A
// task that took more than it came to need gives the rest back early
// (Keep). A task larger than the whole budget takes all of it, so it runs
// alone rather than never. Shares are handed out first come, first served
// (a large task waiting holds back the smaller ones behind it). A task that
// holds a share of one budget may wait for a share of another only if no
// task ever waits for them the other way round. A budget of zero or below
// admits everything.
class MemoryBudget {
 public:
  // Gives its bytes back when it goes; an empty Share holds nothing.
  class Share {
   public:
    Share() = default;
    Share(Share&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)), n_(o.n_) {}
    Share& operator=(Share&& o) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { Release(); }
    void Release();
    // Gives back what the share holds beyond n bytes.
    void Keep(int64_t n);
    int64_t bytes() const { return sem_ ? n_ : 0; }

   private:
    friend class MemoryBudget;
    Share(Semaphore* sem, int64_t n) : sem_(sem), n_(n) {}
    Semaphore* sem_ = nullptr;
    int64_t n_ = 0;
  };

  explicit MemoryBudget(int64_t bytes) : bytes_(bytes), sem_(bytes > 0 ? bytes : 1) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` (at most the whole budget), waiting while they are held by
  // others; ctx.Err() when the context ends first.
  Result<Share> Acquire(const Context& ctx, int64_t bytes);
  // The whole budget; zero or below: none.
  int64_t bytes() const { return bytes_; }

 private:
  int64_t bytes_;
  Semaphore sem_;
};

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(int64_t delta = 1);
  void Done() { Add(-1); }
  // Blocks until the count is zero.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// A writer-preferring reader/writer lock: once a writer waits, new readers
// wait behind it, so a stream of readers cannot starve writers (the
// standard library's shared_mutex prefers readers on glibc). Not
// re-entrant. Meets the Lockable and SharedLockable requirements, so
// std::unique_lock and std::shared_lock hold it.
class RWLock {
 public:
  RWLock();
  ~RWLock();
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

// Starts a thread running f. When the system gives no thread (it throws
// std::system_error for that) the error says so and f is dropped unrun.
Result<std::thread> StartThread(std::function<void()> f);

// How ParallelFor starts its threads; tests pass one that fails.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()>)>;

// Runs body(i) for every i in [0, n) on a fixed pool: the caller's thread
// and up to min(limit, n) - 1 threads of its own (n - 1 when limit <= 0), so
// at most `limit` bodies run at once and no more threads than that are alive.
// The threads take the indexes in order from a shared counter and are all
// joined before ParallelFor returns. Once ctx has ended no index is taken
// any more: for each one not taken skipped(i, ctx.Err()) is called after
// the pool has ended, on the caller's thread, in index order (nothing when
// skipped is empty). When a thread cannot be started the pool runs with the
// threads it has, at the least the caller's; ParallelFor never throws.
void ParallelFor(const Context& ctx, size_t n, int64_t limit,
                 const std::function<void(size_t)>& body,
                 const std::function<void(size_t, const Error&)>& skipped = {},
                 const ThreadStarter& start = StartThread);

}  // namespace quarn::lib::base
