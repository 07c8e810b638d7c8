/*
 * Runs Server::handleSearch in process, with a loopback site acting both as a SearXNG instance and
 * as the host of the pages it lists. One of its two hits leads to a real article and the other to
 * a missing page, so one search covers a scrape that works and one that fails. The tests check
 * input errors by their prefix, then the scraped text, the bookmarks, the answer budget and the
 * kinds of failed searches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "mcp/server.h"
#include "settings/config.h"

namespace quarn::mcp {
namespace {

using lib::testkit::Reply;

// The heading repeats the title, which lets the scrape test show that the text starts at the first
// paragraph.
const char* kArticle = R"(<!doctype html><html><head><title>Field Notes</title></head><body>
<article><h1>Field Notes</h1>
<p>The river rose three feet overnight and the ferry stopped running before dawn, so the
market traders crossed by the old stone bridge further upstream, carrying their baskets.</p>
<p>By noon the water had fallen again and the ferry resumed its crossings, although the
landing stage on the north bank stayed under a hand's width of brown water all afternoon.</p>
</article></body></html>)";

class SearchToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.Get("/article", Reply::Html(kArticle));
    // The reply is put together at run time because the hits need the site's own address. /missing
    // has no route, so scraping the second hit gives a 404.
    site_.Get("/search", Reply::Json(R"({"results":[{"title":"Notes","url":")" + site_.BaseUrl() +
                                     R"(/article","content":"a snippet"},{"title":"Gone","url":")" +
                                     site_.BaseUrl() + R"(/missing","content":"gone"}]})"));
    auto cfg =
        std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home_.Env()));
    auto s = NewServer(cfg, "dev");
    // If this fails srv_ stays null and TearDown still runs, hence its check.
    ASSERT_TRUE(s) << s.error().Message();
    srv_ = std::move(*s);
  }
  void TearDown() override {
    if (srv_) srv_->Close();
  }
  static std::string Err(const Result<SearchOutput>& r) {
    return r ? "<ok>" : toolErrorText(r.error());
  }

  lib::testkit::HomeRecord home_;
  lib::testkit::LoopbackServer site_;
  // Declared last, so it is destroyed before the site and the home.
  std::unique_ptr<Server> srv_;
};

TEST_F(SearchToolTest, InputErrors) {
  struct Case {
    SearchInput in;
    std::string want;  // prefix
  };
  // Every case starts with a valid query, so the rule under test is the one that is broken; the
  // first case empties the query again.
  auto in = [](auto setup) {
    SearchInput i;
    i.query = "q";
    setup(i);
    return i;
  };
  const Case cases[] = {
      {in([](SearchInput& i) { i.query = ""; }), "[validation] query is required"},
      {in([](SearchInput& i) { i.tag = " t"; }),
       "[validation] tag name must not be empty or padded with spaces"},
      {in([](SearchInput& i) {
         // All three choices are set at once, which breaks several rules. The clash of multi and
         // random is the one reported.
         i.options.Set(ops::kSearch.multi, std::vector<std::string>{"ddg"});
         i.options.Set(ops::kSearch.random, std::vector<std::string>{"ddg"});
         i.backend = "brave";
       }),
       "[validation] multi and random are mutually exclusive"},
      {in([](SearchInput& i) {
         i.options.Set(ops::kSearch.multi, std::vector<std::string>{"ddg"});
         i.backend = "brave";
       }),
       "[validation] multi and backend are mutually exclusive"},
      {in([](SearchInput& i) {
         i.options.Set(ops::kSearch.random, std::vector<std::string>{"ddg"});
         i.backend = "brave";
       }),
       "[validation] random and backend are mutually exclusive"},
      {in([](SearchInput& i) {
         // The second name has a leading space, yet the message is about "all": that rule is
         // reported before the name itself is questioned.
         i.options.Set(ops::kSearch.multi, std::vector<std::string>{"all", " ddg"});
       }),
       "[validation] \"all\" cannot be combined with other backend names in multi"},
      {in([](SearchInput& i) {
         i.options.Set(ops::kSearch.random, std::vector<std::string>{"ddg", "all"});
       }),
       "[validation] \"all\" cannot be combined with other backend names in random"},
      {in([](SearchInput& i) {
         // Backend names are matched by exact case, so "ALL" is an unknown backend and not the
         // word for all of them.
         i.options.Set(ops::kSearch.multi, std::vector<std::string>{"ALL"});
       }),
       "[validation] unknown search backend \"ALL\""},
      {in([](SearchInput& i) { i.backend = "nope"; }),
       "[validation] unknown search backend \"nope\""},
      // The command line's check and message (0 is "left out").
      {in([](SearchInput& i) { i.limit = -1; }),
       "[validation] limit: must be a positive integer, got \"-1\""},
      {in([](SearchInput& i) {
         i.options.Set(ops::kSearch.multi, std::vector<std::string>{"auto"});
       }),
       "[precondition] "},
  };
  for (const auto& c : cases) {
    std::string got = Err(srv_->handleSearch(Background(), c.in));
    EXPECT_TRUE(got.starts_with(c.want)) << got << "\nwant prefix: " << c.want;
  }
  EXPECT_EQ(site_.RequestCount(), 0u);
}

TEST_F(SearchToolTest, SearxngWithScrapeAndTag) {
  SearchInput in;
  in.query = "floods";
  in.backend = "searxng";
  in.searxng_url = site_.BaseUrl();
  in.options.Set(ops::kSearch.scrape, true);
  // Five characters of "The river rose" are "The r", to which the marker is then added.
  in.options.Set(ops::kSearch.max_chars, 5);
  in.tag = "floods";
  in.limit = 0;  // left out: the configured limit
  auto r = srv_->handleSearch(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  // Both hits stay in the answer, although the second page cannot be loaded. Its snippet "gone" is
  // dropped as well, so its content ends up empty.
  ASSERT_EQ(r->results.size(), 2u);
  // An explicit provider reports no backend and no errors.
  EXPECT_TRUE(r->backend.empty());
  EXPECT_TRUE(r->errors.empty());
  // The headline the title carries is not repeated in the text.
  EXPECT_EQ(r->results[0].content, "The r\n\n[truncated]");
  // A page that fails to load keeps no content; the call succeeds.
  EXPECT_TRUE(r->results[1].content.empty());

  // The failed page is bookmarked too, since hits are recorded from the search itself and a
  // fetched page only refines its entry.
  auto [view, err] = srv_->tagIndex().ShowTag("floods", 0);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(view.pages.size(), 2u);
  std::vector<std::string> titles;
  for (const auto& p : view.pages) titles.push_back(p.title);
  // The fetched page's title replaces the search result's; the other keeps
  // the result's.
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Field Notes"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Gone"), titles.end());
}

// With scrape, the fetched pages' text is bounded by the answer budget as a
// scrape's is.
TEST_F(SearchToolTest, ScrapedPagesPastTheAnswerBudgetComeWithoutTheirText) {
  SearchInput in;
  in.query = "floods";
  in.backend = "searxng";
  in.searxng_url = site_.BaseUrl();
  in.options.Set(ops::kSearch.scrape, true);
  auto whole = srv_->handleSearch(Background(), in);
  ASSERT_TRUE(whole) << whole.error().Message();
  // Without text in the first hit there would be nothing to cut, and the checks below would prove
  // nothing.
  ASSERT_FALSE(whole->results[0].content.empty());
  auto cfg = std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home_.Env()));
  ServerHooks hooks;
  // One byte less than the whole answer needs, so the only page with text has to lose it. The
  // hooks must be filled in before the server is built.
  hooks.answer_budget = answerBytes(*whole) - 1;
  auto s = NewServer(cfg, "dev", hooks);
  ASSERT_TRUE(s) << s.error().Message();
  auto cut = (*s)->handleSearch(Background(), in);
  (*s)->Close();
  ASSERT_TRUE(cut) << cut.error().Message();
  EXPECT_EQ(cut->results[0].content, "");
  EXPECT_EQ(cut->results[0].title, whole->results[0].title);
  // Only the first hit is named. The second had no text to leave out, because its page failed to
  // load.
  EXPECT_EQ(cut->warnings,
            std::vector<std::string>{leftOutWarning(hooks.answer_budget, {whole->results[0].url})});
  EXPECT_LE(answerBytes(*cut), hooks.answer_budget);
}

TEST_F(SearchToolTest, FailedSearchIsUpstream) {
  SearchInput in;
  in.query = "q";
  in.backend = "searxng";
  // The port is a free one, so no search service is expected to answer there and the search fails
  // on the connection.
  in.searxng_url = "http://127.0.0.1:" + std::to_string(lib::testkit::FreeLoopbackPort());
  EXPECT_TRUE(Err(srv_->handleSearch(Background(), in)).starts_with("[upstream] search failed: "));

  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  // The working address is restored so that only the cancelled context can make this call fail.
  in.searxng_url = site_.BaseUrl();
  EXPECT_TRUE(Err(srv_->handleSearch(ctx, in)).starts_with("[cancelled] search failed: "));
}

}  // namespace
}  // namespace quarn::mcp
