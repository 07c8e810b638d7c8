#include "research/progress.h"

#include <gtest/gtest.h>

namespace quarn::research {
namespace {

using namespace std::chrono_literals;

TEST(ProgressMeter, CountsAndText) {
  lib::base::TimePoint now{};
  auto clock = [&now] { return now; };
  ProgressMeter crawl("crawl", "pages", 0, true, clock);
  EXPECT_EQ(crawl.Text(), "crawl: 0 pages, 0 queued, 0 errors, 0.0 pages/s");
  crawl.Finished(false);
  crawl.Queue()->store(30);  // the work's gauge, read as the line is drawn
  EXPECT_EQ(crawl.Text(), "crawl: 1 page, 30 queued, 0 errors, 0.0 pages/s");
  crawl.Finished(true);
  crawl.Finished(false);
  crawl.Finished(true, false);  // a URL that failed without a page: an error only
  crawl.Queue()->store(12);
  now += 2s;
  Progress p = crawl.Snapshot();
  EXPECT_EQ(p.done, 3);
  EXPECT_EQ(p.failed, 2);
  EXPECT_EQ(p.queued, 12);
  EXPECT_DOUBLE_EQ(p.seconds, 2.0);
  EXPECT_EQ(crawl.Text(), "crawl: 3 pages, 12 queued, 2 errors, 1.5 pages/s");

  ProgressMeter batch("scrape", "URLs", 40, false, clock);
  batch.Finished(false);
  now += 1s;
  EXPECT_EQ(batch.Text(), "scrape: 1/40 URLs, 0 errors, 1.0 URLs/s");
}

}  // namespace
}  // namespace quarn::research
