#include "cmd/crawl.h"

#include <gtest/gtest.h>

#include "crawl/status.h"
#include "lib/testkit/env.h"

namespace quarn::cmd {
namespace {

// A record read while the worker ran, checked after the worker wrote its
// outcome and exited: the outcome on disk wins over "ended without
// recording an outcome". A record still "running" with no worker is a
// worker that died.
TEST(CrawlStatusCmd, WorkerGoneAfterTheRead) {
  lib::testkit::HomeRecord home;
  crawl::CrawlStatus read;
  read.id = "c_0a1b2c3d";
  read.pid = 999999999;  // no such process
  read.seed = "https://example.com/";
  read.status = "running";

  crawl::CrawlStatus done = read;
  done.status = "completed";
  done.pages = 7;
  ASSERT_FALSE(crawl::WriteStatus(home.Env(), done));
  crawl::CrawlStatus seen = effectiveStatus(home.Env(), read);
  EXPECT_EQ(seen.status, "completed");
  EXPECT_EQ(seen.pages, 7);
  EXPECT_EQ(seen.error, "");

  ASSERT_FALSE(crawl::WriteStatus(home.Env(), read));
  seen = effectiveStatus(home.Env(), read);
  EXPECT_EQ(seen.status, "failed");
  EXPECT_EQ(seen.error, "worker 999999999 ended without recording an outcome");
}

}  // namespace
}  // namespace quarn::cmd
