#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/model/config.h"
#include "lib/json/json.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "mcp/server.h"

namespace quarn::mcp {
namespace {

using lib::testkit::Reply;

std::string page(const std::string& title, const std::string& links) {
  return "<html><head><title>" + title + "</title></head><body><article><h1>" + title +
         "</h1><p>Notes on " + title +
         " written out at enough length to be the main content of the page.</p>" + links +
         "</article></body></html>";
}

// A site of 120 pages: / links to /p0 .. /p119.
class CrawlToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<lib::testkit::LoopbackServer>();
    std::string links;
    for (int k = 0; k < 120; k++) {
      links += "<a href=\"/p" + std::to_string(k) + "\">p</a>";
      site_->Get("/p" + std::to_string(k), Reply::Html(page("Page " + std::to_string(k), "")));
    }
    site_->Get("/", Reply::Html(page("Home", links)));
    site_->Get("/slow", Reply::Html(page("Slow", "<a href=\"/slower\">s</a>")));
    site_->Get("/slower", Reply::Html(page("Slower", "")).StallHeaders());
  }
  static void TearDownTestSuite() {
    site_->Release();
    site_.reset();
  }

  void SetUp() override { srv_ = newServer(std::chrono::seconds(60)); }
  static std::unique_ptr<Server> newServer(lib::base::Duration budget) {
    auto cfg = std::make_shared<config::model::Config>(config::model::Defaults());
    cfg->Browser = "";
    ServerHooks hooks;
    hooks.crawl_budget = budget;
    auto s = NewServer(cfg, "dev", hooks);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? std::move(*s) : nullptr;
  }
  void TearDown() override {
    if (srv_) srv_->Close();
  }

  Result<CrawlOutput> call(CrawlInput in) { return srv_->handleCrawl(Background(), in); }
  static std::string url(const std::string& path) { return site_->BaseUrl() + path; }

  lib::testkit::TempHome home_;
  static inline std::unique_ptr<lib::testkit::LoopbackServer> site_;
  std::unique_ptr<Server> srv_;
};

TEST_F(CrawlToolTest, PageLimitIsExactAndASuccess) {
  struct Case {
    int64_t max_pages;
    size_t want;
  } cases[] = {{0, 30}, {1, 1}, {500, 100}, {-3, 30}};
  for (const auto& c : cases) {
    auto out = call({.URL = url("/"), .MaxPages = c.max_pages, .NoCache = true});
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_TRUE(out->Pages);
    EXPECT_EQ(out->Pages->size(), c.want) << c.max_pages;
    EXPECT_EQ(out->Stopped, "max_pages");
  }
  auto one = call({.URL = url("/"), .MaxPages = 1, .NoCache = true});
  EXPECT_EQ((*one->Pages)[0].Title, "Home");
  EXPECT_NE(lib::json::Marshal(*one)->find("\"stopped\":\"max_pages\""), std::string::npos);
}

TEST_F(CrawlToolTest, TruncatesAndReportsFailures) {
  auto out = call({.URL = url("/p3"), .MaxChars = 10, .NoCache = true});
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->Pages);
  ASSERT_EQ(out->Pages->size(), 1u);
  EXPECT_TRUE((*out->Pages)[0].Markdown.ends_with("\n\n[truncated]"));
  EXPECT_EQ(out->Stopped, "");

  auto missing = call({.URL = url("/nothing-here"), .NoCache = true});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Pages);
  ASSERT_EQ(missing->Errors.size(), 1u);
  EXPECT_EQ(missing->Errors[0].Error, "HTTP 404 for " + url("/nothing-here"));
  auto text = lib::json::Marshal(*missing);
  EXPECT_NE(text->find("\"pages\":null"), std::string::npos) << *text;
  EXPECT_EQ(text->find("stopped"), std::string::npos);
}

TEST_F(CrawlToolTest, InputErrors) {
  struct Case {
    CrawlInput in;
    std::string want;
  } cases[] = {
      {{.URL = ""}, "[validation] url is required"},
      {{.URL = "file:///etc/x"},
       "[validation] invalid seed URL: invalid URL: only absolute http "
       "and https URLs are supported: \"file:///etc/x\""},
      {{.URL = url("/"), .Deny = {"("}}, "[upstream] crawl failed: invalid deny pattern \"(\": "},
      {{.URL = url("/"), .Tag = " spaced"}, "[validation] "},
      {{.URL = url("/nope.xml"), .Sitemap = true},
       "[upstream] crawl failed: sitemap fetch failed: HTTP 404"},
  };
  for (const auto& c : cases) {
    auto out = call(c.in);
    ASSERT_FALSE(out) << c.want;
    EXPECT_TRUE(out.error().Message().starts_with(c.want)) << out.error().Message();
  }
}

TEST_F(CrawlToolTest, TimeBudgetReturnsWhatWasCollected) {
  srv_->Close();
  srv_ = newServer(std::chrono::milliseconds(800));
  ASSERT_TRUE(srv_);
  auto out = call({.URL = url("/slow"), .NoCache = true});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Stopped, "timeout");
  ASSERT_TRUE(out->Pages);
  EXPECT_EQ((*out->Pages)[0].Title, "Slow");

  // A cancelled call is no timeout.
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  auto cancelled = srv_->handleCrawl(ctx, {.URL = url("/slow"), .NoCache = true});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Message().starts_with("[cancelled] crawl failed: "))
      << cancelled.error().Message();
}

// tools/list and the instructions come from one list of the tools that
// actually register.
TEST(ToolListTest, InstructionsNameExactlyTheRegisteredTools) {
  lib::testkit::TempHome home;
  for (std::vector<std::string> tools : std::vector<std::vector<std::string>>{
           {}, {"crawl"}, {"crawl", "tag"}, {"search", "crawl"}, {"scrape"}}) {
    auto cfg = std::make_shared<config::model::Config>(config::model::Defaults());
    cfg->MCPTools = tools;
    auto s = NewServer(cfg, "dev");
    ASSERT_TRUE(s) << s.error().Message();
    std::vector<std::string> enabled = (*s)->tools();
    std::vector<std::string> registered = (*s)->registeredTools();
    std::sort(enabled.begin(), enabled.end());
    EXPECT_EQ(registered, enabled);
    EXPECT_FALSE(registered.empty());
    EXPECT_EQ((*s)->instructions(), buildServerInstructions((*s)->tools()));
    (*s)->Close();
  }
  EXPECT_EQ(registrableTools(),
            (std::vector<std::string>{"search", "code", "docs", "scrape", "crawl", "tag"}));
}

}  // namespace
}  // namespace quarn::mcp
