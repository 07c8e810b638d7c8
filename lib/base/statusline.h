// One status line at the foot of a terminal's diagnostic output, and the
// ticker that keeps it (or any other heartbeat) moving.
//
// StatusLine draws a line of text through a sink that reaches a terminal
// and redraws it in place (a carriage return, the text, erase to the end of
// the line) as the work it describes moves on, at most once per interval by
// its clock. Say writes whole lines of other text (a warning) above it: the
// status is erased first and drawn again after, in the same write, so a
// warning never shares a line with it. Clear erases it for good: what comes
// next (a summary) starts on a clean line and no later Show draws again.
// When the sink does not reach a terminal nothing is drawn, and Say hands
// its text on unchanged.
//
// Ticker calls a function every period on a thread of its own, until it is
// destroyed or its context ends; the destructor waits for a call in
// progress. When the system gives no thread it does nothing.
//
// Thread safety: StatusLine's methods may be called from any thread; they
// are serialised, and the sink is called under its lock. A Ticker is made
// and destroyed by one thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/base/context.h"
#include "lib/base/stderr.h"

namespace quarn::lib::base {

// A source of the steady clock's time; holders default it to Clock::now and
// tests hand in a fake one.
using SteadyClock = std::function<TimePoint()>;

class StatusLine {
 public:
  struct Options {
    TextSink sink = StderrWrite;
    bool terminal = false;  // the sink reaches a terminal
    SteadyClock clock = Clock::now;
    std::chrono::milliseconds interval{250};  // the least time between two redraws
    size_t width = 79;  // a longer text is cut to this many characters, so it never wraps
  };

  explicit StatusLine(Options opts);
  ~StatusLine();  // clears the line
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Draws text as the status unless the last redraw is under an interval
  // old (the newest text is drawn by the next Show after that).
  void Show(std::string_view text);
  // Writes text (whole lines) above the status.
  void Say(std::string_view text);
  // Erases the status until the next Show, which draws it at once: for
  // text that reaches the same terminal another way (standard output).
  void Hide();
  // Erases the status for good.
  void Clear();
  // A sink that Says what it is given; the line must outlive it.
  TextSink Sink();

 private:
  std::string drawn() const;  // under mu_
  void erase();                // under mu_: takes the shown status away

  Options opts_;
  std::mutex mu_;
  std::string text_;      // the newest status
  bool shown_ = false;    // the status is on the screen
  bool cleared_ = false;  // Clear was called
  TimePoint last_{};      // the last redraw
  bool drew_ = false;     // any redraw yet
};

class Ticker {
 public:
  Ticker(const Context& ctx, std::chrono::milliseconds period, std::function<void()> fn);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  CancelFunc stop_;
  std::thread thread_;
};

}  // namespace quarn::lib::base
