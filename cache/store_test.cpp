/*
 * Exercises the store functions on real files in a temporary folder, with a helper process as the
 * rival for the file lock. The transaction tests look at both what storeTx returns and what it
 * leaves on disk: modes, contents, or nothing at all. Exact message texts are compared, so
 * rewording an error in the store code breaks them. The last two tests depend on real time, one on
 * waits running out and one on a writer that sleeps inside its transaction.
 */
#include "cache/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cache/testenv_testing.h"
#include "lib/kv/helper_process_testing.h"

namespace quarn::cache {
namespace {

using namespace std::chrono_literals;
namespace kv = lib::kv;

class StoreTxTest : public testing::TempEnv {};

const std::vector<std::string> kBuckets{"pages", "freshness", "meta"};

TEST(CacheKey, FirstEightBytesOfSha256) {
  EXPECT_EQ(cacheKey(""), "e3b0c44298fc1c14");
  EXPECT_EQ(cacheKey("abc"), "ba7816bf8f01cfea");
  // The explicit length keeps the zero byte and the "b" after it, where a plain literal would end
  // at "a".
  EXPECT_EQ(cacheKey(std::string("a\0b", 3)).size(), 16u);
}

TEST(PathLock, SharedByLexicalForms) {
  // Comparing addresses shows that both spellings lead to one lock object, not merely to equal
  // ones.
  EXPECT_EQ(&pathLock("/tmp/x//y/./z.db"), &pathLock("/tmp/x/y/z.db"));
  EXPECT_NE(&pathLock("/tmp/x/y/z.db"), &pathLock("/tmp/x/y/other.db"));
}

TEST_F(StoreTxTest, ReadOfMissingFileCreatesNothing) {
  std::string path = dir_ + "/sub/dir/cache.db";
  bool ran = false;
  Error e = storeTx(path, "cache db", false, 1s, kBuckets, [&](kv::Tx&) -> Error {
    ran = true;
    return {};
  });
  EXPECT_FALSE(e);
  EXPECT_FALSE(ran);
  // Looks at the topmost folder that was absent, so a partly created path would show as well.
  EXPECT_FALSE(Exists(dir_ + "/sub"));
}

TEST_F(StoreTxTest, FirstWriteCreatesPrivateFolderFileAndBuckets) {
  std::string path = dir_ + "/a/b/cache.db";
  ::umask(022);
  Error e = storeTx(path, "cache db", true, 1s, kBuckets, [&](kv::Tx& tx) -> Error {
    // Runs inside fn, which proves that the buckets are there before fn starts.
    for (const auto& b : kBuckets) EXPECT_TRUE(*tx.GetBucket(b)) << b;
    return {};
  });
  ASSERT_FALSE(e) << e.Message();
  // Under umask 022 the usual modes would be 0755 for folders and 0644 for the file, so these
  // values must come from the store code.
  EXPECT_EQ(Mode(dir_ + "/a"), 0700u);
  EXPECT_EQ(Mode(dir_ + "/a/b"), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
}

TEST_F(StoreTxTest, FailuresAndTheirTexts) {
  std::string folder = dir_ + "/folder.db";
  std::filesystem::create_directory(folder);
  // The path check comes before reads and writes part ways, so both give the same text.
  for (bool write : {false, true}) {
    Error e =
        storeTx(folder, "tag index", write, 1s, kBuckets, [](kv::Tx&) -> Error { return {}; });
    EXPECT_EQ(e.Message(), "tag index path is not a regular file: " + folder);
  }

  std::string junk = dir_ + "/junk.db";
  std::ofstream(junk) << "not a store file at all, just some text that is long enough";
  std::string before = Slurp(junk);
  for (bool write : {false, true}) {
    Error e = storeTx(junk, "cache db", write, 1s, kBuckets, [](kv::Tx&) -> Error { return {}; });
    EXPECT_EQ(e.Message(), "open cache db: file is not a database");
  }
  EXPECT_EQ(Slurp(junk), before);

  // With a plain file as parent, stat fails with ENOTDIR rather than ENOENT. The path check lets
  // that through, and creating the folder is the step that fails.
  std::ofstream(dir_ + "/plainfile") << "x";
  Error e = storeTx(dir_ + "/plainfile/cache.db", "cache db", true, 1s, kBuckets,
                    [](kv::Tx&) -> Error { return {}; });
  EXPECT_TRUE(e.Message().starts_with("prepare cache db: mkdir ")) << e.Message();

  // fn's error comes back unchanged and the write is rolled back.
  std::string path = dir_ + "/ok.db";
  Error boom = base::NewError("boom");
  e = storeTx(path, "cache db", true, 1s, kBuckets, [&](kv::Tx& tx) -> Error {
    (void)(*tx.GetBucket("pages"))->Put("k", "v");  // setup
    return boom;
  });
  EXPECT_EQ(e, boom);
  // the checks are inside
  (void)storeTx(path, "cache db", false, 1s, kBuckets, [](kv::Tx& tx) -> Error {
    auto pages = tx.GetBucket("pages");
    // Accepts a missing bucket as well as a missing key, because the rollback also undoes the
    // buckets made in that first write.
    EXPECT_FALSE(*pages && (*pages)->Get("k")->has_value());
    return {};
  });
}

TEST_F(StoreTxTest, WaitsRunOutAgainstAnotherProcess) {
  std::string path = dir_ + "/cache.db";
  kv::testing::HelperProcess holder(QUARN_KV_LOCK_HELPER, {"hold", path, "write", "6000"});
  ASSERT_TRUE(holder.ok());
  for (auto [write, wait] :
       {std::pair{true, base::Duration(1s)}, std::pair{false, base::Duration(100ms)}}) {
    auto start = std::chrono::steady_clock::now();
    Error e = storeTx(path, "cache db", write, wait, kBuckets, [](kv::Tx&) -> Error { return {}; });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(base::Is(e, ErrStoreTimeout));
    EXPECT_EQ(e.Message(), "open cache db: timeout");
    // The lower bound shows that the wait was really used, and the two spare seconds allow for a
    // slow machine: the 100ms read must end between 0.1 and 2.1 seconds.
    EXPECT_GE(took, wait);
    EXPECT_LT(took, wait + 2s);
  }
}

TEST_F(StoreTxTest, WritersOfOneProcessTakeTurns) {
  std::string path = dir_ + "/cache.db";
  // Cleans to the same path, so both writers must share one lock despite the different spelling.
  std::string other_form = dir_ + "/./" + "/cache.db";
  std::atomic<int> inside{0}, overlap{0};
  auto writer = [&](const std::string& p, const std::string& key) {
    Error e = storeTx(p, "cache db", true, 1s, kBuckets, [&](kv::Tx& tx) -> Error {
      // fetch_add returns the count before adding, so a value above 0 means the other writer is
      // still inside.
      if (inside.fetch_add(1) > 0) overlap++;
      // Far longer than the file lock's wait: only the in-process lock orders these.
      std::this_thread::sleep_for(1500ms);
      inside--;
      return (*tx.GetBucket("pages"))->Put(key, "v");
    });
    EXPECT_FALSE(e) << e.Message();
  };
  std::thread a(writer, path, "a"), b(writer, other_form, "b");
  a.join();
  b.join();
  EXPECT_EQ(overlap.load(), 0);
  // the checks are inside
  (void)storeTx(path, "cache db", false, 1s, kBuckets, [](kv::Tx& tx) -> Error {
    // Each writer put a key of its own, so a count of 2 shows that neither commit was lost.
    EXPECT_EQ(*(*tx.GetBucket("pages"))->Count(), 2);
    return {};
  });
}

}  // namespace
}  // namespace quarn::cache
