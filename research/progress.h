// The progress of long work (a crawl, a batch scrape) as both front ends
// report it: a terminal's status line on the command line, progress
// notifications over MCP.
//
// A ProgressMeter counts the items that finished (and how many of them
// failed), takes the latest count of the items still waiting, and gives a
// snapshot with the time since it was made, by its clock, and the one-line
// text both front ends show: "crawl: 12 pages, 30 queued, 1 error, 3.2
// pages/s" (the queue left out when the work has none; "12/40 URLs" when
// the whole amount is known).
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "lib/base/statusline.h"

namespace quarn::research {

struct Progress {
  int64_t done = 0;    // items finished, failed ones among them
  int64_t failed = 0;  // items that failed
  int64_t queued = 0;  // items still waiting or in flight
  int64_t total = 0;   // the whole amount when known; 0: unknown
  double seconds = 0;  // since the work began
};

class ProgressMeter {
 public:
  // what names the work ("crawl"), unit its items ("pages"); total is the
  // whole amount when known (0: unknown), with_queue says whether the work
  // has a queue to show.
  ProgressMeter(std::string what, std::string unit, int64_t total, bool with_queue,
                lib::base::SteadyClock clock = lib::base::Clock::now);

  // One item finished; queued is the count still waiting, when the work
  // knows it (below 0: unchanged).
  void Finished(bool failed, int64_t queued = -1);
  Progress Snapshot() const;
  std::string Text() const;

 private:
  std::string what_, unit_;
  bool with_queue_;
  lib::base::SteadyClock clock_;
  lib::base::TimePoint start_;
  mutable std::mutex mu_;
  Progress counts_;  // under mu_; seconds unused
};

}  // namespace quarn::research
