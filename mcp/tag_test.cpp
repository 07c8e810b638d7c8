/*
 * Tests the tag tool through Server::handleTag, on a real server built for each test, without a
 * protocol session. The fixture's Call fills a TagInput, Err turns a result into the error text to
 * compare, and CachePage puts a page in the cache so that a bookmark can find it. The tests cover
 * the order of the checks, the life of a tag from add to remove, and the default limit of show.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/testkit/env.h"
#include "mcp/server.h"
#include "settings/config.h"

namespace quarn::mcp {
namespace {

// GoogleTest makes a new fixture for each test, so no test sees another's tags or pages.
class TagToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg =
        std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home_.Env()));
    auto s = NewServer(cfg, "dev");
    // A failure here skips the test body but still runs TearDown, which is why that one checks
    // srv_ for null.
    ASSERT_TRUE(s) << s.error().Message();
    srv_ = std::move(*s);
  }
  void TearDown() override {
    if (srv_) srv_->Close();
  }

  // The defaults stand for a call that leaves out urls and limit; passing 0 as limit is a
  // different input.
  Result<TagOutput> Call(std::string op, std::string tag, std::vector<std::string> urls = {},
                         std::optional<int64_t> limit = std::nullopt) {
    TagInput in;
    in.operation = std::move(op);
    in.tag = std::move(tag);
    in.urls = std::move(urls);
    in.limit = limit;
    return srv_->handleTag(Background(), in);
  }
  // A success becomes "<ok>", so a case that should have failed shows up as a plain text mismatch.
  std::string Err(Result<TagOutput> r) { return r ? "<ok>" : toolErrorText(r.error()); }
  void CachePage(const std::string& url, const std::string& title) {
    auto c = srv_->pageCache(false);
    ASSERT_TRUE(c);
    scrape::Page p;
    p.url = url;
    p.title = title;
    p.markdown = "A first paragraph long enough to become the description.";
    // Stored under the key of the rewritten URL, where the tag index looks for the page of a
    // bookmark.
    c->Put(srv_->scraper()->CacheKey(srv_->scraper()->Rewrite(url)), p, "http");
  }

  lib::testkit::HomeRecord home_;
  // Declared after home_, so it is destroyed first and the home outlives the server.
  std::unique_ptr<Server> srv_;
};

TEST_F(TagToolTest, ValidationOrder) {
  struct Case {
    std::string op, tag;
    std::vector<std::string> urls;
    std::optional<int64_t> limit;
    std::string want;
  };
  // Several rows break more than one rule, or come close to it, and the expected text shows which
  // check speaks first. They run in turn against the same server.
  const Case cases[] = {
      {"  ", "t", {}, {}, "[validation] operation is required (add, show, list or remove)"},
      {"Delete",
       "t",
       {},
       {},
       "[validation] unknown operation \"Delete\" (want add, show, list or remove)"},
      // An unknown operation is named before the tag is checked.
      {"bogus",
       "",
       {},
       {},
       "[validation] unknown operation \"bogus\" (want add, show, list or remove)"},
      {"show", " t", {}, {}, "[validation] tag name must not be empty or padded with spaces"},
      {"show",
       "t",
       {},
       -1,
       "[validation] limit must be zero or greater and is only valid for show"},
      {"add",
       "t",
       {"https://a.example/"},
       0,
       "[validation] limit must be zero or greater and is only valid for show"},
      {"list", "", {}, 5, "[validation] limit must be zero or greater and is only valid for show"},
      {"add", "t", {}, {}, "[validation] urls is required for operation=add"},
      // Past the bound for add and remove alike, before anything is written.
      {"add",
       "t",
       std::vector<std::string>(101, "https://a.example/"),
       {},
       "[validation] urls holds 101 URLs, at most 100 are taken"},
      {"remove",
       "t",
       std::vector<std::string>(101, "https://a.example/"),
       {},
       "[validation] urls holds 101 URLs, at most 100 are taken"},
      {"remove",
       "nothing-here",
       {},
       {},
       "[not_found] nothing removed: \"nothing-here\" holds no such entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + "/" + c.tag);
    EXPECT_EQ(Err(Call(c.op, c.tag, c.urls, c.limit)), c.want);
  }
  // A hundred are taken.
  EXPECT_TRUE(Call("add", "t", std::vector<std::string>(100, "https://a.example/")));
  auto list = Call("list", "");
  ASSERT_TRUE(list);
  // The one tag is t, just added; the failed remove of "nothing-here" did not create its tag.
  ASSERT_EQ(list->tags.size(), 1u);
}

TEST_F(TagToolTest, AddShowListRemove) {
  // One bad URL among several records none of them.
  auto bad = Call("add", "proj", {"https://a.example/x", "ftp://b.example/"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(toolErrorText(bad.error()).starts_with("[validation] ")) << bad.error().Message();
  // Also shows that the refused add recorded nothing, as the tag still has 0 entries.
  auto empty = Call(" Show ", "proj");
  ASSERT_TRUE(empty) << empty.error().Message();
  // Compares the whole JSON, which pins both the zero counts that are written and the empty keys
  // that are not.
  EXPECT_EQ(*lib::json::Marshal(*empty),
            R"({"tag":"proj","entries":0,"shown":0,"cache_status":"available","cached":0})");

  // Must precede the add, whose not_cached depends on it: x has a page by then, y has none.
  CachePage("https://a.example/x", "Page A");
  auto add = Call("add", "proj", {"https://a.example/x", "https://b.example/y"});
  ASSERT_TRUE(add) << add.error().Message();
  EXPECT_EQ(add->tagged, (std::vector<std::string>{"https://a.example/x", "https://b.example/y"}));
  EXPECT_EQ(add->not_cached, std::vector<std::string>{"https://b.example/y"});

  // The limit cuts the pages and shown to 1, while entries still counts both bookmarks.
  auto show = Call("show", "proj", {}, 1);
  ASSERT_TRUE(show) << show.error().Message();
  EXPECT_EQ(show->entries, 2);
  EXPECT_EQ(show->shown, 1);
  EXPECT_EQ(show->cached, 1);
  ASSERT_EQ(show->pages.size(), 1u);
  // An explicit 0 lifts the limit.
  auto all = Call("show", "proj", {}, 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->pages.size(), 2u);

  // list ignores the tag.
  auto list = Call("list", "");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->tags.size(), 1u);
  EXPECT_EQ(list->tags[0].name, "proj");
  EXPECT_EQ(list->tags[0].entries, 2);

  // One match is enough for success: y is removed and c, never tagged, is reported as missing.
  auto some = Call("remove", "proj", {"https://b.example/y", "https://c.example/"});
  ASSERT_TRUE(some) << some.error().Message();
  EXPECT_EQ(some->removed, 1);
  EXPECT_EQ(some->missing, std::vector<std::string>{"https://c.example/"});
  // The same unknown URL alone matches nothing, which is an error and not a count of 0.
  EXPECT_EQ(Err(Call("remove", "proj", {"https://c.example/"})),
            "[not_found] nothing removed: \"proj\" holds no such entries");
  // No URLs means the whole tag; only x was left in it, hence 1.
  auto whole = Call("remove", "proj");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->removed, 1);
}

TEST_F(TagToolTest, ShowDefaultsToFiftyNewest) {
  std::vector<std::string> urls;
  // 55 different URLs: above the default limit of 50 and below the 100 that one call may hold.
  for (int i = 0; i < 55; i++) urls.push_back("https://e.example/" + std::to_string(i));
  ASSERT_TRUE(Call("add", "many", urls));
  auto show = Call("show", "many");
  ASSERT_TRUE(show);
  // The total is not cut by the default limit; only the pages are.
  EXPECT_EQ(show->entries, 55);
  EXPECT_EQ(show->pages.size(), 50u);
}

}  // namespace
}  // namespace quarn::mcp
