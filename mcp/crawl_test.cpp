#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "mcp/server.h"
#include "settings/config.h"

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
  std::unique_ptr<Server> newServer(lib::base::Duration budget) {
    auto cfg =
        std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home_.Env()));
    cfg->browser = "";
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
  // in with the argument of p set to v.
  static CrawlInput with(CrawlInput in, const ops::Param& p, research::OptionValue v) {
    in.options.Set(p, std::move(v));
    return in;
  }
  static std::string url(const std::string& path) { return site_->BaseUrl() + path; }

  lib::testkit::HomeRecord home_;
  static inline std::unique_ptr<lib::testkit::LoopbackServer> site_;
  std::unique_ptr<Server> srv_;
};

TEST_F(CrawlToolTest, PageLimitIsExactAndASuccess) {
  struct Case {
    int64_t max_pages;
    size_t want;
  } cases[] = {{0, 30}, {1, 1}, {500, 100}, {-3, 30}};
  for (const auto& c : cases) {
    auto out = call(with({.url = url("/"), .no_cache = true}, ops::kCrawl.max_pages, c.max_pages));
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_TRUE(out->pages);
    EXPECT_EQ(out->pages->size(), c.want) << c.max_pages;
    EXPECT_EQ(out->stopped, "max_pages");
  }
  auto one = call(with({.url = url("/"), .no_cache = true}, ops::kCrawl.max_pages, 1));
  EXPECT_EQ((*one->pages)[0].title, "Home");
  EXPECT_NE(lib::json::Marshal(*one)->find("\"stopped\":\"max_pages\""), std::string::npos);
}

TEST_F(CrawlToolTest, TruncatesAndReportsFailures) {
  auto out = call({.url = url("/p3"), .max_chars = 10, .no_cache = true});
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->pages);
  ASSERT_EQ(out->pages->size(), 1u);
  EXPECT_TRUE((*out->pages)[0].markdown.ends_with("\n\n[truncated]"));
  EXPECT_EQ(out->stopped, "");

  // A seed that fails leaves nothing to answer with: the tool fails as a
  // scrape of the seed would, a missing seed as not found.
  auto missing = call({.url = url("/nothing-here"), .no_cache = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(toolErrorText(missing.error()),
            "[not_found] crawl failed: HTTP 404 for " + url("/nothing-here"));
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(lib::testkit::FreeLoopbackPort()) + "/";
  auto gone = call({.url = refused, .no_cache = true});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(toolErrorText(gone.error()).starts_with("[upstream] crawl failed: "))
      << toolErrorText(gone.error());
  EXPECT_NE(toolErrorText(gone.error()).find(refused), std::string::npos)
      << toolErrorText(gone.error());
}

// A directory seed is fetched with its slash and its relative links
// resolve below it; a seed the filters exclude says so in the warnings.
// Past the answer budget, every later page comes without its text and one
// warning names them.
TEST_F(CrawlToolTest, PagesPastTheTextBudgetComeWithoutIt) {
  auto whole = call({.url = url("/p1"), .no_cache = true});
  ASSERT_TRUE(whole && whole->pages);
  const size_t one = answerBytes(*whole);
  auto cfg = std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home_.Env()));
  cfg->browser = "";
  ServerHooks hooks;
  hooks.answer_budget = one;  // the answer of the seed alone, exactly
  auto s = NewServer(cfg, "dev", hooks);
  ASSERT_TRUE(s) << s.error().Message();
  auto out = (*s)->handleCrawl(Background(), {.url = url("/p1"), .no_cache = true});
  auto many = (*s)->handleCrawl(
      Background(), with({.url = url("/"), .no_cache = true}, ops::kCrawl.max_pages, 4));
  (*s)->Close();
  ASSERT_TRUE(out && out->pages);
  EXPECT_EQ((*out->pages)[0].markdown, (*whole->pages)[0].markdown);
  EXPECT_TRUE(out->warnings.empty());
  ASSERT_TRUE(many && many->pages);
  ASSERT_EQ(many->pages->size(), 4u);
  std::vector<std::string> left_out;
  for (const CrawlPage& p : *many->pages) {
    EXPECT_FALSE(p.title.empty());
    if (!p.markdown.empty()) continue;
    left_out.push_back(p.url);
    // A page left out holds none of its text's memory either.
    EXPECT_LE(p.markdown.capacity(), std::string().capacity()) << p.url;
  }
  // The home page is longer than one page of notes: nothing fits after it.
  ASSERT_EQ(left_out.size(), 4u);
  std::string list;
  for (const auto& u : left_out) list += (list.empty() ? "" : ", ") + u;
  EXPECT_EQ(many->warnings,
            std::vector<std::string>{lib::base::Sprintf(
                "[validation] answer size limit of %d bytes reached: the text of 4 pages was "
                "left out (ask for fewer pages or set max_chars): %s",
                one, list)});
}

// Progress counts what waits: the frontier when each line is made, not as
// the last page that finished left it (the seed, before its links); and it
// counts pages as the answer does, a URL that failed only as an error.
TEST_F(CrawlToolTest, ProgressCountsTheFrontierWhenTheLineIsMade) {
  std::string links;
  for (int k = 0; k < 5; k++) {
    const std::string path = "/fan/" + std::to_string(k);
    links += "<a href=\"" + path + "\">f</a>";
    site_->Get(path, Reply::Html(page("Fan", "")).StallHeaders());
  }
  site_->Get("/fan", Reply::Html(page("Fan", links)));
  site_->Get("/mixed/stall", Reply::Html(page("Stall", "")).StallHeaders());
  site_->Get("/mixed", Reply::Html(page("Mixed",
                                        "<a href=\"/mixed/gone0\">g</a><a "
                                        "href=\"/mixed/gone1\">g</a><a "
                                        "href=\"/mixed/gone2\">g</a><a "
                                        "href=\"/mixed/stall\">s</a>")));
  struct Case {
    std::string seed, want;
  } cases[] = {
      // The five links wait (in flight) while the seed is the one page done.
      {"/fan", "crawl: 1/30 pages, 5 queued, 0 errors"},
      // Three links answer 404: errors, not pages.
      {"/mixed", "crawl: 1/30 pages, 1 queued, 3 errors"},
  };
  auto cfg = std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home_.Env()));
  cfg->browser = "";
  ServerHooks hooks;
  hooks.crawl_budget = std::chrono::milliseconds(1500);
  hooks.progress_every = std::chrono::milliseconds(20);
  auto s = NewServer(cfg, "dev", hooks);
  ASSERT_TRUE(s) << s.error().Message();
  for (const auto& c : cases) {
    std::mutex mu;
    std::vector<std::string> lines;
    auto out = (*s)->handleCrawl(Background(), {.url = url(c.seed), .no_cache = true},
                                 [&](double, double, std::string_view message) {
                                   std::lock_guard<std::mutex> l(mu);
                                   lines.emplace_back(message);
                                 });
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->stopped, "timeout");
    std::lock_guard<std::mutex> l(mu);
    ASSERT_FALSE(lines.empty()) << c.seed;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& m) { return m.starts_with(c.want); }))
        << c.seed << ": " << lines.back();
  }
  (*s)->Close();
}

TEST_F(CrawlToolTest, DirectorySeedsAndExcludedSeeds) {
  site_->Get("/guide/", Reply::Html(page("Guide", "<a href=\"intro.html\">i</a>")));
  site_->Get("/guide/intro.html", Reply::Html(page("Intro", "")));
  auto dir = call({.url = url("/guide/"), .no_cache = true});
  ASSERT_TRUE(dir);
  ASSERT_TRUE(dir->pages);
  EXPECT_EQ(dir->pages->size(), 2u);
  EXPECT_TRUE(dir->errors.empty());

  auto excluded = call(with({.url = url("/p1"), .no_cache = true}, ops::kCrawl.allow,
                            std::vector<std::string>{"/docs"}));
  ASSERT_TRUE(excluded);
  EXPECT_FALSE(excluded->pages);
  EXPECT_EQ(excluded->warnings,
            std::vector<std::string>{"[validation] the seed " + url("/p1") +
                                     " matches no allow filter: nothing is crawled"});
}

TEST_F(CrawlToolTest, InputErrors) {
  struct Case {
    CrawlInput in;
    std::string want;
  } cases[] = {
      {{.url = ""}, "[validation] url is required"},
      {{.url = "file:///etc/x"},
       "[validation] invalid seed URL: invalid URL: only absolute http "
       "and https URLs are supported: \"file:///etc/x\""},
      {with({.url = url("/")}, ops::kCrawl.deny, std::vector<std::string>{"("}),
       "[validation] crawl failed: invalid deny pattern \"(\": "},
      {{.url = url("/"), .tag = " spaced"}, "[validation] "},
      {with({.url = url("/nope.xml")}, ops::kCrawl.sitemap, true),
       "[upstream] crawl failed: sitemap fetch failed: HTTP 404"},
  };
  for (const auto& c : cases) {
    auto out = call(c.in);
    ASSERT_FALSE(out) << c.want;
    EXPECT_TRUE(toolErrorText(out.error()).starts_with(c.want)) << toolErrorText(out.error());
  }
}

TEST_F(CrawlToolTest, TimeBudgetReturnsWhatWasCollected) {
  // /slower never answers, so the budget always ends the crawl; it is long
  // enough that /slow is fetched first on a loaded machine.
  srv_->Close();
  srv_ = newServer(std::chrono::seconds(3));
  ASSERT_TRUE(srv_);
  auto out = call({.url = url("/slow"), .no_cache = true});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->stopped, "timeout");
  ASSERT_TRUE(out->pages);
  EXPECT_EQ((*out->pages)[0].title, "Slow");

  // A cancelled call is no timeout.
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  auto cancelled = srv_->handleCrawl(ctx, {.url = url("/slow"), .no_cache = true});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(toolErrorText(cancelled.error()).starts_with("[cancelled] crawl failed: "))
      << toolErrorText(cancelled.error());
}

// tools/list and the instructions come from one list of the tools that
// actually register.
TEST(ToolListTest, InstructionsNameExactlyTheRegisteredTools) {
  lib::testkit::HomeRecord home;
  for (std::vector<std::string> tools : std::vector<std::vector<std::string>>{
           {}, {"crawl"}, {"crawl", "tag"}, {"search", "crawl"}, {"scrape"}}) {
    auto cfg = std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home.Env()));
    cfg->mcp_tools = tools;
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
