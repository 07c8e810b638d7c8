/*
 * Checks failure grading against a table of errors and styles, and runs real crawls against a
 * loopback site. The fixture serves a home page linking to six others and collects the recorded
 * URLs, which the crawl test compares with those its own handler saw.
 */
#include "research/crawl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "research/kind.h"

namespace quarn::research {
namespace {

using lib::testkit::Reply;
namespace base = lib::base;

// Each row pairs an error with a style and gives the expected kind and text. The deny pattern
// error appears under both styles: flags grades it kInvalid, while fields leaves
// deny_pattern_invalid off and so gets kUpstream.
TEST(CrawlFailureGrading, KindAndWordingPerStyle) {
  const CrawlStyle flags{.keep_cancellation = true, .deny_pattern_invalid = true};
  const CrawlStyle fields{.bare_invalid_seed = true};
  Error seed = base::Errorf("invalid seed URL: %w", scrape::ErrInvalidURL);
  Error deny = base::Errorf("%w \"(\"", crawl::ErrInvalidDenyPattern);
  Error down = base::NewError("sitemap fetch failed: HTTP 404");
  struct Case {
    Error err;
    const CrawlStyle* style;
    std::optional<Kind> kind;
    std::string want;
  } cases[] = {
      {seed, &flags, Kind::kInvalid, "crawl failed: " + seed.Message()},
      {seed, &fields, Kind::kInvalid, seed.Message()},
      {deny, &flags, Kind::kInvalid, "crawl failed: " + deny.Message()},
      {deny, &fields, Kind::kUpstream, "crawl failed: " + deny.Message()},
      {base::Canceled, &flags, std::nullopt, base::Canceled.Message()},
      {base::Canceled, &fields, Kind::kCancelled, "crawl failed: " + base::Canceled.Message()},
      {down, &flags, Kind::kUpstream, "crawl failed: sitemap fetch failed: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Error e = CrawlFailure(c.err, *c.style);
    EXPECT_EQ(KindOf(e), c.kind);
    EXPECT_EQ(e.Message(), c.want);
    // Grading may add a kind and a prefix, but the original error must remain findable in the
    // chain.
    EXPECT_TRUE(base::Is(e, c.err));
  }
  EXPECT_FALSE(CrawlFailure({}, flags));
}

std::string page(const std::string& title, const std::string& links) {
  return "<html><head><title>" + title + "</title></head><body><article><h1>" + title +
         "</h1><p>Notes on " + title +
         " written out at enough length to be the main content of the page.</p>" + links +
         "</article></body></html>";
}

class CrawlStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string links;
    // The links are gathered in the same loop that registers their targets, so the home page can
    // only be built after it.
    for (int k = 0; k < 6; k++) {
      links += "<a href=\"/p" + std::to_string(k) + "\">p</a>";
      site_.Get("/p" + std::to_string(k), Reply::Html(page("Page " + std::to_string(k), "")));
    }
    site_.Get("/", Reply::Html(page("Home", links)));
    scraper_ = scrape::Scraper::NewWithRewriter("", nullptr);
    deps_.scraper = scraper_.get();
    deps_.record = [this](const std::string& url, const scrape::Page&, bool) {
      recorded_.push_back(url);  // under the step's lock
    };
  }
  void TearDown() override { scraper_->Close(); }

  lib::testkit::HomeRecord home_;  // nothing of the user's is read or written
  lib::testkit::LoopbackServer site_;
  scrape::ScraperPtr scraper_;
  CrawlDeps deps_;
  std::vector<std::string> recorded_;
};

// Every page handed on is recorded once; a page bound takes exactly that
// many pages and says it ended the crawl.
TEST_F(CrawlStepTest, RecordsEachPageAndStopsAtTheBound) {
  // Bound 0 means no limit; bound 2 is below the site's seven pages, so it must end the crawl
  // early.
  for (int64_t bound : {0, 2}) {
    SCOPED_TRACE(bound);
    recorded_.clear();
    std::vector<std::string> handed;
    CrawlRequest req{
        .seed = site_.BaseUrl() + "/", .depth = 1, .concurrency = 3, .max_pages = bound};
    CrawlOutcome out = Crawl(Background(), deps_, req, [&](const crawl::Result& r) {
      if (r.page) handed.push_back(r.url);
    });
    EXPECT_EQ(out.capped, bound > 0);
    // A bounded run cancels its own context, so the crawler's error is checked only when no bound
    // was set.
    if (bound == 0) {
      EXPECT_FALSE(out.err) << out.err.Message();
    }
    // Unbounded at depth 1, the count is the home page plus its six links, 7 in all.
    EXPECT_EQ(handed.size(), bound > 0 ? size_t(bound) : 7u);
    // The order matches even with three workers, because handing on and recording one page happen
    // under a single hold of the lock.
    EXPECT_EQ(recorded_, handed);
  }
}

}  // namespace
}  // namespace quarn::research
