#include "cache/write_behind.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::cache {
namespace {

using namespace std::chrono_literals;

// A page cache in memory whose writes wait for an open gate, and which keeps
// every write in the order it happened.
class GatedCache : public scrape::PageCache {
 public:
  Hit Get(const std::string& key) const override {
    std::lock_guard l(mu_);
    auto it = pages_.find(key);
    if (it == pages_.end()) return {};
    return {it->second, "http"};
  }
  RawHit GetRaw(const std::string& key) const override {
    std::lock_guard l(mu_);
    auto it = raw_.find(key);
    if (it == raw_.end()) return {};
    return {it->second, "http", pages_.at(key)};
  }
  void Put(const std::string& key, const scrape::Page& page, const std::string&) const override {
    store(key, page, nullptr);
  }
  void PutRaw(const std::string& key, const scrape::Page& page, const std::string&,
              const std::string& raw) const override {
    store(key, page, &raw);
  }

  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Log() const {
    std::lock_guard l(mu_);
    return log_;
  }

 private:
  void store(const std::string& key, const scrape::Page& page, const std::string* raw) const {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return open_; });
    pages_[key] = page;
    if (raw) raw_[key] = *raw;
    log_.push_back(key + "=" + page.markdown);
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
  mutable std::map<std::string, scrape::Page> pages_;
  mutable std::map<std::string, std::string> raw_;
  mutable std::vector<std::string> log_;
};

scrape::Page page(std::string markdown) {
  scrape::Page p;
  p.url = "https://example.com/";
  p.markdown = std::move(markdown);
  return p;
}

TEST(WriteBehindTest, PutReturnsAtOnceAndReadersSeeQueuedWrites) {
  GatedCache target;
  WriteBehind w(target);
  w.Put("a", page("one"), "http");
  w.PutRaw("b", page("two"), "http", "<p>two</p>");
  EXPECT_TRUE(target.Log().empty());  // nothing written while the gate is shut

  // A read of a key with a queued write waits for it.
  auto read = std::async(std::launch::async, [&] { return w.GetRaw("b"); });
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
  target.Open();
  auto hit = read.get();
  EXPECT_EQ(hit.raw_html, "<p>two</p>");
  ASSERT_TRUE(hit.page);
  EXPECT_EQ(hit.page->markdown, "two");

  w.Flush();
  EXPECT_EQ(target.Log().size(), 2u);
  ASSERT_TRUE(w.Get("a").page);
  EXPECT_EQ(w.Get("a").page->markdown, "one");
  EXPECT_FALSE(w.Get("missing").page);

  // After Close a write goes straight through.
  w.Close();
  w.Put("c", page("three"), "http");
  EXPECT_EQ(target.Log().size(), 3u);
}

TEST(WriteBehindTest, WritesOfOneKeyKeepTheirOrderAcrossWriters) {
  GatedCache target;
  target.Open();
  {
    WriteBehind w(target, {.writers = 4, .max_entries = 8, .max_bytes = 1 << 20});
    std::vector<std::thread> putters;
    for (int t = 0; t < 4; ++t)
      putters.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i)
          w.Put(t == 0 ? "same" : "k" + std::to_string(t * 100 + i), page(std::to_string(i)),
                "http");
      });
    for (auto& t : putters) t.join();
  }  // the destructor waits for every write
  auto log = target.Log();
  EXPECT_EQ(log.size(), 200u);
  int last = -1;
  for (const auto& entry : log) {
    if (!entry.starts_with("same=")) continue;
    int i = std::stoi(entry.substr(5));
    EXPECT_EQ(i, last + 1) << "writes of one key out of order";
    last = i;
  }
  EXPECT_EQ(last, 49);
  EXPECT_EQ(target.Get("same").page->markdown, "49");
}

TEST(WriteBehindTest, FullQueueHoldsThePutterUntilThereIsRoom) {
  GatedCache target;
  WriteBehind w(target, {.writers = 1, .max_entries = 1, .max_bytes = 1 << 20});
  w.Put("a", page("1"), "http");
  w.Put("b", page("2"), "http");  // returns once the writer took "a" (held at the gate)
  std::atomic<bool> third_done{false};
  std::thread third([&] {
    w.Put("c", page("3"), "http");
    third_done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_done.load());
  target.Open();
  third.join();
  w.Flush();
  EXPECT_EQ(target.Log(), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

TEST(WriteBehindTest, OversizedPageGoesAlone) {
  GatedCache target;
  target.Open();
  WriteBehind w(target, {.writers = 1, .max_entries = 4, .max_bytes = 8});
  w.Put("big", page(std::string(100, 'x')), "http");
  w.Flush();
  EXPECT_EQ(target.Log().size(), 1u);
}

// A writer gathers queued pages until a batch is full or someone waits for
// them; with a gathering time far beyond the test, only those start it.
TEST(WriteBehindTest, WritersGatherUntilABatchIsFullOrSomeoneWaits) {
  GatedCache target;
  target.Open();
  WriteBehind w(target, {.writers = 1, .batch_entries = 3, .gather = std::chrono::hours(1)});
  w.Put("a", page("1"), "http");
  w.Put("b", page("2"), "http");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(target.Log().empty()) << "a batch started before it was full";
  // A read of a queued key starts the batch and sees the write.
  auto read = std::async(std::launch::async, [&] { return w.Get("b"); });
  ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(read.get().page);
  EXPECT_EQ(target.Log(), (std::vector<std::string>{"a=1", "b=2"}));

  // A full batch goes without anyone waiting.
  for (int i = 3; i <= 5; ++i) w.Put("k" + std::to_string(i), page(std::to_string(i)), "http");
  for (int tries = 0; tries < 3000 && target.Log().size() < 5; ++tries)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(target.Log().size(), 5u);

  // Flush starts what is left.
  w.Put("c", page("6"), "http");
  auto flushed = std::async(std::launch::async, [&] { w.Flush(); });
  ASSERT_EQ(flushed.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(target.Log().back(), "c=6");
}

// With nobody waiting, the gathering time alone starts a batch: for pages
// queued behind an older one, and for a page queued while the only writer
// is busy (later pages wake no writer).
TEST(WriteBehindTest, GatheringTimeAloneStartsABatch) {
  GatedCache target;
  WriteBehind w(target, {.writers = 1, .batch_entries = 100, .gather = 50ms});
  w.Put("a", page("1"), "http");
  w.Put("b", page("2"), "http");
  std::this_thread::sleep_for(300ms);  // the writer holds a and b at the gate
  w.Put("c", page("3"), "http");
  w.Put("a", page("4"), "http");
  target.Open();
  for (int tries = 0; tries < 3000 && target.Log().size() < 4; ++tries)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(target.Log(), (std::vector<std::string>{"a=1", "b=2", "c=3", "a=4"}));
}

// Over a Cache, a batch is committed through PutAll and reads back whole.
TEST(WriteBehindTest, BatchesReachACacheWhole) {
  char tmpl[] = "/tmp/writebehind.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto store = NewFileStore(dir + "/cache.db");
  ASSERT_TRUE(store) << store.error().Message();
  Cache c = Cache::NewWithStore(*store, std::chrono::hours(1));
  {
    WriteBehind w(c, {.writers = 2, .batch_entries = 8, .gather = std::chrono::hours(1)});
    for (int i = 0; i < 20; ++i)
      w.Put("k" + std::to_string(i % 10), page(std::to_string(i)), "http");
    w.PutRaw("raw", page("r"), "http", "<p>r</p>");
    w.Flush();
    for (int i = 0; i < 10; ++i) {
      auto hit = w.Get("k" + std::to_string(i));
      ASSERT_TRUE(hit.page) << i;
      EXPECT_EQ(hit.page->markdown, std::to_string(i + 10)) << "the later write stays";
    }
    EXPECT_EQ(w.GetRaw("raw").raw_html, "<p>r</p>");

    // Crawl entries keep their links; a read of a queued one waits for it,
    // and a later plain write of the key replaces the links.
    w.PutCrawl("crawl", page("c1"), "http", {"https://example.com/a"});
    w.PutCrawl("crawl", page("c2"), "http", {"https://example.com/b", "https://example.com/c"});
    w.PutCrawl("none", page("n"), "http", {});
    auto crawled = w.GetCrawl("crawl");
    ASSERT_TRUE(crawled.page);
    EXPECT_EQ(crawled.page->markdown, "c2");
    EXPECT_TRUE(crawled.has_links);
    EXPECT_EQ(crawled.links,
              (std::vector<std::string>{"https://example.com/b", "https://example.com/c"}));
    auto none = w.GetCrawl("none");
    EXPECT_TRUE(none.has_links) << "an entry without links is still a crawl entry";
    EXPECT_TRUE(none.links.empty());
    w.Put("none", page("plain"), "http");
    EXPECT_FALSE(w.GetCrawl("none").has_links);
  }
  EXPECT_EQ(c.Usage().entries, 13);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarn::cache
