// Counting semaphore, wait group, reader/writer lock and bounded fan-out.
//
// Semaphore hands out slots first come, first served; Acquire waits on the
// caller's thread and gives up with the Context's error when the context
// ends first. WaitGroup waits for a number of tasks to call Done. RWLock is
// a writer-preferring reader/writer lock. ParallelFor runs one task per
// index on threads of its own, a bounded number at a time. All are safe to
// use from any number of threads; they must outlive their waiters.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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

// Runs body(i) for every i in [0, n), each on a thread of its own, at most
// `limit` at a time (no bound when limit <= 0), started in index order; it
// returns when every body has returned. Before index i starts it takes a
// slot, waiting on ctx; when ctx has ended first, body(i) is not run and
// skipped(i, ctx.Err()) is called in its place, on the caller's thread
// (nothing when skipped is empty). When no thread can be had, body(i) runs
// on the caller's thread.
void ParallelFor(const Context& ctx, size_t n, int64_t limit,
                 const std::function<void(size_t)>& body,
                 const std::function<void(size_t, const Error&)>& skipped = {});

}  // namespace quarn::lib::base
