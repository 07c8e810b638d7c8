/*
 * Runs the bookmark functions against a real tag index kept in a test home, one per test, and
 * reads the results back through the index. The tests cover recording hits, the choice between
 * tagging and backfilling a fetched page, the outcomes of adding and removing, and that a failed
 * write changes nothing. The last test also opens the tag database directly to plant a damaged
 * entry.
 */
#include "research/tag.h"

#include <gtest/gtest.h>

#include "cache/store.h"
#include "cache/tags.h"
#include "lib/testkit/env.h"
#include "research/kind.h"

namespace quarn::research {
namespace {

using namespace std::chrono_literals;

// Uses the URL as its own key, as BookmarkKey does when there is no scraper.
std::string plainKey(const std::string& url) {
  return url;
}

TEST(Bookmarks, RecordedUnderTheTagWithTheirKeys) {
  // Declared before the index, so it is destroyed after it.
  lib::testkit::HomeRecord home;
  cache::Cache index = cache::NewTagIndex(home.Env(), 1h, cache::Cache{});
  // The middle hit has a title but no URL, so three hits must give two entries and no call to the
  // error handler.
  std::vector<search::Hit> hits = {{"One", "https://a.example/1", "", "first", "", {}},
                                   {"No URL", "", "", "", "", {}},
                                   {"Two", "https://b.example/2", "", "", "", {}}};
  std::vector<std::string> failed;
  RecordBookmarks(index, "proj", Bookmarks(hits), plainKey,
                  [&](const std::string& url, const Error&) { failed.push_back(url); });
  EXPECT_TRUE(failed.empty());
  auto [view, err] = index.ShowTag("proj", 0);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(view.entries, 2);
  // Nothing is recorded without a tag.
  RecordBookmarks(index, "", Bookmarks(hits), plainKey,
                  [&](const std::string& url, const Error&) { failed.push_back(url); });
  // Still one tag: the call with an empty name created none.
  EXPECT_EQ(index.TagList()->size(), 1u);
}

TEST(Bookmarks, FetchedPagesTagOrBackfill) {
  lib::testkit::HomeRecord home;
  cache::Cache index = cache::NewTagIndex(home.Env(), 1h, cache::Cache{});
  const std::string u = "https://a.example/p";
  // Leaves a bookmark of u with an empty title, which the steps below try to fill.
  ASSERT_TRUE(AddBookmarks(index, "proj", {u}, plainKey));
  scrape::Page page;
  page.url = u;
  page.title = "Fetched Title";
  page.markdown = "A first paragraph long enough to become the description.";
  // Reads the index anew on each call, so every check sees the state after the latest RecordPage.
  auto title = [&] { return index.ShowTag("proj", 0).first.pages.at(0).title; };
  // Without a tag a page the cache just stored is left to the cache's write.
  EXPECT_FALSE(RecordPage(index, "", u, u, page, true));
  // The title is still empty because stored was true and no tag was given, so RecordPage returned
  // without touching the index.
  EXPECT_EQ(title(), "");
  EXPECT_FALSE(RecordPage(index, "", u, u, page, false));
  EXPECT_EQ(title(), "Fetched Title");
  // With a tag, stored makes no difference: the page is recorded under "other" even though it is
  // true.
  EXPECT_FALSE(RecordPage(index, "other", u, u, page, true));
  EXPECT_EQ(index.ShowTag("other", 0).first.entries, 1);
}

TEST(Bookmarks, AddAndRemoveOutcomes) {
  lib::testkit::HomeRecord home;
  cache::Cache index = cache::NewTagIndex(home.Env(), 1h, cache::Cache{});
  auto added = AddBookmarks(index, "proj", {"https://a.example/", "https://b.example/"}, plainKey);
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->tagged.size(), 2u);
  // No page was fetched or stored in this home, so both URLs are reported as not cached.
  EXPECT_EQ(added->not_cached.size(), 2u);

  // A mix of a held and an unknown URL is a success with one removal; the unknown one is listed as
  // missing.
  auto some = RemoveBookmarks(index, "proj", {"https://a.example/", "https://c.example/"});
  ASSERT_TRUE(some) << some.error().Message();
  EXPECT_EQ(some->removed, 1);
  EXPECT_EQ(some->missing, (std::vector<std::string>{"https://c.example/"}));

  // The empty list asks for the whole tag "other", which holds nothing, so the zero count becomes
  // kNotFound.
  auto none = RemoveBookmarks(index, "other", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(KindOf(none.error()), Kind::kNotFound);
  EXPECT_EQ(none.error().Message(), "nothing removed: \"other\" holds no such entries");

  EXPECT_EQ(KindOf(CheckTagName(" padded")), Kind::kInvalid);
  EXPECT_EQ(CheckTagName("").Message(), "tag name must not be empty or padded with spaces");
  EXPECT_FALSE(CheckTagName("proj"));
  EXPECT_EQ(KindOf(CheckBookmarkURL("ftp://x/")), Kind::kInvalid);
  EXPECT_FALSE(CheckBookmarkURL("https://example.com/a"));
}

// A command's bookmark writes are one transaction: a write that fails
// part-way (here on a stored bookmark that does not decode) leaves none of
// them behind, and a removal removes all or nothing.
TEST(Bookmarks, ACommandsWritesAreAllOrNone) {
  lib::testkit::HomeRecord home;
  cache::Cache index = cache::NewTagIndex(home.Env(), 1h, cache::Cache{});
  const std::string a = "https://a.example/", b = "https://b.example/", c = "https://c.example/";
  ASSERT_TRUE(AddBookmarks(index, "proj", {a, c}, plainKey));
  // Opened on the same home as index, so an entry put in here is seen by the index's own calls.
  cache::tagDB db = cache::defaultTagDB(home.Env());
  auto held = [&] { return db.TagEntries("proj")->size(); };
  // setup: a bookmark of b that does not decode
  ASSERT_FALSE(db.transaction(true, [&](lib::kv::Tx& tx) -> Error {
    // The key is the tag, a zero byte and the URL's cache key. The byte is built as a
    // one-character string because a "\0" literal would be read as an empty C string and add
    // nothing.
    return (*tx.GetBucket("tags"))->Put("proj" + std::string(1, '\0') + cache::cacheKey(b), "{");
  }));
  const std::string d = "https://d.example/";
  // The order matters: d comes ahead of the damaged b, so the check below shows that a good entry
  // earlier in the batch is not kept either.
  EXPECT_FALSE(AddBookmarks(index, "proj", {d, b}, plainKey));
  EXPECT_EQ(held(), 3u);  // a, c and the damaged b; d was not kept
  std::vector<std::string> failed;
  RecordBookmarks(index, "proj", {{d, "D", ""}, {b, "B", ""}}, plainKey,
                  [&](const std::string& url, const Error&) { failed.push_back(url); });
  // Both URLs are reported, in input order, although only b is damaged, because the error belongs
  // to the whole batch.
  EXPECT_EQ(failed, (std::vector<std::string>{d, b}));
  EXPECT_EQ(held(), 3u);
  // The intact a and c are listed around b, and neither may be gone after the failure.
  EXPECT_FALSE(RemoveBookmarks(index, "proj", {a, b, c}));
  EXPECT_EQ(held(), 3u);
}

}  // namespace
}  // namespace quarn::research
