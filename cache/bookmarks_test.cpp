/*
 * Checks the text helpers that shorten titles and descriptions, the tag operations of Cache
 * against real database files, and the JSON form of a page. The BookmarkTest cases build a page
 * cache and a tag index over one test environment, with a clock driven by now_, so that ages and
 * time stamps are exact. They write bookmarks through the index and pages through the cache, then
 * read both back through the listings. Order matters: the writes and the clock steps have to come
 * before the listing that reports on them.
 */
#include <gtest/gtest.h>

#include "cache/cache.h"
#include "cache/store.h"
#include "cache/testenv_testing.h"
#include "lib/kv/helper_process_testing.h"

namespace quarn::cache {
namespace {

using namespace std::chrono_literals;
using scrape::Page;
namespace json = lib::json;

// The limit counts characters, not bytes: five two-byte letters and a space are 6 characters in 11
// bytes. The ellipsis comes on top of the limit, so a cut at 180 can give 181 characters.
TEST(Truncate, Cases) {
  const std::string w = "word ";
  std::string sentence;
  while (sentence.size() < 200) sentence += w;  // 200 characters, spaces every 5
  std::string exact(180, 'x');
  struct {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {exact, 180, exact},
      {exact + "y", 180, exact + "\u2026"},
      {sentence, 180, sentence.substr(0, 179) + "\u2026"},  // cut at the space at 179, "word" kept
      {"aaaa, bbbb; cccc", 12, "aaaa, bbbb\u2026"},         // trailing ";" and space go
      {"ab cdefghijkl", 10, "ab cdefghi\u2026"},            // a space too early is not used
      {"\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 6,
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},
      {"a--..::", 3, "a\u2026"},
      {"x\xff\xfe"
       "yz",
       3, "x\uFFFD\uFFFD\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.in, c.n), c.want) << c.in;
}

// Describe passes over a paragraph of 23 characters or fewer and one without a letter: "12345
// 67890 12345 67890 1234!" has 29 characters but no letter, so the paragraph after it is taken.
TEST(OneLineAndDescribe, Cases) {
  // The no-break space U+00A0 counts as white space too, so a run that holds one shrinks to a
  // single space.
  EXPECT_EQ(oneLine("  Some\n\ttitle\u00a0 here  ", 180), "Some title here");
  const std::pair<std::string, std::string> cases[] = {
      {"# Short title\n\nThis paragraph is long enough to describe **the page**.",
       "This paragraph is long enough to describe the page."},
      {"12345 67890 12345 67890 1234!\n\nA [linked](https://x.example/) paragraph that qualifies.",
       "A linked paragraph that qualifies."},
      {"exactly twenty-three ch\n\nnothing else qualifies", ""},
      {"```\ncode block with *many* words in it\n```",
       "``` code block with *many* words in it ```"},
      {"", ""},
  };
  for (const auto& [md, want] : cases) EXPECT_EQ(Describe(md), want) << md;
  std::string longp(300, 'a');
  EXPECT_EQ(Describe(longp), std::string(180, 'a') + "\u2026");
}

class BookmarkTest : public testing::TempEnv {
 protected:
  // The fields go by position: url, fetched_url, title, markdown, etag, last_modified,
  // content_hash. The markdown has 44 characters, enough for Describe to take it whole.
  Page P(const std::string& url, const std::string& title = "Title") {
    return {url, "", title, "A description paragraph that is long enough.", "", "", ""};
  }
};

TEST_F(BookmarkTest, ShowTagOrdersLimitsAndCounts) {
  Cache pages = Cache::New(env(), 1h, clock());
  Cache idx = NewTagIndex(env(), 1h, pages, clock());
  for (int i = 0; i < 5; ++i) {
    now_ += (i == 4 ? 0s : 1s);  // the last two share a second
    // The letters run backwards, from e for i = 0 to a for i = 4, so the tie between b and a is
    // settled by URL and not by the order of insertion.
    std::string url = "https://e.example/" + std::string(1, static_cast<char>('e' - i));
    ASSERT_FALSE(idx.TagResult("t", "key" + std::to_string(i), url, "T", ""));
  }
  pages.Put("key0", P("https://e.example/e"), "http");  // the oldest bookmark is cached
  pages.Put("key4", P("https://e.example/a"), "http");

  auto [view, err] = idx.ShowTag("t", 2);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(view.entries, 5);
  EXPECT_EQ(view.shown, 2);
  // key0 and key4 are both fresh, but key0 belongs to the oldest bookmark, which the limit of 2
  // leaves out: the count covers the whole tag, not only the pages shown.
  EXPECT_EQ(view.cached, 2);
  EXPECT_EQ(view.cache_status, "available");
  ASSERT_EQ(view.pages.size(), 2u);
  // Same second: ascending URL.
  EXPECT_EQ(view.pages[0].url, "https://e.example/a");
  EXPECT_EQ(view.pages[1].url, "https://e.example/b");
  EXPECT_TRUE(view.pages[0].cached);
  EXPECT_FALSE(view.pages[1].cached);
  EXPECT_EQ(view.pages[0].tagged_at, "2027-01-15T08:00:04Z");

  auto list = idx.TagList();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].entries, 5);
  EXPECT_EQ((*list)[0].cached, 2);
  auto counts = idx.TagCounts();
  EXPECT_EQ(counts->tags, 1);
  EXPECT_EQ(counts->bookmarks, 5);

  // An unknown tag gives an empty view, not an error, and a limit of 0 means no limit.
  auto [empty, e2] = idx.ShowTag("nothing", 0);
  EXPECT_FALSE(e2);
  EXPECT_EQ(
      *json::Marshal(empty),
      R"({"tag":"nothing","entries":0,"shown":0,"cached":0,"cache_status":"available","pages":[]})");
  EXPECT_EQ(idx.ShowTag("t", -1).second.Message(), "limit must be zero or greater");
  // Name and limit are both wrong here; the name is checked first.
  EXPECT_EQ(idx.ShowTag(" t", -1).second.Message(),
            "tag name must not be empty or padded with spaces");
}

TEST_F(BookmarkTest, WarmthWithoutAndWithABusyPageCache) {
  Cache idx = NewTagIndex(env(), 1h, Cache(), clock());
  ASSERT_FALSE(idx.TagResult("t", "k", "https://a.example/", "T", ""));
  auto [view, err] = idx.ShowTag("t", 0);
  EXPECT_EQ(view.cache_status, "available");
  EXPECT_EQ(view.cached, 0);
  // Asking for warmth must not create cache.db.
  EXPECT_FALSE(Exists(cache_db()));

  Cache pages = Cache::New(env(), 1h, clock());
  pages.Put("k", P("https://a.example/"), "http");
  EXPECT_EQ(idx.ShowTag("t", 0).first.cached, 1);  // read through cache.db opened read-only
  lib::kv::testing::HelperProcess holder(QUARN_KV_LOCK_HELPER,
                                         {"hold", cache_db(), "write", "8000"});
  ASSERT_TRUE(holder.ok());
  // The bookmark is still listed while another process holds cache.db. Only its freshness is
  // unknown, which the status tells apart from a true count of 0.
  auto busy = idx.ShowTag("t", 0).first;
  EXPECT_EQ(busy.cache_status, "unavailable");
  EXPECT_EQ(busy.cached, 0);
  EXPECT_FALSE(busy.pages[0].cached);
}

TEST_F(BookmarkTest, TagURLUsesAFreshPage) {
  Cache pages = Cache::New(env(), 1h, clock());
  Cache idx = NewTagIndex(env(), 1h, pages, clock());
  std::string title(200, 't');
  pages.Put("k1", P("https://a.example/", title), "http");
  EXPECT_TRUE(*idx.TagURL("t", "k1", "https://a.example/"));
  // k2 has no cached page, so its bookmark is stored all the same, with an empty title.
  EXPECT_FALSE(*idx.TagURL("t", "k2", "https://b.example/"));
  auto rows = *idx.Tagged("t");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    if (r.url == "https://a.example/") {
      EXPECT_EQ(r.title, std::string(180, 't') + "\u2026");
      EXPECT_EQ(r.description, "A description paragraph that is long enough.");
    } else {
      EXPECT_EQ(r.title, "");
    }
  }
  // Tagging again without a fresh page keeps what is stored.
  now_ += 2h;
  // Two hours exceed the TTL of one hour, so the page no longer counts and TagURL passes an empty
  // title to the store, which must not wipe the stored one.
  EXPECT_FALSE(*idx.TagURL("t", "k1", "https://a.example/"));
  auto again = idx.Tagged("t");
  for (const auto& r : *again) {
    if (r.url == "https://a.example/") {
      EXPECT_FALSE(r.title.empty());
    }
  }
}

TEST_F(BookmarkTest, RemoveTaggedReportsWhatWasNotHeld) {
  Cache idx = NewTagIndex(env(), 1h, Cache(), clock());
  // Both bookmarks share the key "k"; they are told apart by URL, which is also what RemoveTagged
  // goes by.
  for (auto u : {"https://a.example/", "https://b.example/"})
    ASSERT_FALSE(idx.TagResult("t", "k", u, "", ""));
  auto r =
      idx.RemoveTagged("t", {"https://a.example/", "https://c.example/", "https://b.example/"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.not_held, std::vector<std::string>{"https://c.example/"});
  // The last bookmark took the tag with it, so there is nothing left to remove or list.
  EXPECT_EQ(*idx.RemoveTag("t"), 0);
  EXPECT_TRUE(idx.TagList()->empty());
}

TEST_F(BookmarkTest, MissingCacheHasNoTags) {
  Cache none;
  // The name is checked before the support for tags, so a bad name gives the same message even on
  // an empty Cache.
  EXPECT_EQ(none.TagPage(" bad", "k", "u", P("u")).Message(),
            "tag name must not be empty or padded with spaces");
  EXPECT_EQ(none.TagPage("t", "k", "u", P("u")), ErrTagsUnsupported);
  EXPECT_EQ(none.TagURL("t", "k", "u").error(), ErrTagsUnsupported);
  EXPECT_EQ(none.ShowTag("t", 0).second, ErrTagsUnsupported);
  EXPECT_EQ(none.TagList().error(), ErrTagsUnsupported);
  EXPECT_EQ(none.TagCounts().error(), ErrTagsUnsupported);
  EXPECT_EQ(none.RemoveTag("t").error(), ErrTagsUnsupported);
  EXPECT_EQ(none.RemoveTagged("t", {"u"}).err, ErrTagsUnsupported);
  Page p = P("u");
  // Back-filling without a tag store is no error, because page writes call it whether or not there
  // are tags.
  EXPECT_FALSE(none.Backfill("k", "u", &p));
}

TEST_F(BookmarkTest, DamagedBookmarkFailsTheListing) {
  Cache idx = NewTagIndex(env(), 1h, Cache(), clock());
  ASSERT_FALSE(idx.TagResult("t", "k", "https://a.example/", "", ""));
  tagDB db = defaultTagDB(env());
  // setup
  (void)db.transaction(true, [](lib::kv::Tx& tx) -> Error {
    // The value is valid JSON, but its "u" is a number, so decoding fails on that field and not on
    // the syntax.
    return (*tx.GetBucket("tags"))->Put(std::string("t") + '\0' + "ffffffffffffffff", R"({"u":1})");
  });
  Error e = idx.ShowTag("t", 0).second;
  EXPECT_TRUE(e.Message().starts_with(R"(invalid bookmark in tag "t": field )")) << e.Message();
  EXPECT_FALSE(idx.TagList().has_value());
  EXPECT_EQ(idx.TagCounts()->bookmarks, 2);  // counting does not decode
}

}  // namespace
}  // namespace quarn::cache

namespace quarn::cache {
namespace {

TEST(PageJSON, OmitsEmptyOptionalFields) {
  scrape::Page p{"https://a.example/?x=1&y=<2>", "", "", "", "", "", ""};
  // url, title and markdown are written even when empty. Marshal escapes &, < and >, unlike
  // encodeEntry, which writes cache records without that escaping.
  EXPECT_EQ(*lib::json::Marshal(p),
            R"({"url":"https://a.example/?x=1\u0026y=\u003c2\u003e","title":"","markdown":""})");
  p = {"u", "f", "t", "m", "e", "l", "h"};
  EXPECT_EQ(
      *lib::json::Marshal(p),
      R"({"url":"u","fetched_url":"f","title":"t","markdown":"m","etag":"e","last_modified":"l","content_hash":"h"})");
}

}  // namespace
}  // namespace quarn::cache
