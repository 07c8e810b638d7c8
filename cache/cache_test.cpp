/*
 * Exercises the page cache and its bookmarks through the public Cache handle, with an in-memory
 * store where no file is needed and real database files under a temporary folder where locking,
 * file modes or the tag index matter. The fixture supplies the environment, the paths and a clock
 * that follows now_, so tests age entries by moving now_ and do not sleep. Since page writes
 * return nothing, a dropped write is observed through a later miss, StoreFailure, the tag-error
 * handler or stderr. Bookmarks are usually created first with an empty title, so that a following
 * page write has something to fill in.
 */
#include "cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cache/store.h"
#include "cache/testenv_testing.h"
#include "cache/write_behind.h"
#include "lib/kv/helper_process_testing.h"

namespace quarn::cache {
namespace {

using namespace std::chrono_literals;
using scrape::Page;
namespace json = lib::json;

// An in-memory store, for the paths that do not need a file.
class MemStore : public Store {
 public:
  Error Clear() override {
    m.clear();
    return {};
  }
  Error Close() override { return {}; }
  // An absent key is reported as ErrNotFound, which is what lets an empty store read as a plain
  // miss.
  Result<std::string> Get(const std::string& k) override {
    auto it = m.find(k);
    if (it == m.end()) return Fail(ErrNotFound);
    return it->second;
  }
  Error Put(const std::string& k, const std::string& v) override {
    m[k] = v;
    return {};
  }
  StoreStats Stats() override { return {static_cast<int64_t>(m.size()), 0}; }
  std::map<std::string, std::string> m;
};

class CacheTest : public testing::TempEnv {};

// The initialiser is positional, so it depends on the field order of Page: the second value is
// fetched_url, left empty, and the fourth is the markdown.
Page P(const std::string& url, const std::string& title = "T") {
  return {url, "", title, "body text", "", "", ""};
}

// A store whose writes fail, as on a full disk.
class FullStore : public MemStore {
 public:
  // Only Put is overridden. The map therefore stays empty and the inherited Get goes on answering
  // ErrNotFound.
  Error Put(const std::string&, const std::string&) override {
    return lib::base::NewError("database or disk is full");
  }
};

// A failed page write is dropped and remembered, for every copy of the
// cache and through a write-behind queue; a read-only cache's refusal is no
// failure.
TEST_F(CacheTest, FailedWritesAreRemembered) {
  Cache full = Cache::NewWithStore(std::make_shared<FullStore>(), 1h, clock());
  EXPECT_FALSE(full.StoreFailure());
  full.Put("k", P("https://a.example/"), "http");
  EXPECT_FALSE(full.Get("k").page);
  EXPECT_EQ(full.StoreFailure().Message(), "database or disk is full");
  // The copy is made after the failed write and still reports it, so the failure is held in state
  // shared with the original handle.
  EXPECT_TRUE(full.WithTagErrorHandler([](const Error&) {}).StoreFailure());

  Cache later = Cache::NewWithStore(std::make_shared<FullStore>(), 1h, clock());
  {
    WriteBehind behind(later);
    behind.PutCrawl("k", P("https://a.example/"), "http", {});
    // The write is queued, so it has to be flushed before StoreFailure can be expected to know of
    // it.
    behind.Flush();
    EXPECT_TRUE(behind.StoreFailure());
  }

  Cache fine = Cache::NewWithStore(std::make_shared<MemStore>(), 1h, clock());
  fine.PutRaw("k", P("https://a.example/"), "http", "<p>");
  EXPECT_FALSE(fine.StoreFailure());
  Cache read_only = Cache::NewReadOnly(env());
  read_only.Put("k", P("https://a.example/"), "http");
  EXPECT_FALSE(read_only.StoreFailure());
}

TEST_F(CacheTest, MissingCacheDoesNothing) {
  Cache c;
  EXPECT_FALSE(c.Get("k").page);
  EXPECT_FALSE(c.GetRaw("k").page);
  EXPECT_FALSE(c.GetCrawl("k").has_links);
  c.Put("k", P("https://a.example/"), "http");
  c.PutRaw("k", P("https://a.example/"), "http", "<p>");
  c.PutCrawl("k", P("https://a.example/"), "http", {});
  EXPECT_EQ(c.Usage().entries, 0);
  EXPECT_FALSE(c.Usage().err);
  EXPECT_FALSE(c.Clear());
  c.Close();
  // A handler does not turn the missing cache into a real one: the copy still tests false.
  EXPECT_FALSE(c.WithTagErrorHandler([](const Error&) {}));
  EXPECT_FALSE(Exists(dir_ + "/xdg-cache"));
  EXPECT_FALSE(Exists(dir_ + "/xdg-config"));
}

TEST_F(CacheTest, EntriesRoundTripWithTheirKinds) {
  // The test keeps its own pointer to the store, to look at the encoded entries and to plant
  // damaged ones.
  auto store = std::make_shared<MemStore>();
  Cache c = Cache::NewWithStore(store, 1h, clock());
  // The space after \xff matters: a hex escape takes in as many hex digits as follow, and the "b"
  // of "byte" is one.
  Page page{
      "https://a.example/", "https://b.example/", "Title <&>", "bad \xff byte", "\"e\"", "", "abc"};
  c.Put("plain", page, "http_shell");
  c.Put("nosource", page, "");
  c.PutCrawl("crawl-empty", page, "http", {});
  c.PutCrawl("crawl", page, "browser", {"https://a.example/x", "https://a.example/y"});
  c.PutRaw("raw", page, "browser", "<html>&amp;</html>");
  // Stored under the digest of the key, never the key itself.
  EXPECT_TRUE(store->m.contains(cacheKey("plain")));
  EXPECT_FALSE(store->m.contains("plain"));

  auto hit = c.Get("plain");
  ASSERT_TRUE(hit.page);
  EXPECT_EQ(hit.source, "http_shell");
  EXPECT_EQ(hit.page->title, "Title <&>");
  EXPECT_EQ(hit.page->markdown, "bad \uFFFD byte");  // kept, with the invalid byte replaced
  EXPECT_EQ(hit.page->fetched_url, "https://b.example/");
  EXPECT_EQ(c.Get("nosource").source, "");
  EXPECT_TRUE(c.Get("nosource").page);

  // has_links separates a page stored without links from a crawl page that had none; the size of
  // the list alone cannot tell them apart.
  auto plain = c.GetCrawl("plain");
  EXPECT_TRUE(plain.page);
  EXPECT_FALSE(plain.has_links);
  auto empty = c.GetCrawl("crawl-empty");
  EXPECT_TRUE(empty.has_links);
  EXPECT_TRUE(empty.links.empty());
  EXPECT_EQ(c.GetCrawl("crawl").links.size(), 2u);
  // An empty link list is written out as [], while a plain entry has no "l" member at all. That
  // difference in the stored text is what has_links is read from.
  EXPECT_NE(store->m[cacheKey("crawl-empty")].find(R"("l":[])"), std::string::npos);
  EXPECT_EQ(store->m[cacheKey("plain")].find(R"("l")"), std::string::npos);

  // An entry without raw HTML is a miss for GetRaw, although Get serves the same key.
  EXPECT_FALSE(c.GetRaw("plain").page);
  EXPECT_EQ(c.GetRaw("plain").raw_html, "");
  auto raw = c.GetRaw("raw");
  EXPECT_EQ(raw.raw_html, "<html>&amp;</html>");
  EXPECT_EQ(raw.source, "browser");
  EXPECT_TRUE(raw.page);

  // A damaged entry is a miss.
  store->m[cacheKey("bad")] = R"({"t":"x"})";
  // "t" is a string here, where the entry planted next has a number.
  EXPECT_FALSE(c.Get("bad").page);
  // Only "l" has the wrong type this time, and the whole entry is still refused; the page is not
  // served without its links.
  store->m[cacheKey("badl")] = R"({"t":1,"p":{},"l":"x"})";
  EXPECT_FALSE(c.GetCrawl("badl").page);
}

TEST_F(CacheTest, FreshnessFollowsTheTTL) {
  Cache c = Cache::New(env(), 72h, clock());
  ASSERT_TRUE(c);
  EXPECT_EQ(Mode(dir_ + "/xdg-cache/quarn"), 0700u);
  EXPECT_EQ(Mode(cache_db()), 0600u);
  const TimePoint start = now_;
  c.Put("k", P("https://a.example/"), "http");
  // With a TTL of 72h, an entry 71h old is served and one 73h old is not.
  now_ = start + 71h;
  EXPECT_TRUE(c.Get("k").page);
  now_ = start + 73h;
  EXPECT_FALSE(c.Get("k").page);

  // The page cache takes the configuration's one reading of cache_ttl; a
  // record holding no duration gives the setting's default, as a loaded
  // file does.
  const base::Duration fallback = settings::Defaults().CacheTTL();
  // "0" and "-5m" are durations and are kept as they stand; only the empty text and "soon" fall
  // back to the default.
  struct {
    const char* text;
    base::Duration want;
  } ttls[] = {{"72h", 72h},       {"1h30m", 90min}, {"", fallback},
              {"soon", fallback}, {"0", 0s},        {"-5m", -5min}};
  settings::Config cfg = settings::Config().WithEnvironment(env());
  for (const auto& t : ttls) {
    cfg.cache_ttl = settings::DurationValue::Read(t.text);
    EXPECT_EQ(Cache::NewFromConfig(cfg, clock()).ttl(), t.want) << t.text;
  }

  // With a TTL of zero nothing is fresh and no sweep runs.
  cfg.cache_ttl = settings::DurationValue::Read("0");
  Cache zero = Cache::NewFromConfig(cfg, clock());
  now_ = start + 100h;
  zero.Put("z", P("https://z.example/"), "http");
  EXPECT_FALSE(zero.Get("z").page);
  // The two entries are "k", by now 100h old and past its own TTL of 72h, and "z", just written.
  // The zero TTL stops both from being served but removes neither.
  EXPECT_EQ(zero.Usage().entries, 2);
}

TEST_F(CacheTest, ReadOnlyCacheStoresNothingButBackfills) {
  // Given the missing cache for its pages, the index opens the tag database of the environment.
  // The read-only cache below uses the same environment, so both reach the same bookmarks.
  Cache tags = NewTagIndex(env(), 1h, Cache(), clock());
  ASSERT_FALSE(tags.TagResult("t", "key", "https://a.example/", "", ""));
  Cache ro = Cache::NewReadOnly(env(), clock());
  ASSERT_TRUE(ro);
  // The store refuses the page, yet the back-fill still runs and gives the untitled bookmark its
  // title.
  ro.Put("k", P("https://a.example/", "Filled"), "http");
  EXPECT_FALSE(Exists(cache_db()));
  EXPECT_EQ(ro.Clear(), ErrReadOnly);
  // A limit of 0 still lists the bookmark.
  auto view = tags.ShowTag("t", 0);
  ASSERT_EQ(view.first.pages.size(), 1u);
  EXPECT_EQ(view.first.pages[0].title, "Filled");
}

TEST_F(CacheTest, BackfillFailuresGoToTheHandlerOrStderr) {
  std::filesystem::create_directories(tags_db());  // a folder where the tag index should be
  Cache c = Cache::NewWithStore(std::make_shared<MemStore>(), 1h, clock());
  Cache withFile = Cache::New(env(), 1h, clock());
  std::vector<std::string> seen;
  // The handler captures seen by reference, so seen has to outlive each write made through this
  // handle.
  Cache handled =
      withFile.WithTagErrorHandler([&](const Error& e) { seen.push_back(e.Message()); });
  handled.Put("k", P("https://a.example/"), "http");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "tag index path is not a regular file: " + tags_db());
  EXPECT_TRUE(withFile.Get("k").page);  // the page itself was stored

  ::testing::internal::CaptureStderr();
  // withFile itself was left without a handler when the copy was given one, so its failure is
  // printed as a warning.
  withFile.Put("k2", P("https://a.example/"), "http");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warn: tag metadata backfill: tag index path is not a regular file: " + tags_db() +
                     "\n");

  // A store without tags back-fills nothing and warns about nothing.
  ::testing::internal::CaptureStderr();
  c.Put("k", P("https://a.example/"), "http");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CacheTest, BusyCacheFileDropsTheWriteButBackfills) {
  Cache c = Cache::New(env(), 1h, clock());
  ASSERT_TRUE(c);
  ASSERT_FALSE(c.TagResult("t", "key", "https://a.example/", "", ""));
  // The lock on the page database is held by a separate process, so the write below meets real
  // contention between processes.
  lib::kv::testing::HelperProcess holder(QUARN_KV_LOCK_HELPER,
                                         {"hold", cache_db(), "write", "8000"});
  ASSERT_TRUE(holder.ok());
  std::vector<Error> seen;
  Cache handled = c.WithTagErrorHandler([&](const Error& e) { seen.push_back(e); });
  // Real elapsed time is measured here, as the fixture's clock moves only when a test sets now_.
  auto start = std::chrono::steady_clock::now();
  handled.Put("key", P("https://a.example/", "From the page"), "http");
  auto took = std::chrono::steady_clock::now() - start;
  // The write waits for the lock for a bounded time, between one and three seconds, and is then
  // dropped.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  // The lost page write is not a tag error, so the handler must not hear of it.
  EXPECT_TRUE(seen.empty());
  // The lock is released before reading. Otherwise the miss below could come from the busy file
  // and would not prove that the page was never stored.
  holder.Kill();
  EXPECT_FALSE(c.Get("key").page);
  // The bookmarks live in a database file of their own, which the helper did not lock.
  EXPECT_EQ((*c.Tagged("t"))[0].title, "From the page");
}

TEST_F(CacheTest, ManyThreadsShareOneCache) {
  Cache c = Cache::New(env(), 1h, clock());
  ASSERT_TRUE(c);
  ASSERT_FALSE(c.TagResult("t", "k0", "https://a.example/0", "", ""));
  std::atomic<int> misses{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 15; ++i) {
        // The sum modulo 5 gives keys k0 to k4, so the eight threads keep overwriting each other's
        // entries. Key and URL use the same number, which keeps each key tied to one page.
        std::string key = "k" + std::to_string((w + i) % 5);
        c.Put(key, P("https://a.example/" + std::to_string((w + i) % 5)), "http");
        // Whichever thread wrote last, the key must be found: nothing clears the store and now_
        // stands still, so no entry can expire.
        if (!c.Get(key).page) misses++;
        // The result is ignored; the call mixes bookmark reads in with the concurrent writes.
        c.ShowTag("t", 0);
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(misses.load(), 0);
  // 8 threads times 15 rounds make 120 writes, which leave one entry for each of the 5 keys.
  EXPECT_EQ(c.Usage().entries, 5);
  EXPECT_EQ((*c.Tagged("t"))[0].title, "T");
}

TEST_F(CacheTest, ClearEmptiesTheFile) {
  Cache c = Cache::New(env(), 1h, clock());
  c.Put("k", P("https://a.example/"), "http");
  EXPECT_EQ(c.Usage().entries, 1);
  EXPECT_FALSE(c.Clear());
  EXPECT_FALSE(c.Get("k").page);
  EXPECT_EQ(c.Usage().entries, 0);
  // The cache must remain usable through the same handle after being cleared.
  c.Put("k", P("https://a.example/"), "http");
  EXPECT_TRUE(c.Get("k").page);
}

// PutAll stores each page as Put and PutRaw would and back-fills every
// page's bookmarks; a store that is not a file takes the pages one by one.
TEST_F(CacheTest, PutAllStoresAndBackfillsEveryPage) {
  Cache c = Cache::New(env(), 1h, clock());
  ASSERT_TRUE(c);
  ASSERT_FALSE(c.TagResult("t", "k1", "https://a.example/1", "", ""));
  ASSERT_FALSE(c.TagResult("t", "k2", "https://a.example/2", "", ""));
  // k1 is written twice to show the order: the last write decides the stored page, "Again", while
  // the first decides the bookmark's title, "First", because a back-fill only fills a title that
  // is missing.
  c.PutAll({
      {"k1", P("https://a.example/1", "First"), "http", "", false},
      {"k2", P("https://a.example/2", "Second"), "browser", "<p>raw</p>", true},
      {"k1", P("https://a.example/1", "Again"), "http", "", false},
  });
  ASSERT_TRUE(c.Get("k1").page);
  EXPECT_EQ(c.Get("k1").page->title, "Again");
  auto raw = c.GetRaw("k2");
  EXPECT_EQ(raw.raw_html, "<p>raw</p>");
  EXPECT_EQ(raw.source, "browser");
  // Three writes under two keys leave two entries.
  EXPECT_EQ(c.Usage().entries, 2);
  auto tagged = *c.Tagged("t");
  ASSERT_EQ(tagged.size(), 2u);
  for (const auto& b : tagged) {
    EXPECT_EQ(b.title, b.url.ends_with("/1") ? "First" : "Second") << b.url;
    EXPECT_TRUE(b.cached) << b.url;
  }

  auto store = std::make_shared<MemStore>();
  Cache mem = Cache::NewWithStore(store, 1h, clock());
  mem.PutAll({{"a", P("https://a.example/a"), "http", "", false},
              {"b", P("https://a.example/b"), "http", "<p>", true}});
  EXPECT_EQ(store->m.size(), 2u);
  EXPECT_EQ(mem.GetRaw("b").raw_html, "<p>");
  Cache().PutAll({{"a", P("https://a.example/a"), "http", "", false}});  // the missing cache
}

// A snapshot tells the keys stored when it was read from all others; it
// is refused where the keys cannot be listed or are more than asked for.
TEST_F(CacheTest, SnapshotHoldsTheKeysStoredWhenRead) {
  Cache c = Cache::New(env(), 1h, clock());
  ASSERT_TRUE(c);
  auto empty = c.Snapshot(10);
  // An empty cache yields a snapshot of size 0, which is distinct from the refusal (no value)
  // checked at the end.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_FALSE(empty->MayHold("k1"));

  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("https://a.example/" + std::to_string(i));
  for (const auto& k : keys) c.Put(k, P(k), "http");
  c.PutCrawl("crawled", P("https://a.example/c"), "http", {"https://a.example/1"});
  // The 40 plain pages and the crawled one make 41, and a count equal to the limit is still
  // accepted.
  auto snap = c.Snapshot(41);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->size(), 41u);
  for (const auto& k : keys) EXPECT_TRUE(snap->MayHold(k)) << k;
  EXPECT_TRUE(snap->MayHold("crawled"));
  // The loop stops at 39, so this key was never written.
  EXPECT_FALSE(snap->MayHold("https://a.example/40"));
  c.Put("later", P("https://a.example/later"), "http");
  EXPECT_FALSE(snap->MayHold("later")) << "written after the snapshot";

  EXPECT_FALSE(c.Snapshot(41)) << "42 keys, more than asked for";
  EXPECT_FALSE(Cache().Snapshot(10));
  // The in-memory store is not a FileStore, so its keys cannot be listed.
  EXPECT_FALSE(Cache::NewWithStore(std::make_shared<MemStore>(), 1h, clock()).Snapshot(10));
}

TEST(CacheKeyNumber, ReadsOnlyCacheKeys) {
  EXPECT_EQ(cacheKeyNumber("00000000000000ff"), 255u);
  // The largest number is a valid result, so failure has to be told by the absence of a value and
  // not by a reserved number.
  EXPECT_EQ(cacheKeyNumber("ffffffffffffffff"), UINT64_MAX);
  const std::string k = cacheKey("https://a.example/");
  // Printing the number again as 16 zero-padded lower-case hex digits gives back the key, so no
  // part of the digest is lost in the conversion.
  EXPECT_EQ(Sprintf("%016x", *cacheKeyNumber(k)), k);
  // In turn: empty, 15 digits, upper-case digits, a letter that is no hex digit, and 17 digits.
  for (std::string bad :
       {"", "00000000000000f", "00000000000000FF", "000000000000000g", "00000000000000fff"})
    EXPECT_FALSE(cacheKeyNumber(bad)) << bad;
}

}  // namespace
}  // namespace quarn::cache
