/*
 * Counts finished items under a mutex and renders the counts as one status line. Text works from a
 * single Snapshot, so the figures in a line belong to one reading.
 */
#include "research/progress.h"

#include "lib/base/format.h"

namespace quarn::research {

namespace base = lib::base;

// An empty clock falls back to the steady clock. start_ is read through clock_, so clock_ must
// stay declared before it.
ProgressMeter::ProgressMeter(std::string what, std::string unit, int64_t total, bool with_queue,
                             base::SteadyClock clock)
    : what_(std::move(what)),
      unit_(std::move(unit)),
      with_queue_(with_queue),
      clock_(clock ? std::move(clock) : base::SteadyClock(base::Clock::now)),
      start_(clock_()) {
  counts_.total = total;
}

void ProgressMeter::Finished(bool failed, bool counted) {
  std::lock_guard<std::mutex> l(mu_);
  if (counted) counts_.done++;
  if (failed) counts_.failed++;
}

Progress ProgressMeter::Snapshot() const {
  Progress p;
  {
    // The lock covers just the copy; queue and time are read afterwards and may be slightly newer.
    std::lock_guard<std::mutex> l(mu_);
    p = counts_;
  }
  p.queued = queue_.load();
  p.seconds = std::chrono::duration<double>(clock_() - start_).count();
  return p;
}

std::string ProgressMeter::Text() const {
  Progress p = Snapshot();
  std::string out = what_ + ": ";
  std::string_view unit = unit_;
  if (p.total <= 0 && p.done == 1 && unit.ends_with('s')) unit.remove_suffix(1);  // "1 page"
  out += p.total > 0 ? base::Sprintf("%d/%d %s", p.done, p.total, unit_)
                     : base::Sprintf("%d %s", p.done, unit);
  if (with_queue_) out += base::Sprintf(", %d queued", p.queued);
  out += base::Sprintf(", %d %s", p.failed, p.failed == 1 ? "error" : "errors");
  // With no time elapsed the rate is 0, avoiding a division by zero.
  double rate = p.seconds > 0 ? double(p.done) / p.seconds : 0;
  out += base::Sprintf(", %.1f %s/s", rate, unit_);
  return out;
}

}  // namespace quarn::research
