// The progress of long work (a crawl, a batch scrape) as both front ends
// report it: a terminal's status line on the command line, progress
// notifications over MCP.
//
// A ProgressMeter counts the items that finished (and how many of them
// failed; a crawl counts the pages it gave, so a URL that failed without a
// page is an error and no page), reads the count of the items still waiting from a gauge that the
// work keeps (a crawl's frontier, read when the line is drawn), and gives a
// snapshot with the time since it was made, by its clock, and the one-line
// text both front ends show: "crawl: 12 pages, 30 queued, 1 error, 3.2
// pages/s" (the queue left out when the work has none; "12/40 URLs" when
// the whole amount is known).
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "lib/base/statusline.h"

namespace quarn::research {

struct Progress {
  int64_t done = 0;    // items finished and counted (a crawl: its pages)
  int64_t failed = 0;  // items that failed, counted or not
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

  // One item finished; counted says whether it adds to the items done (a
  // crawl's URL that gave no page is only an error).
  void Finished(bool failed, bool counted = true);
  // The gauge of the items still waiting or in flight, for the work to keep
  // up to date (crawl::Options::frontier); each snapshot reads it.
  std::atomic<int64_t>* Queue() { return &queue_; }
  Progress Snapshot() const;
  std::string Text() const;

 private:
  std::string what_, unit_;
  bool with_queue_;
  lib::base::SteadyClock clock_;
  lib::base::TimePoint start_;
  mutable std::mutex mu_;
  Progress counts_;  // under mu_; queued and seconds unused
  std::atomic<int64_t> queue_{0};
};

}  // namespace quarn::research
