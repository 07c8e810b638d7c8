#include "lib/base/context.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn::lib::base {

namespace {

class TimeoutError final : public ErrorImpl {
 public:
  std::string Message() const override { return "context deadline exceeded"; }
};

}  // namespace

const Error Canceled = NewError("context canceled");
const Error DeadlineExceeded = MakeError<TimeoutError>();

bool IsTimeout(const Error& err) {
  return Is(err, DeadlineExceeded);
}

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once
  // Set with err (under mu): Err() on a live context, the common call by
  // far, then takes no lock that every thread sharing the context contends.
  std::atomic<bool> ended{false};
  std::optional<TimePoint> deadline;  // fixed before the context is handed out
  Error deadline_cause;
  std::weak_ptr<ContextState> parent;
  std::vector<std::weak_ptr<ContextState>> children;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  uint64_t parent_link = 0;  // id of our callback in the parent
  uint64_t timer_id = 0;  // our entry in the timer's queue, 0 when none (fixed before handed out)

  void Cancel(Error cause);
  ~ContextState();
};

namespace {

// One thread fires every deadline. A context that ends before its
// deadline, or goes, leaves the queue at once: the queue holds the
// contexts still waiting, not every request of the last timeout's span
// (a crawl makes thousands a second, each with a deadline half a minute
// off), and a new deadline, later than those queued under the same
// timeout, goes in at the end without a walk down the queue.
class Timer {
 public:
  static Timer& Get() {
    static Timer* t = new Timer();  // never destroyed: contexts may outlive statics
    return *t;
  }
  // An id for Add and Remove, taken before Add so that it is in the state
  // before the deadline can fire.
  uint64_t NewId() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  // Queues s's deadline under id.
  void Add(TimePoint when, std::weak_ptr<ContextState> s, uint64_t id) {
    std::lock_guard<std::mutex> l(mu_);
    // The thread sleeps until the earliest deadline, so a later one (each
    // new request's, under the same timeout as those before it) needs no
    // wake-up.
    bool earliest = queue_.empty() || when < queue_.begin()->first;
    // At the end in constant time when it is the latest, else where it goes.
    queue_.emplace_hint(queue_.end(), when, Entry{std::move(s), id});
    if (!started_) {
      // Without a thread to be had the deadlines wait for the next Add to
      // try again; a throw here would end the process.
      try {
        std::thread([this] { Loop(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
      }
    }
    if (earliest) cv_.notify_one();
  }
  // Takes the entry id queued for when out, if it is still queued. The
  // thread needs no wake-up: it finds the next entry when it wakes.
  void Remove(TimePoint when, uint64_t id) {
    std::lock_guard<std::mutex> l(mu_);
    auto [it, end] = queue_.equal_range(when);
    for (; it != end; ++it)
      if (it->second.id == id) {
        queue_.erase(it);
        return;
      }
  }

 private:
  struct Entry {
    std::weak_ptr<ContextState> state;
    uint64_t id;
  };
  void Loop() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto it = queue_.begin();
      if (it->first > Clock::now()) {
        // A copy: Remove may erase the entry while the wait sleeps, and
        // the wait reads its time point again when it wakes.
        const TimePoint next = it->first;
        cv_.wait_until(l, next);
        continue;
      }
      auto s = it->second.state.lock();
      queue_.erase(it);
      if (!s) continue;
      l.unlock();
      Error cause;
      {
        std::lock_guard<std::mutex> sl(s->mu);
        cause = s->deadline_cause ? s->deadline_cause : DeadlineExceeded;
      }
      s->Cancel(cause);
      s.reset();  // a last reference goes outside the queue's lock
      l.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, Entry> queue_;
  std::atomic<uint64_t> next_id_{1};
  bool started_ = false;
};

uint64_t AddCallback(const std::shared_ptr<ContextState>& s, std::function<void()> f,
                     bool& ran_now) {
  std::unique_lock<std::mutex> l(s->mu);
  if (s->err) {
    l.unlock();
    ran_now = true;
    f();
    return 0;
  }
  uint64_t id = s->next_id++;
  s->callbacks.emplace(id, std::move(f));
  return id;
}

bool RemoveCallback(const std::shared_ptr<ContextState>& s, uint64_t id) {
  std::lock_guard<std::mutex> l(s->mu);
  return s->callbacks.erase(id) > 0;
}

}  // namespace

ContextState::~ContextState() {
  if (timer_id) Timer::Get().Remove(*deadline, timer_id);
  if (auto p = parent.lock(); p && parent_link) RemoveCallback(p, parent_link);
}

void ContextState::Cancel(Error cause) {
  std::map<uint64_t, std::function<void()>> cbs;
  {
    std::lock_guard<std::mutex> l(mu);
    if (err) return;
    err = cause;
    ended.store(true, std::memory_order_release);
    cbs.swap(callbacks);
  }
  cv.notify_all();
  // Ended before its deadline (or by it: then the entry is gone already).
  if (timer_id) Timer::Get().Remove(*deadline, timer_id);
  for (auto& [id, f] : cbs) f();
  // Unlink from the parent so long-lived parents do not collect callbacks.
  if (auto p = parent.lock(); p && parent_link) RemoveCallback(p, parent_link);
}

Context::Context() : state_(nullptr) {}

Error Context::Err() const {
  if (!state_ || !state_->ended.load(std::memory_order_acquire)) return Error();
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->err;
}

std::optional<TimePoint> Context::Deadline() const {
  if (!state_) return std::nullopt;
  // Set before the context is handed out, never after: no lock needed.
  return state_->deadline;
}

Error Context::WaitUntil(TimePoint until) const {
  if (!state_) {
    std::this_thread::sleep_until(until);
    return Error();
  }
  std::unique_lock<std::mutex> l(state_->mu);
  state_->cv.wait_until(l, until, [&] { return static_cast<bool>(state_->err); });
  return state_->err;
}

Error Context::Wait() const {
  if (!state_) {
    // The background context never ends.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock<std::mutex> l(state_->mu);
  state_->cv.wait(l, [&] { return static_cast<bool>(state_->err); });
  return state_->err;
}

struct ContextAccess {
  static Context Make(std::shared_ptr<ContextState> s) { return Context(std::move(s)); }
};

Context Background() {
  return Context();
}

namespace {

std::pair<Context, CancelFunc> Derive(const Context& parent, std::optional<TimePoint> deadline,
                                      Error deadline_cause) {
  auto s = std::make_shared<ContextState>();
  auto pd = parent.Deadline();
  if (pd && (!deadline || *pd <= *deadline)) {
    s->deadline = pd;  // the parent's deadline ends us first
  } else if (deadline) {
    s->deadline = deadline;
    s->deadline_cause = std::move(deadline_cause);
  }
  if (auto& ps = parent.state()) {
    s->parent = ps;
    std::weak_ptr<ContextState> weak = s;
    bool ran_now = false;
    uint64_t id = AddCallback(
        ps,
        [weak, ps_weak = std::weak_ptr<ContextState>(ps)] {
          auto child = weak.lock();
          auto par = ps_weak.lock();
          if (!child) return;
          Error e;
          if (par) {
            std::lock_guard<std::mutex> l(par->mu);
            e = par->err;
          }
          child->Cancel(e ? e : Canceled);
        },
        ran_now);
    std::lock_guard<std::mutex> l(s->mu);
    s->parent_link = id;
  }
  if (deadline && s->deadline == deadline) {
    if (*deadline <= Clock::now()) {
      s->Cancel(s->deadline_cause ? s->deadline_cause : DeadlineExceeded);
    } else {
      s->timer_id = Timer::Get().NewId();
      Timer::Get().Add(*deadline, s, s->timer_id);
    }
  }
  std::weak_ptr<ContextState> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) st->Cancel(Canceled);
  };
  return {ContextAccess::Make(std::move(s)), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return Derive(parent, std::nullopt, Error());
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  return Derive(parent, deadline, Error());
}

std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent, TimePoint deadline,
                                                 Error cause) {
  return Derive(parent, deadline, std::move(cause));
}

void CancelWithCause(const Context& ctx, Error cause) {
  if (ctx.state()) ctx.state()->Cancel(cause ? cause : Canceled);
}

std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> f) {
  if (!ctx.state()) return [] { return false; };
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto run = [once, f = std::move(f)] {
    if (once->exchange(true)) return;
    try {
      std::thread(f).detach();
    } catch (const std::system_error&) {
      f();  // no thread to be had: f runs on the thread that ended the context
    }
  };
  bool ran_now = false;
  uint64_t id = AddCallback(ctx.state(), run, ran_now);
  std::weak_ptr<ContextState> weak = ctx.state();
  return [weak, id, once] {
    if (id == 0) return false;
    auto s = weak.lock();
    if (!s) return false;
    if (!RemoveCallback(s, id)) return false;
    return !once->exchange(true);
  };
}

namespace {

std::atomic<int> g_signals{0};
int g_pipe[2] = {-1, -1};

void OnSignal(int) {
  g_signals.fetch_add(1);
  char c = 1;
  ssize_t r = write(g_pipe[1], &c, 1);
  (void)r;
}

}  // namespace

Context SignalContext() {
  static Context* root = [] {
    auto [ctx, cancel] = WithCancel(Background());
    if (pipe2(g_pipe, O_CLOEXEC) == 0) {
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGINT, &sa, nullptr);
      sigaction(SIGTERM, &sa, nullptr);
      std::thread([cancel = cancel] {
        char c;
        while (read(g_pipe[0], &c, 1) != 1) {
        }
        cancel();
        // Later signals keep arriving on the pipe and are absorbed.
        for (;;) {
          if (read(g_pipe[0], &c, 1) < 0 && errno != EINTR) return;
        }
      }).detach();
    }
    return new Context(ctx);
  }();
  return *root;
}

int SignalCount() {
  return g_signals.load();
}

}  // namespace quarn::lib::base
