#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/model/config.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "mcp/server.h"

namespace quarn::mcp {
namespace {

using lib::testkit::Reply;

const char* kArticle = R"(<!doctype html><html><head><title>Field Notes</title></head><body>
<nav><a href="/">Home</a></nav>
<article><h1>Field Notes</h1>
<p>The river rose three feet overnight and the ferry stopped running before dawn, so the
market traders crossed by the old stone bridge further upstream, carrying their baskets.</p>
<p>By noon the water had fallen again and the ferry resumed its crossings, although the
landing stage on the north bank stayed under a hand's width of brown water all afternoon.</p>
<p class="keep">Nobody could remember a spring flood this early in the year.</p>
</article></body></html>)";

class ScrapeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.Get("/article", Reply::Html(kArticle));
    site_.Get("/llms.txt", Reply::Text("# Site\n\nAgent guide."));
    site_.Get("/", Reply::Html(kArticle));
    auto cfg = std::make_shared<config::model::Config>(config::model::Defaults());
    cfg->Browser = "";
    auto s = NewServer(cfg, "dev");
    ASSERT_TRUE(s) << s.error().Message();
    srv_ = std::move(*s);
  }
  void TearDown() override {
    if (srv_) srv_->Close();
  }
  std::string Url(const std::string& path) { return site_.BaseUrl() + path; }
  static std::string Err(const Result<ScrapeOutput>& r) { return r ? "<ok>" : r.error().Message(); }

  lib::testkit::TempHome home_;
  lib::testkit::LoopbackServer site_;
  std::unique_ptr<Server> srv_;
};

TEST_F(ScrapeToolTest, InputRulesFailBeforeAnyFetch) {
  struct Case {
    ScrapeInput in;
    std::string want;
  };
  std::vector<Case> cases;
  auto add = [&](auto setup, std::string want) {
    ScrapeInput in;
    setup(in);
    cases.push_back({in, std::move(want)});
  };
  const std::string exactlyOne = "[validation] provide exactly one of url or urls";
  add([](ScrapeInput&) {}, exactlyOne);
  add(
      [&](ScrapeInput& in) {
        in.URL = Url("/article");
        in.URLs = {Url("/article")};
      },
      exactlyOne);
  add(
      [&](ScrapeInput& in) {
        in.URLs = {Url("/article")};
        in.Raw = true;
        in.Selector = "p";
      },
      "[validation] raw cannot be combined with selector (selector is extraction-oriented)");
  add(
      [&](ScrapeInput& in) {
        in.URL = Url("/article");
        in.Raw = true;
        in.Trim = true;
      },
      "[validation] raw cannot be combined with trim (trim is markdown-specific)");
  add(
      [&](ScrapeInput& in) {
        in.URL = Url("/article");
        in.Tag = "  padded";
      },
      "[validation] tag name must not be empty or padded with spaces");
  for (const auto& c : cases) EXPECT_EQ(Err(srv_->handleScrape(Background(), c.in)), c.want);
  EXPECT_EQ(site_.RequestCount(), 0u);
}

TEST_F(ScrapeToolTest, OnePageTaggedAndCut) {
  ScrapeInput in;
  in.URL = Url("/article");
  in.Tag = "floods";
  in.MaxChars = 10;
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Results.size(), 1u);
  const auto& p = r->Results[0].Page;
  EXPECT_EQ(p.Title, "Field Notes");
  EXPECT_TRUE(p.Markdown.ends_with("\n\n[truncated]")) << p.Markdown;
  EXPECT_TRUE(r->Warnings.empty());
  // The bookmark got the page's title, not the cut text.
  auto [view, err] = srv_->tagIndex().ShowTag("floods", 0);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(view.Pages.size(), 1u);
  EXPECT_EQ(view.Pages[0].Title, "Field Notes");
  EXPECT_TRUE(view.Pages[0].Cached);
}

TEST_F(ScrapeToolTest, RawCutsHtmlButNotMarkdown) {
  ScrapeInput in;
  in.URL = Url("/article");
  in.Raw = true;
  in.MaxChars = 5;
  in.NoCache = true;
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  const auto& res = r->Results[0];
  EXPECT_EQ(res.RawHTML, "<!doc\n\n[truncated]");
  EXPECT_EQ(res.Source, "http");
  EXPECT_NE(res.Page.Markdown.find("stone bridge"), std::string::npos);
}

TEST_F(ScrapeToolTest, BatchReportsFailuresPerSlot) {
  ScrapeInput in;
  in.URLs = {Url("/article"), Url("/missing"), "notaurl"};
  in.Concurrency = 100;
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Results.size(), 3u);
  EXPECT_EQ(r->Results[0].Page.Title, "Field Notes");
  EXPECT_TRUE(r->Results[0].Error.empty());
  EXPECT_EQ(r->Results[1].Page.URL, Url("/missing"));
  EXPECT_TRUE(r->Results[1].Error.starts_with("[upstream] scrape failed: ")) << r->Results[1].Error;
  EXPECT_TRUE(r->Results[1].Page.Markdown.empty());
  EXPECT_EQ(
      r->Results[2].Error,
      "[validation] invalid URL: only absolute http and https URLs are supported: \"notaurl\"");

  // A batch of one is still a batch: its failure is an entry.
  ScrapeInput one;
  one.URLs = {"notaurl"};
  auto r1 = srv_->handleScrape(Background(), one);
  ASSERT_TRUE(r1);
  EXPECT_FALSE(r1->Results[0].Error.empty());
}

TEST_F(ScrapeToolTest, SingleFailuresAreKindPrefixed) {
  ScrapeInput bad;
  bad.URL = "notaurl";
  EXPECT_EQ(
      Err(srv_->handleScrape(Background(), bad)),
      "[validation] invalid URL: only absolute http and https URLs are supported: \"notaurl\"");

  ScrapeInput sel;
  sel.URL = Url("/article");
  sel.Selector = ".nope";
  EXPECT_TRUE(Err(srv_->handleScrape(Background(), sel))
                  .starts_with("[not_found] no elements matched selector"));

  ScrapeInput forced;
  forced.URL = Url("/article");
  forced.ForceBrowser = true;
  EXPECT_TRUE(Err(srv_->handleScrape(Background(), forced))
                  .starts_with("[precondition] force_browser requires a configured browser (set "
                               "with: quarn config set browser chrome): "));
  // A configured browser that did not start: its reason, without the hint.
  Error why = lib::base::NewError("chromium refuses to start as root without --no-sandbox");
  Error failed = lib::base::WrapError("the configured browser did not start: " + why.Message(),
                                      {scrape::ErrBrowserDidNotStart, scrape::ErrNoBrowser, why});
  EXPECT_EQ(classifyScrapeFailure(failed).Message(),
            "[precondition] force_browser: the configured browser did not start: chromium "
            "refuses to start as root without --no-sandbox");

  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  ScrapeInput late;
  late.URL = Url("/article");
  late.NoCache = true;
  EXPECT_TRUE(Err(srv_->handleScrape(ctx, late)).starts_with("[cancelled] scrape failed: "));
}

TEST_F(ScrapeToolTest, BareDomainProbesLlmsTxt) {
  ScrapeInput in;
  in.URL = site_.BaseUrl();
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Results[0].Page.Title, "llms.txt");
  EXPECT_EQ(r->Results[0].Page.Markdown, "# Site\n\nAgent guide.");

  in.NoLLMSTxt = true;
  auto page = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->Results[0].Page.Title, "Field Notes");
}

}  // namespace
}  // namespace quarn::mcp

namespace quarn::mcp {
namespace {

// A tag index that cannot be written turns each distinct bookmark failure
// into one warning; the pages still come back.
TEST(ScrapeBookmarkWarnings, OneWarningPerDistinctFailure) {
  lib::testkit::TempHome home;
  lib::testkit::LoopbackServer site;
  site.Get("/a", Reply::Html(kArticle));
  site.Get("/b", Reply::Html(kArticle));
  lib::testkit::TempDir dir;
  std::string file = dir.WriteFile("not-a-folder", "x");
  lib::testkit::EnvGuard::Set("QUARN_TAGS_PATH", file + "/tags.db");
  auto s = NewServer(std::make_shared<config::model::Config>(config::model::Defaults()), "dev");
  ASSERT_TRUE(s) << s.error().Message();
  ScrapeInput in;
  in.URLs = {site.BaseUrl() + "/a", site.BaseUrl() + "/b"};
  in.Tag = "t";
  auto r = (*s)->handleScrape(Background(), in);
  (*s)->Close();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Results.size(), 2u);
  EXPECT_EQ(r->Results[0].Page.Title, "Field Notes");
  EXPECT_EQ(r->Results[1].Page.Title, "Field Notes");
  // Both pages fail the same ways (the page cache's refresh and the tag
  // recording), so each text comes once.
  ASSERT_FALSE(r->Warnings.empty());
  std::set<std::string> distinct(r->Warnings.begin(), r->Warnings.end());
  EXPECT_EQ(distinct.size(), r->Warnings.size()) << testing::PrintToString(r->Warnings);
  EXPECT_LE(r->Warnings.size(), 2u) << testing::PrintToString(r->Warnings);
  for (const auto& w : r->Warnings)
    EXPECT_TRUE(w.starts_with("[precondition] bookmark update failed: ")) << w;
}

}  // namespace
}  // namespace quarn::mcp

namespace quarn::mcp {
namespace {

// A batch runs min(concurrency, 16) fetches at once, 5 when concurrency is
// not above 0.
TEST(ScrapeBatchConcurrency, RunningTasksAreCapped) {
  lib::testkit::TempHome home;
  lib::testkit::LoopbackServer site;
  site.Fallback([](const lib::testkit::RecordedRequest&) {
    Reply r = Reply::Html(kArticle);
    r.StallHeaders();
    return r;
  });
  auto s = NewServer(std::make_shared<config::model::Config>(config::model::Defaults()), "dev");
  ASSERT_TRUE(s) << s.error().Message();
  const std::pair<int64_t, size_t> cases[] = {{0, 5}, {-2, 5}, {3, 3}, {100, 16}};
  for (auto [concurrency, running] : cases) {
    SCOPED_TRACE(concurrency);
    site.ClearRequests();
    ScrapeInput in;
    in.Concurrency = concurrency;
    in.NoCache = true;
    for (int i = 0; i < 20; i++)
      in.URLs.push_back(site.BaseUrl() + "/p" + std::to_string(concurrency) + "-" +
                        std::to_string(i));
    Result<ScrapeOutput> out;
    std::atomic<bool> done{false};
    std::thread call([&] {
      out = (*s)->handleScrape(Background(), in);
      done = true;
    });
    EXPECT_TRUE(site.WaitForRequests(running));
    EXPECT_FALSE(site.WaitForRequests(running + 1, lib::testkit::milliseconds(300)));
    while (!done) {
      site.Release();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    call.join();
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_EQ(out->Results.size(), 20u);
    for (const auto& r : out->Results) EXPECT_EQ(r.Error, "") << r.Page.URL;
  }
  (*s)->Close();
}

}  // namespace
}  // namespace quarn::mcp
