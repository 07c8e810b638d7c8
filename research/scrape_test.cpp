/*
 * Checks request validation, error grading and text dropping directly on hand-made values, then
 * runs real scrapes against a loopback server. The direct tests compare the command line's style
 * with the tool calls' style, since wording and some kinds depend on it. The scraping tests share
 * a fixture whose recorder notes each page as fetched, so what was recorded can be compared with
 * the trimmed and cut outcome. No page cache is set, so nothing carries over between scrapes.
 */
#include "research/scrape.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "research/frontend.h"
#include "research/kind.h"

namespace quarn::research {
namespace {

using lib::testkit::Reply;
namespace base = lib::base;

// Two tests depend on this text: the doctype must stand directly before the html tag for the raw
// cut, and "stone bridge" must lie well past the first 10 characters for the recorder check.
const char* kArticle = R"(<!doctype html><html><head><title>Field Notes</title></head><body>
<article><h1>Field Notes</h1>
<p>The river rose three feet overnight and the ferry stopped running before dawn, so the
market traders crossed by the old stone bridge further upstream, carrying their baskets.</p>
<p>By noon the water had fallen again and the ferry resumed its crossings, although the
landing stage on the north bank stayed under a hand's width of brown water all afternoon.</p>
</article></body></html>)";

// The two front ends' records.
const ScrapeStyle& kFlags = kCommandLine.scrape;
const ScrapeStyle& kFields = kToolCalls.scrape;

// Each forbidden pair runs under both styles because the message is built from the style's own
// names. The bracketed word loses its leading dashes, so "--select" gives "select".
TEST(ScrapeRequestCheck, RawExcludesSelectorAndTrim) {
  ScrapeRequest sel{.selector = "p", .raw = true};
  ScrapeRequest trim{.raw = true, .trim = true};
  struct Case {
    const ScrapeRequest* req;
    const ScrapeStyle* style;
    std::string want;
  } cases[] = {
      {&sel, &kFlags, "--raw cannot be combined with --select (select is extraction-oriented)"},
      {&sel, &kFields, "raw cannot be combined with selector (selector is extraction-oriented)"},
      {&trim, &kFlags, "--raw cannot be combined with --trim (trim is markdown-specific)"},
      {&trim, &kFields, "raw cannot be combined with trim (trim is markdown-specific)"},
  };
  for (const auto& c : cases) {
    Error e = CheckScrapeRequest(*c.req, *c.style);
    EXPECT_EQ(e.Message(), c.want);
    EXPECT_EQ(KindOf(e), Kind::kInvalid);
  }
  // Selector and trim may go together as long as raw is off; an Error without a failure converts
  // to false.
  EXPECT_FALSE(CheckScrapeRequest({.selector = "p", .trim = true}, kFlags));
}

// A page left out for the text budget gives its memory back at once, not
// when the answer goes: a batch of large pages would hold them all.
TEST(TextBudget, LeftOutTextGivesItsMemoryBack) {
  ScrapedURL got;
  got.page = scrape::Page{};
  // One MiB is far beyond a string's inline buffer, so the text surely sits on the heap and its
  // release shows in the capacity.
  got.page->markdown.assign(size_t{1} << 20, 'a');
  got.raw_html.assign(size_t{1} << 20, 'b');
  LeaveOutText(got);
  EXPECT_TRUE(got.left_out);
  EXPECT_EQ(TextBytes(got), 0u);
  // A size of 0 would not prove that memory was released. The bound of 64 leaves room for an
  // inline buffer, whose size differs between standard libraries.
  EXPECT_LT(got.page->markdown.capacity(), 64u);
  EXPECT_LT(got.raw_html.capacity(), 64u);
}

// The two styles grade the same failures apart only where the front ends
// always have: a missing page, a timeout and the browser's start failure.
TEST(ScrapeFailureGrading, KindAndWordingPerStyle) {
  Error why = base::NewError("chromium refuses to start as root without --no-sandbox");
  // This error matches both browser sentinels, as a real start failure may. It pins the order of
  // the checks in ScrapeFailure: were ErrNoBrowser tested first, the user would be told to install
  // a browser that is already configured.
  Error no_start = base::WrapError("the configured browser did not start: " + why.Message(),
                                   {scrape::ErrBrowserDidNotStart, scrape::ErrNoBrowser, why});
  Error gone = base::MakeError<scrape::HTTPStatusError>(410, "https://example.com/x");
  // A deadline is where deadline_is_upstream shows: kUpstream for the flags, kCancelled for the
  // fields. The base::Canceled row shows that a real cancellation keeps kCancelled even under the
  // flags.
  Error late = base::Errorf("fetch: %w", base::DeadlineExceeded);
  struct Case {
    Error err;
    const ScrapeStyle* style;
    Kind kind;
    std::string want;  // empty: the text only begins with prefix
    std::string prefix = {};
  } cases[] = {
      {no_start, &kFields, Kind::kPrecondition,
       "force_browser: the configured browser did not start: chromium refuses to start as root "
       "without --no-sandbox"},
      {no_start, &kFlags, Kind::kPrecondition,
       "--force-browser: the configured browser did not start (see the warning above)"},
      {scrape::ErrNoBrowser, &kFlags, Kind::kPrecondition, "",
       "--force-browser: no browser configured; install the chromium package, then run: quarn "
       "config set browser chromium"},
      {gone, &kFlags, Kind::kNotFound, "", "scrape failed: "},
      {gone, &kFields, Kind::kNotFound, "", "scrape failed: "},
      {late, &kFlags, Kind::kUpstream, "scrape failed: fetch: context deadline exceeded"},
      {late, &kFields, Kind::kCancelled, "scrape failed: fetch: context deadline exceeded"},
      {base::Canceled, &kFlags, Kind::kCancelled, "", "scrape failed: "},
      {scrape::ErrInvalidURL, &kFields, Kind::kInvalid, scrape::ErrInvalidURL.Message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message());
    Error e = ScrapeFailure(c.err, *c.style);
    EXPECT_EQ(KindOf(e), c.kind);
    if (!c.want.empty()) {
      EXPECT_EQ(e.Message(), c.want);
    }
    // An empty prefix matches any message, so rows that give the whole text in want pass here
    // without effect.
    EXPECT_TRUE(e.Message().starts_with(c.prefix)) << e.Message();
    // Grading may reword the message but must keep the original error in the chain, so callers can
    // still test for it. The shortened browser message does this by wrapping err beside its new
    // text.
    EXPECT_TRUE(base::Is(e, c.err));
  }
  // SelectorFailure grades these itself before handing other errors to ScrapeFailure, which has no
  // case for either.
  EXPECT_EQ(KindOf(SelectorFailure(scrape::ErrNoSelectorMatch, kFields)), Kind::kNotFound);
  EXPECT_EQ(KindOf(SelectorFailure(scrape::ErrSelectorPDF, kFields)), Kind::kInvalid);
}

class ScrapeBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.Get("/article", Reply::Html(kArticle));
    site_.Get("/gone", Reply::Status(404));
    scraper_ = scrape::Scraper::NewWithRewriter("", nullptr);
    // A borrowed pointer: scraper_ keeps ownership and must live as long as deps_ is used.
    deps_.scraper = scraper_.get();
    deps_.record = [this](const std::string& url, const scrape::Page& page, bool) {
      // Workers of a batch call the recorder concurrently, so the push needs the lock. The tests
      // read the list without it, once the batch has returned.
      std::lock_guard l(mu_);
      recorded_.push_back({url, page.markdown});
    };
  }
  void TearDown() override { scraper_->Close(); }
  std::string url(const std::string& path) { return site_.BaseUrl() + path; }

  lib::testkit::HomeRecord home_;  // nothing of the user's is read or written
  lib::testkit::LoopbackServer site_;
  scrape::ScraperPtr scraper_;
  ScrapeDeps deps_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> recorded_;  // url, Markdown
};

TEST_F(ScrapeBatchTest, OneOutcomePerURLInOrder) {
  // With three workers the URLs may finish in any order, so the indexed checks below show that
  // results follow input order. The cut at 10 characters makes the outcome differ from the
  // recorded page.
  ScrapeRequest req{.urls = {url("/article"), url("/gone"), "notaurl"},
                    .max_chars = 10,
                    .no_llms_txt = true,
                    .concurrency = 3};
  auto got = ScrapeBatch(Background(), deps_, req, kFlags);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0].page);
  EXPECT_FALSE(got[0].err);
  EXPECT_EQ(got[0].page->title, "Field Notes");
  EXPECT_TRUE(got[0].page->markdown.ends_with("\n\n[truncated]")) << got[0].page->markdown;
  // The recorder saw the page before it was cut.
  ASSERT_EQ(recorded_.size(), 1u);
  // Failed URLs do not reach the recorder, hence one entry for three URLs. With several good pages
  // the order here would depend on the workers.
  EXPECT_EQ(recorded_[0].first, url("/article"));
  EXPECT_NE(recorded_[0].second.find("stone bridge"), std::string::npos);

  EXPECT_EQ(got[1].url, url("/gone"));
  EXPECT_FALSE(got[1].page);
  EXPECT_EQ(KindOf(got[1].err), Kind::kNotFound);
  // cause holds the scraper's error unchanged, while err adds the prefix and the kind.
  EXPECT_EQ(got[1].err.Message(), "scrape failed: " + got[1].cause.Message());
  EXPECT_EQ(KindOf(got[2].err), Kind::kInvalid);
  EXPECT_TRUE(base::Is(got[2].cause, scrape::ErrInvalidURL));
}

TEST_F(ScrapeBatchTest, RawKeepsHtmlCutAndSource) {
  auto got =
      ScrapeURL(Background(), deps_, {.raw = true, .max_chars = 18}, kFields, url("/article"));
  ASSERT_FALSE(got.err) << got.err.Message();
  // The doctype takes 15 characters, so a cut at 18 would land three characters into the html tag.
  // It falls back to 15 and the marker follows.
  EXPECT_EQ(got.raw_html, "<!doctype html>\n\n[truncated]");  // no tag cut in two
  EXPECT_EQ(got.source, "http");
  // Nothing to store it in: the page comes as fetched, not extracted.
  EXPECT_EQ(got.page->markdown, "");
  EXPECT_EQ(got.page->title, "Field Notes");
}

// After the context ended, the URLs not started fail with its error;
// start_every_url starts them anyway (each failing at once on its own).
TEST_F(ScrapeBatchTest, CancelledBatchSkipsOrStartsEveryURL) {
  auto [ctx, cancel] = base::WithCancel(Background());
  // Cancelled before the batch begins, so the result does not depend on timing.
  cancel();
  ScrapeRequest req{.urls = {"notaurl", url("/article")}, .no_llms_txt = true, .concurrency = 1};
  auto skipped = ScrapeBatch(ctx, deps_, req, kFields);
  for (const auto& s : skipped) {
    // Even "notaurl" reports the cancellation, not an invalid URL: ScrapeURL never ran for it, and
    // the outcome came from the callback for tasks that were not started.
    EXPECT_TRUE(base::Is(s.cause, base::Canceled)) << s.cause.Message();
    EXPECT_EQ(KindOf(s.err), Kind::kCancelled);
  }
  EXPECT_EQ(site_.RequestCount(), 0u);
  req.start_every_url = true;
  auto started = ScrapeBatch(ctx, deps_, req, kFields);
  // The pool now runs under a background context, so ScrapeURL is reached and the bad URL gets its
  // own error. ScrapeURL still receives the cancelled ctx, which is why the good article yields no
  // page.
  EXPECT_TRUE(base::Is(started[0].cause, scrape::ErrInvalidURL)) << started[0].cause.Message();
  EXPECT_FALSE(started[1].page);
}

}  // namespace
}  // namespace quarn::research
