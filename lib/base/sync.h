// Counting semaphore and wait group.
//
// Semaphore hands out slots first come, first served; Acquire waits on the
// caller's thread and gives up with the Context's error when the context
// ends first. WaitGroup waits for a number of tasks to call Done. Both are
// safe to use from any number of threads; they must outlive their waiters.
#pragma once

#include <condition_variable>
#include <cstdint>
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

}  // namespace quarn::lib::base
