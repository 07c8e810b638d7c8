// Cancellation contexts.
//
// A Context carries a cancellation signal and an optional deadline down a call
// tree. Cancelling a context cancels every context derived from it. Err() is
// no error while the context is live, then Canceled ("context canceled") or
// DeadlineExceeded ("context deadline exceeded"), or the cause given to
// CancelWithCause. Waits (Wait, WaitFor, SleepFor) wake as soon as the
// context ends. Contexts are cheap handles and safe to use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "lib/base/error.h"

namespace quarn::lib::base {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

extern const Error Canceled;
extern const Error DeadlineExceeded;

// True for errors that report a passed deadline or time-out.
bool IsTimeout(const Error& err);

struct ContextState;

class Context {
 public:
  // The background context: never cancelled, no deadline.
  Context();

  // No error while live; then why the context ended.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<TimePoint> Deadline() const;

  // Blocks until the context ends or `until` passes; returns Err() then.
  Error WaitUntil(TimePoint until) const;
  template <class Rep, class Period>
  Error WaitFor(std::chrono::duration<Rep, Period> d) const {
    return WaitUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
  }
  // Blocks until the context ends.
  Error Wait() const;

  const std::shared_ptr<ContextState>& state() const { return state_; }

 private:
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<ContextState> state_;
};

// Asks a context whether it ended every so many steps of a long loop, so
// that the loop stops soon after without taking the context's lock at each
// step. Once it reports the end it keeps reporting it. Belongs to the one
// thread that runs the loop.
class ContextPoll {
 public:
  explicit ContextPoll(const Context& ctx, unsigned every = 1024) : ctx_(ctx), every_(every) {}
  // True once the context has ended, seen at one of the polls.
  bool Done() {
    if (done_) return true;
    if (++steps_ < every_) return false;
    steps_ = 0;
    done_ = ctx_.Done();
    return done_;
  }

 private:
  const Context& ctx_;
  unsigned every_;
  unsigned steps_ = 0;
  bool done_ = false;
};

// Cancels its context; safe to call more than once and from any thread.
using CancelFunc = std::function<void()>;

Context Background();
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
template <class Rep, class Period>
std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::duration<Rep, Period> d) {
  return WithDeadline(parent, Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
}
// Like WithDeadline, but the context ends with `cause` when the deadline passes.
std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent, TimePoint deadline,
                                                 Error cause);
// A context that is never cancelled by ctx's cancellation or deadline, for
// clean-up work that must run after the caller gave up. Derive a deadline
// from it with WithTimeout.
inline Context WithoutCancel(const Context&) {
  return Background();
}
// Cancels ctx (made by one of the With functions) with a given cause.
void CancelWithCause(const Context& ctx, Error cause);

// Runs f once, on a thread of its own, when ctx ends (at once if it has
// ended); when the system gives no thread, on the thread that ends ctx.
// The returned function stops that from happening; it returns true when it
// stopped f before f started.
std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> f);

// Sleeps for d or until ctx ends; returns ctx.Err() when it ended first.
template <class Rep, class Period>
Error SleepFor(const Context& ctx, std::chrono::duration<Rep, Period> d) {
  return ctx.WaitFor(d);
}

// A context that SIGINT and SIGTERM cancel. The first call installs the
// handlers; later signals are absorbed while the program winds down.
Context SignalContext();
// For tests: how many termination signals have arrived.
int SignalCount();

}  // namespace quarn::lib::base

namespace quarn {
using lib::base::Background;
using lib::base::Context;
}  // namespace quarn
