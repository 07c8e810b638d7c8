/*
 * Implements the waiting primitives and the thread pool. A Semaphore keeps its count and its queue
 * of waiters in one State under a mutex; Release, or a front waiter that gives up, runs Notify,
 * which charges slots to waiters before they wake. MemoryBudget counts bytes as semaphore slots,
 * which its Share gives back. ParallelFor lets its threads draw indexes from one atomic counter,
 * whose final value tells which indexes were skipped.
 */
#include "lib/base/sync.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/base/format.h"

namespace quarn::lib::base {

struct Semaphore::State {
  struct Waiter {
    int64_t n;
    bool ready = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  int64_t size = 0;
  int64_t cur = 0;
  std::list<std::shared_ptr<Waiter>> waiters;

  // Hands slots to the waiters at the front, in order. Called with mu held.
  void Notify() {
    bool woke = false;
    // Stops at the first waiter that does not fit: with one slot free and the front wanting 2, a
    // later request for 1 waits too, so large requests do not starve.
    while (!waiters.empty()) {
      Waiter& w = *waiters.front();
      if (size - cur < w.n) break;
      // Charged before the waiter wakes, so that no other caller can take the slots in between.
      cur += w.n;
      w.ready = true;
      waiters.pop_front();
      woke = true;
    }
    if (woke) cv.notify_all();
  }
};

Semaphore::Semaphore(int64_t slots) : s_(std::make_shared<State>()) {
  s_->size = slots;
}

Error Semaphore::Acquire(const Context& ctx, int64_t n) {
  if (Error e = ctx.Err()) return e;
  std::unique_lock<std::mutex> l(s_->mu);
  if (s_->size - s_->cur >= n && s_->waiters.empty()) {
    s_->cur += n;
    return Error();
  }
  if (n > s_->size) {
    // Can never be satisfied: wait only for the context.
    l.unlock();
    return ctx.Wait();
  }
  auto me = std::make_shared<State::Waiter>(State::Waiter{n});
  s_->waiters.push_back(me);
  std::weak_ptr<State> weak = s_;
  l.unlock();
  // The callback takes mu so that its wake-up cannot fall between the waiter's check of ctx.Done()
  // and its sleep. The weak pointer keeps it off a State that is gone.
  auto stop = AfterFunc(ctx, [weak] {
    if (auto st = weak.lock()) {
      std::lock_guard<std::mutex> g(st->mu);
      st->cv.notify_all();
    }
  });
  l.lock();
  s_->cv.wait(l, [&] { return me->ready || ctx.Done(); });
  if (me->ready) {
    l.unlock();
    stop();
    return Error();
  }
  bool front = s_->waiters.front() == me;
  s_->waiters.remove(me);
  // Only the front waiter holds others back, so its leaving may let smaller requests through.
  if (front) s_->Notify();
  l.unlock();
  stop();
  return ctx.Err();
}

bool Semaphore::TryAcquire(int64_t n) {
  std::lock_guard<std::mutex> l(s_->mu);
  if (s_->size - s_->cur >= n && s_->waiters.empty()) {
    s_->cur += n;
    return true;
  }
  return false;
}

void Semaphore::Release(int64_t n) {
  std::lock_guard<std::mutex> l(s_->mu);
  s_->cur -= n;
  if (s_->cur < 0) {
    std::fputs("quarn: semaphore released more than held\n", stderr);
    std::abort();
  }
  s_->Notify();
}

Result<MemoryBudget::Share> MemoryBudget::Acquire(const Context& ctx, int64_t bytes) {
  if (bytes_ <= 0) return Share();
  // With a budget of 10, 0 becomes 1 and 20 becomes 10. A request above the semaphore's size would
  // only wait for the context to end.
  const int64_t n = std::clamp<int64_t>(bytes, 1, bytes_);
  if (Error e = sem_.Acquire(ctx, n)) return Fail(e);
  return Share(&sem_, n);
}

MemoryBudget::Share& MemoryBudget::Share::operator=(Share&& o) noexcept {
  if (this != &o) {
    Release();
    sem_ = std::exchange(o.sem_, nullptr);
    n_ = o.n_;
  }
  return *this;
}

void MemoryBudget::Share::Release() {
  // The pointer is cleared first, so a second call, or the destructor later, gives nothing back
  // twice.
  if (sem_) std::exchange(sem_, nullptr)->Release(n_);
}

void MemoryBudget::Share::Keep(int64_t n) {
  n = std::max<int64_t>(n, 1);  // an empty share would be no share
  if (!sem_ || n >= n_) return;
  sem_->Release(n_ - n);
  n_ = n;
}

void WaitGroup::Add(int64_t delta) {
  std::lock_guard<std::mutex> l(mu_);
  count_ += delta;
  if (count_ < 0) {
    std::fputs("quarn: negative WaitGroup counter\n", stderr);
    std::abort();
  }
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return count_ == 0; });
}

RWLock::RWLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

RWLock::~RWLock() {
  pthread_rwlock_destroy(&lock_);
}

void RWLock::lock() {
  pthread_rwlock_wrlock(&lock_);
}

void RWLock::unlock() {
  pthread_rwlock_unlock(&lock_);
}

void RWLock::lock_shared() {
  pthread_rwlock_rdlock(&lock_);
}

void RWLock::unlock_shared() {
  pthread_rwlock_unlock(&lock_);
}

Result<std::thread> StartThread(std::function<void()> f) {
  try {
    return std::thread(std::move(f));
  } catch (const std::system_error& e) {
    return Fail(Errorf("cannot start a thread: %s", e.what()));
  }
}

void ParallelFor(const Context& ctx, size_t n, int64_t limit,
                 const std::function<void(size_t)>& body,
                 const std::function<void(size_t, const Error&)>& skipped,
                 const ThreadStarter& start) {
  if (n == 0) return;
  const size_t size = limit > 0 ? std::min(n, static_cast<size_t>(limit)) : n;
  std::atomic<size_t> next{0};
  auto work = [&] {
    while (!ctx.Done()) {
      size_t i = next.fetch_add(1);
      if (i >= n) return;
      body(i);
    }
  };
  std::vector<std::thread> threads;
  // n is not 0 here, so size is at least 1 and size - 1 cannot wrap round.
  threads.reserve(size - 1);
  for (size_t k = 1; k < size; k++) {
    auto t = start(work);
    if (!t) break;  // the pool is what the system gave, the caller's thread at the least
    threads.push_back(std::move(*t));
  }
  work();
  for (auto& t : threads) t.join();
  if (!skipped) return;
  // The counter can pass n, since a thread that finds no index left has still added 1; hence the
  // min.
  for (size_t i = std::min(next.load(), n); i < n; i++) skipped(i, ctx.Err());
}

}  // namespace quarn::lib::base
