#include "cache/filestore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cache/store.h"
#include "cache/testenv_testing.h"
#include "lib/kv/helper_process_testing.h"

namespace quarn::cache {
namespace {

using namespace std::chrono_literals;
namespace kv = lib::kv;

class FileStoreTest : public testing::TempEnv {
 protected:
  void SetUp() override {
    TempEnv::SetUp();
    path_ = dir_ + "/q/cache.db";
  }

  int64_t NowSec() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
  }
  static std::string Key(int i) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016x", i);
    return buf;
  }

  // Writes entries straight into the buckets, stored at the given time.
  void Seed(int n, int64_t t) {
    Error e = Tx(true, [&](kv::Tx& tx) -> Error {
      auto pages = *tx.GetBucket("pages");
      auto fresh = *tx.GetBucket("freshness");
      for (int i = 0; i < n; ++i) {
        (void)pages->Put(Key(i), R"({"t":)" + std::to_string(t) + "}");  // setup
        (void)fresh->Put(Key(i), EncodeInt64(t));                        // setup
      }
      return {};
    });
    ASSERT_FALSE(e) << e.Message();
  }

  Error Tx(bool write, const std::function<Error(kv::Tx&)>& fn) {
    return storeTx(path_, "cache db", write, 1s, {"pages", "freshness", "meta"}, fn);
  }

  std::optional<std::string> Raw(const std::string& bucket, const std::string& key) {
    std::optional<std::string> out;
    // the checks are inside
    (void)Tx(false, [&](kv::Tx& tx) -> Error {
      auto b = *tx.GetBucket(bucket);
      if (b) out = *b->Get(key);
      return {};
    });
    return out;
  }
  int64_t Count(const std::string& bucket) {
    int64_t n = -1;
    // the checks are inside
    (void)Tx(false, [&](kv::Tx& tx) -> Error {
      auto b = *tx.GetBucket(bucket);
      n = b ? *b->Count() : -1;
      return {};
    });
    return n;
  }

  std::string path_;
};

TEST_F(FileStoreTest, MissingFileReadsEmptyAndCreatesNothing) {
  auto ro = NewFileStoreReadOnly(path_, clock());
  EXPECT_EQ(ro->Get("0000000000000000").error(), ErrNotFound);
  auto u = ro->Usage();
  EXPECT_EQ(u.entries, 0);
  EXPECT_EQ(u.size, 0);
  EXPECT_FALSE(u.err);
  EXPECT_TRUE(ro->cachedKeys({"k"}, 1h)->empty());
  EXPECT_FALSE(Exists(dir_ + "/q"));
}

TEST_F(FileStoreTest, NewFileStoreCreatesOnlyWhenMissing) {
  auto s = NewFileStore(path_, clock());
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(Mode(dir_ + "/q"), 0700u);
  EXPECT_EQ(Mode(path_), 0600u);
  for (const char* b : {"pages", "freshness", "meta"}) EXPECT_EQ(Count(b), 0) << b;

  // An existing file is not opened: even a foreign one is accepted here.
  std::string foreign = dir_ + "/foreign.db";
  std::ofstream(foreign) << "someone else's file";
  ASSERT_TRUE(NewFileStore(foreign, clock()).has_value());
  EXPECT_EQ(Slurp(foreign), "someone else's file");
  EXPECT_EQ((*NewFileStore(foreign, clock()))->Get("k").error().Message(),
            "open cache db: file is not a database");

  std::filesystem::create_directory(dir_ + "/dir.db");
  EXPECT_EQ(NewFileStore(dir_ + "/dir.db", clock()).error().Message(),
            "cache db path is not a regular file: " + dir_ + "/dir.db");
}

TEST_F(FileStoreTest, FreshnessFollowsTheStoredTime) {
  auto s = *NewFileStore(path_, clock());
  struct Case {
    const char* value;
    std::optional<int64_t> freshness;  // none: the freshness key is deleted
  } cases[] = {
      {R"({"t":42,"p":{}})", 42},
      {R"({"T":7})", 7},
      {R"({"x":1})", 0},
      {"null", 0},
      {R"({"t":null})", 0},
      {"not json", std::nullopt},
      {R"({"t":1.5})", std::nullopt},
      {R"({"t":"5"})", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"t":1e3})", std::nullopt},
  };
  for (const auto& c : cases) {
    // A stale freshness value must not survive a value it no longer matches.
    // setup
    (void)Tx(true, [&](kv::Tx& tx) -> Error {
      return (*tx.GetBucket("freshness"))->Put("kkkkkkkkkkkkkkkk", "stale...");
    });
    ASSERT_FALSE(s->Put("kkkkkkkkkkkkkkkk", c.value)) << c.value;
    EXPECT_EQ(*s->Get("kkkkkkkkkkkkkkkk"), c.value);
    auto f = Raw("freshness", "kkkkkkkkkkkkkkkk");
    if (c.freshness) {
      ASSERT_TRUE(f.has_value()) << c.value;
      EXPECT_EQ(DecodeInt64(*f), *c.freshness) << c.value;
    } else {
      EXPECT_FALSE(f.has_value()) << c.value;
    }
  }
}

TEST_F(FileStoreTest, SweepStepsThroughExpiredEntries) {
  auto s = *NewFileStore(path_, clock());
  Seed(1500, NowSec() - 7200);
  // Put (TTL 0) never sweeps; neither does put with a TTL of 0 or less.
  (void)s->Put("zzzzzzzzzzzzzzzz", R"({"t":1})");       // setup
  (void)s->put("zzzzzzzzzzzzzzzz", R"({"t":1})", -1s);  // setup
  EXPECT_EQ(Count("pages"), 1501);

  (void)s->put("zzzzzzzzzzzzzzzz", R"({"t":)" + std::to_string(NowSec()) + "}", 1h);  // setup
  EXPECT_EQ(Count("pages"), 501);
  EXPECT_FALSE(Raw("pages", Key(999)).has_value());
  EXPECT_EQ(Raw("meta", "sweep_next"), Key(1000));
  EXPECT_FALSE(Raw("meta", "swept").has_value());

  // A sweep under way goes on at the next write, whatever the hour.
  now_ += 1s;
  (void)s->put("zzzzzzzzzzzzzzzz", R"({"t":)" + std::to_string(NowSec()) + "}", 1h);  // setup
  EXPECT_EQ(Count("pages"), 1);
  EXPECT_EQ(Count("freshness"), 1);
  EXPECT_FALSE(Raw("meta", "sweep_next").has_value());
  EXPECT_EQ(DecodeInt64(*Raw("meta", "swept")), NowSec());

  // Within the hour after a completed sweep nothing is walked.
  Seed(3, NowSec() - 7200);
  now_ += 59min;
  (void)s->put("zzzzzzzzzzzzzzzz", R"({"t":1})", 1h);  // setup
  EXPECT_EQ(Count("pages"), 4);
  now_ += 1min;
  (void)s->put("zzzzzzzzzzzzzzzz", R"({"t":)" + std::to_string(NowSec()) + "}", 1h);  // setup
  EXPECT_EQ(Count("pages"), 1);
}

TEST_F(FileStoreTest, SweepLooksAtMostFiveThousandKeys) {
  auto s = *NewFileStore(path_, clock());
  Seed(6000, NowSec());
  (void)s->put("zzzzzzzzzzzzzzzz", R"({"t":1})", 1h);  // setup
  EXPECT_EQ(Count("pages"), 6001);
  EXPECT_EQ(Raw("meta", "sweep_next"), Key(5000));
}

TEST_F(FileStoreTest, SweepCutOffAndDamagedEntries) {
  auto s = *NewFileStore(path_, clock());
  const int64_t cutoff = NowSec() - 3600;
  // setup
  (void)Tx(true, [&](kv::Tx& tx) -> Error {
    auto pages = *tx.GetBucket("pages");
    auto fresh = *tx.GetBucket("freshness");
    (void)pages->Put("a-at-cutoff", "{}");                     // setup
    (void)fresh->Put("a-at-cutoff", EncodeInt64(cutoff));      // setup
    (void)pages->Put("b-one-older", "{}");                     // setup
    (void)fresh->Put("b-one-older", EncodeInt64(cutoff - 1));  // setup
    (void)pages->Put("c-short-fresh", "{}");                   // setup
    (void)fresh->Put("c-short-fresh", "1234");                 // setup
    return {};
  });
  (void)s->Put("d-no-t", R"({"p":{}})");                                   // setup
  (void)s->Put("e-not-json", "garbage");                                   // setup
  (void)s->put("f-new", R"({"t":)" + std::to_string(NowSec()) + "}", 1h);  // setup
  std::vector<std::string> left;
  // the checks are inside
  (void)Tx(false, [&](kv::Tx& tx) -> Error {
    return (*tx.GetBucket("pages"))->ForEach([&](std::string_view k, std::string_view) -> Error {
      left.emplace_back(k);
      return {};
    });
  });
  EXPECT_EQ(left, (std::vector<std::string>{"a-at-cutoff", "f-new"}));
}

TEST_F(FileStoreTest, ClearEmptiesRemovesFilesAndLegacyPages) {
  auto s = *NewFileStore(path_, clock());
  Seed(3, NowSec());
  std::string legacy = dir_ + "/q/pages";
  std::filesystem::create_directories(legacy + "/0123456789abcdef.json");  // a folder: kept
  const char* removed[] = {"fedcba9876543210.json", "0000000000000000.json"};
  const char* kept[] = {"0123456789ABCDEF.json", "0123456789abcde.json", "0123456789abcdef.txt",
                        "notes"};
  for (auto n : removed) std::ofstream(legacy + "/" + n) << "{}";
  for (auto n : kept) std::ofstream(legacy + "/" + n) << "{}";
  std::ofstream(path_ + "-journal") << "";

  EXPECT_EQ(NewFileStoreReadOnly(path_, clock())->Clear(), ErrReadOnly);
  EXPECT_EQ(Count("pages"), 3);
  EXPECT_TRUE(Exists(legacy + "/" + removed[0]));

  ASSERT_FALSE(s->Clear());
  EXPECT_FALSE(Exists(path_));
  EXPECT_FALSE(Exists(path_ + "-journal"));
  for (auto n : removed) EXPECT_FALSE(Exists(legacy + "/" + n)) << n;
  for (auto n : kept) EXPECT_TRUE(Exists(legacy + "/" + n)) << n;
  EXPECT_TRUE(Exists(legacy));

  // An emptied legacy folder goes too.
  for (auto n : kept) std::filesystem::remove(legacy + "/" + n);
  std::filesystem::remove(legacy + "/0123456789abcdef.json");
  std::ofstream(legacy + "/" + removed[0]) << "{}";
  ASSERT_FALSE(s->Clear());
  EXPECT_FALSE(Exists(legacy));
}

// A file that is not a database stops every read and write; clearing it
// makes room for a new one.
TEST_F(FileStoreTest, ClearReplacesAFileThatIsNotADatabase) {
  std::ofstream(path_) << "this is not a database file, and it is long enough to have a header";
  auto s = *NewFileStore(path_, clock());
  ASSERT_FALSE(s->Get("k").has_value());
  ASSERT_FALSE(s->Clear());
  EXPECT_FALSE(Exists(path_));
  ASSERT_FALSE(s->Put("kkkkkkkkkkkkkkkk", R"({"t":1})"));
  EXPECT_TRUE(s->Get("kkkkkkkkkkkkkkkk").has_value());
}

// A full disk has no room for a transaction's journal: clearing still frees
// the space the cache takes.
TEST_F(FileStoreTest, ClearFreesAFullDisk) {
  testing::SmallFilesystem fs(dir_ + "/small", 256 << 10);
  if (!fs.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem";
  path_ = fs.dir() + "/cache.db";
  auto s = *NewFileStore(path_, clock());
  for (int i = 0; i < 8; ++i)
    ASSERT_FALSE(s->Put(Key(i), R"({"t":1,"v":")" + std::string(8000, 'x') + "\"}"));
  fs.Fill();
  ASSERT_TRUE(s->Put(Key(99), R"({"t":1,"v":")" + std::string(20000, 'y') + "\"}"))
      << "the disk is not full";

  Error e = s->Clear();
  ASSERT_FALSE(e) << e.Message();
  EXPECT_FALSE(Exists(path_));
  std::filesystem::remove(fs.dir() + "/filler");
  ASSERT_FALSE(s->Put(Key(1), R"({"t":1})"));
  EXPECT_EQ(s->Usage().entries, 1);
}

// A damaged database (cut short, or a page overwritten) holds no page worth
// keeping; clearing makes room for a new one as for a file that is not a
// database at all.
TEST_F(FileStoreTest, ClearResetsADamagedDatabase) {
  const std::string big = R"({"t":1,"v":")" + std::string(3000, 'x') + "\"}";
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> damages = {
      {"truncated",
       [](const std::string& p) {
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       }},
      {"page overwritten",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096);
         f << std::string(5 * 4096, '\xff');
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir_ + "/q");
    {
      auto s = *NewFileStore(path_, clock());
      for (int i = 0; i < 40; ++i) ASSERT_FALSE(s->Put(Key(i), big));
    }
    damage(path_);
    auto s = *NewFileStore(path_, clock());
    ASSERT_TRUE(s->Usage().err) << "the damage went unnoticed";
    Error e = s->Clear();
    ASSERT_FALSE(e) << e.Message();
    EXPECT_FALSE(Exists(path_));
    ASSERT_FALSE(s->Put(Key(1), big));
    EXPECT_EQ(s->Usage().entries, 1);
  }
}

// Reads keep their connections between calls, yet see what another store
// wrote meanwhile, also after it removed the file and made a new one, and an
// idle kept read stops no other process's writer.
TEST_F(FileStoreTest, KeptReadsFollowOtherWritersAndClears) {
  auto reader = *NewFileStore(path_, clock());
  auto other = *NewFileStore(path_, clock());
  const std::string one = R"({"t":1,"v":"one"})", two = R"({"t":1,"v":"two"})";
  ASSERT_FALSE(other->Put(Key(1), one));
  EXPECT_EQ(*reader->Get(Key(1)), one);
  ASSERT_FALSE(other->Put(Key(1), two));
  EXPECT_EQ(*reader->Get(Key(1)), two);

  ASSERT_FALSE(other->Clear());
  EXPECT_EQ(reader->Get(Key(1)).error(), ErrNotFound);
  EXPECT_EQ(reader->Usage().entries, 0);
  EXPECT_FALSE(Exists(path_)) << "a read creates nothing";
  ASSERT_FALSE(other->Put(Key(2), one));
  EXPECT_EQ(reader->Get(Key(1)).error(), ErrNotFound);
  EXPECT_EQ(*reader->Get(Key(2)), one);

  kv::testing::HelperProcess writer(QUARN_KV_LOCK_HELPER, {"hold", path_, "write", "10"});
  EXPECT_TRUE(writer.ok()) << "the idle reader held the file lock";
}

TEST_F(FileStoreTest, ContentionTimesOutAndChangesNothing) {
  auto s = *NewFileStore(path_, clock());
  Seed(2, NowSec());
  kv::testing::HelperProcess holder(QUARN_KV_LOCK_HELPER, {"hold", path_, "write", "8000"});
  ASSERT_TRUE(holder.ok());
  const auto size = std::filesystem::file_size(path_);

  Error e = s->Clear();
  EXPECT_TRUE(base::Is(e, ErrStoreTimeout));
  EXPECT_EQ(e.Message(), "open cache db: timeout");

  auto u = s->Usage();
  EXPECT_EQ(u.entries, 0);
  EXPECT_EQ(u.size, static_cast<int64_t>(size));
  EXPECT_TRUE(base::Is(u.err, ErrStoreTimeout));
  EXPECT_EQ(s->Stats().size, static_cast<int64_t>(size));

  holder.Kill();
  EXPECT_EQ(Count("pages"), 2);
  EXPECT_EQ(s->Usage().entries, 2);
}

TEST_F(FileStoreTest, CachedKeysUsesFreshnessThenTheEntry) {
  auto s = *NewFileStore(path_, clock());
  const int64_t now = NowSec();
  (void)s->Put(cacheKey("fresh"), R"({"t":)" + std::to_string(now - 60) + "}");  // setup
  (void)s->Put(cacheKey("old"), R"({"t":)" + std::to_string(now - 7200) + "}");  // setup
  (void)s->Put(cacheKey("zero"), R"({"t":0})");                                  // setup
  // Without a freshness value the entry's own "t" counts.
  // setup
  (void)Tx(true, [&](kv::Tx& tx) -> Error {
    // setup
    (void)(*tx.GetBucket("pages"))
        ->Put(cacheKey("nofresh"), R"({"t":)" + std::to_string(now) + "}");
    return {};
  });
  auto m = s->cachedKeys({"fresh", "old", "zero", "nofresh", "absent"}, 1h);
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE((*m)["fresh"]);
  EXPECT_FALSE((*m)["old"]);
  EXPECT_FALSE((*m)["zero"]);
  EXPECT_TRUE((*m)["nofresh"]);
  EXPECT_FALSE((*m)["absent"]);
}

TEST_F(FileStoreTest, ReadOnlyStoreStillWritesBookmarks) {
  auto ro = NewFileStoreReadOnly(path_, clock());
  EXPECT_EQ(ro->Put("k", "{}"), ErrReadOnly);
  EXPECT_FALSE(ro->PutTagEntry("t", "", R"({"u":"https://a.example/","k":"x","a":1})"));
  EXPECT_EQ(ro->TagNames()->size(), 1u);
  EXPECT_TRUE(Exists(dir_ + "/q/tags.db"));
  EXPECT_FALSE(Exists(path_));
}

// Writers from many threads share commits: every entry lands, the later of
// two writes of one key stays, and a write that fails (an over-long key)
// drops only itself, whichever writes it was committed with.
TEST_F(FileStoreTest, ConcurrentPutsAllLandAndABadOneDropsOnlyItself) {
  auto store = NewFileStore(path_, clock());
  ASSERT_TRUE(store) << store.error().Message();
  constexpr int kThreads = 16, kEach = 6;
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string key = Key(t * 1000 + i);
        if ((*store)->put(key, R"({"t":1})", 1h)) ++unexpected;
        if ((*store)->put(key, R"({"t":2})", 1h)) ++unexpected;
        if (t % 4 == 0 && !(*store)->put(std::string(lib::kv::kMaxKeySize + 1, 'x'), "{}", 1h))
          ++unexpected;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(Count("pages"), kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      std::string key = Key(t * 1000 + i);
      auto v = (*store)->Get(key);
      ASSERT_TRUE(v) << key;
      EXPECT_EQ(*v, R"({"t":2})");
      EXPECT_EQ(Raw("freshness", key), EncodeInt64(2));
    }
  }
}

// A caller's entries go in order (the later write of a key stays) and each
// gets its own answer; callers whose batches are larger than one commit
// takes share the queue without losing or reordering anything.
TEST_F(FileStoreTest, PutAllAnswersEachEntryInOrder) {
  auto store = NewFileStore(path_, clock());
  ASSERT_TRUE(store) << store.error().Message();
  const std::string bad(lib::kv::kMaxKeySize + 1, 'x');
  auto errs = (*store)->putAll(
      {{Key(1), R"({"t":1})"}, {bad, "{}"}, {Key(1), R"({"t":2})"}, {Key(2), "not json"}}, 1h);
  ASSERT_EQ(errs.size(), 4u);
  EXPECT_FALSE(errs[0]);
  EXPECT_TRUE(errs[1]);
  EXPECT_FALSE(errs[2]);
  EXPECT_FALSE(errs[3]);
  EXPECT_EQ(*(*store)->Get(Key(1)), R"({"t":2})");
  EXPECT_EQ(Raw("freshness", Key(1)), EncodeInt64(2));
  EXPECT_EQ(Raw("freshness", Key(2)), std::nullopt);  // no stored-at time to keep
  EXPECT_TRUE((*store)->putAll({}, 1h).empty());

  constexpr int kThreads = 3, kEach = 300;  // more than one transaction takes
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> keys;
      for (int i = 0; i < kEach; ++i) keys.push_back(Key(10000 * (t + 1) + i));
      std::vector<std::pair<std::string_view, std::string_view>> entries;
      for (const auto& k : keys) entries.emplace_back(k, R"({"t":5})");
      for (const Error& e : (*store)->putAll(entries, 1h))
        if (e) ++unexpected;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(Count("pages"), 2 + kThreads * kEach);

  auto ro = NewFileStoreReadOnly(path_, clock());
  auto refused = ro->putAll({{Key(3), "{}"}, {Key(4), "{}"}}, 1h);
  EXPECT_EQ(refused, (std::vector<Error>{ErrReadOnly, ErrReadOnly}));
}

}  // namespace
}  // namespace quarn::cache
