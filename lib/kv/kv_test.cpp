/*
 * Tests the key-value store through its public calls, with real files on disk. Each test gets its
 * own temporary directory and a store path in it; the tests on locking and crashes also start a
 * helper process that works on the same path. A DB opened without keep_open holds the file's lock
 * for as long as the object lives, so the order in which handles are dropped decides what the next
 * open meets. With keep_open the lock is taken per transaction, which the later tests rely on to
 * let a reader and a writer alternate. Errors convert to true when set, so EXPECT_FALSE(err) means
 * success.
 */
#include "lib/kv/kv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/base/fs.h"
#include "lib/kv/helper_process_testing.h"

namespace quarn::lib::kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a directory of its own, so the files that appear beside the store (lock file,
// journal) are found at known names and go with the directory.
class KvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kvtest.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Despite the name a failed open does not end the test: it is recorded by EXPECT_TRUE and null
  // comes back, so a test that must stop there asserts on the pointer. Used as a temporary, as in
  // OpenOrDie()->Update(...), the DB is destroyed at the end of that statement and its lock goes
  // with it.
  std::unique_ptr<DB> OpenOrDie(bool read_only = false) {
    Options o;
    o.read_only = read_only;
    auto db = DB::Open(path_, o);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().Message());
    return db ? std::move(*db) : nullptr;
  }

  std::string dir_, path_;
};

// Reduces the bucket result to a bare Error, so that it can serve as a whole Update body. An
// existing bucket is left as it is.
Error MakeBucket(Tx& tx) {
  auto b = tx.CreateBucketIfNotExists("b");
  return b ? Error() : b.error();
}

// The wait bounds how long an open, or a kept connection's transaction, waits for a lock that
// another holder has.
Options Opts(base::Duration wait, bool read_only = false) {
  Options o;
  o.read_only = read_only;
  o.lock_wait = wait;
  return o;
}

TEST_F(KvTest, BucketsKeysAndCursors) {
  auto db = OpenOrDie();
  // The length is passed because construction from a plain literal would stop at the NUL and give
  // "a".
  const std::string nul_key("a\0b", 3);
  // The longest key accepted; one byte more is refused below.
  const std::string long_key(kMaxKeySize, 'k');
  Error err = db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("tags");
    if (!b) return b.error();
    // Byte order: upper case before lower case, NUL inside keys kept, the
    // shorter of two keys with a common prefix first.
    for (std::string k : {std::string("b"), std::string("B"), nul_key, std::string("a"), long_key})
      if (Error e = b->Put(k, "v:" + k.substr(0, 3))) return e;
    // The refused calls up to DeleteBucket do not spoil the transaction: the body carries on,
    // returns success and its valid writes are committed.
    EXPECT_TRUE(b->Put("", "x"));
    EXPECT_TRUE(b->Put(std::string(kMaxKeySize + 1, 'k'), "x"));
    EXPECT_FALSE(b->Delete("absent"));
    EXPECT_TRUE(tx.CreateBucket("tags").error());
    EXPECT_EQ(tx.DeleteBucket("nope"), ErrBucketNotFound);
    return b->Put("empty-value", "");
  });
  ASSERT_FALSE(err) << err.Message();

  err = db->View([&](Tx& tx) -> Error {
    auto none = tx.GetBucket("missing");
    // Two layers: the outer result says whether the lookup worked, the inner one whether the
    // bucket exists. A missing bucket is therefore no error.
    EXPECT_TRUE(none && !*none);
    auto b = tx.GetBucket("tags");
    EXPECT_TRUE(b && *b);
    auto bucket = **b;
    // Five keys from the loop plus "empty-value"; the two refused keys left nothing.
    EXPECT_EQ(*bucket.Count(), 6);
    EXPECT_EQ(**bucket.Get(nul_key), "v:" + nul_key);
    EXPECT_EQ(**bucket.Get("empty-value"), "");
    EXPECT_FALSE(bucket.Get("zz")->has_value());

    std::vector<std::string> keys;
    // the keys are checked below
    (void)bucket.ForEach([&](std::string_view k, std::string_view) -> Error {
      // Cut to three bytes so that the key of maximum length compares as "kkk" and "empty-value"
      // as "emp".
      keys.emplace_back(k.substr(0, 3));
      return {};
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", nul_key, "b", "emp", "kkk"}));

    auto c = bucket.NewCursor(false);
    // Seek lands on the first key not below its target. "a" is a prefix of the target "a\0" and so
    // sorts before it, which makes "a\0b" the first match.
    auto it = c.Seek(std::string("a\0", 2));
    EXPECT_EQ((*it)->first, nul_key);
    EXPECT_EQ((*it)->second, "");  // key-only
    it = c.Next();
    EXPECT_EQ((*it)->first, "b");
    auto full = bucket.NewCursor();
    it = full.First();
    EXPECT_EQ((*it)->first, "B");
    EXPECT_EQ((*it)->second, "v:B");
    // "l" sorts after the last key, a run of "k", so the seek finds nothing, and Next from there
    // keeps finding nothing without failing.
    it = full.Seek("l");
    EXPECT_FALSE(it->has_value());
    EXPECT_FALSE(full.Next()->has_value());
    return {};
  });
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(KvTest, FailedUpdateRollsBack) {
  auto db = OpenOrDie();
  Error boom = base::NewError("boom");
  Error err = db->Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("b");
    (void)b->Put("k", "v");  // the rollback drops it anyway
    return boom;
  });
  // The body's error comes back as it was, and is not classed as a failure to open the store.
  EXPECT_EQ(err, boom);
  EXPECT_FALSE(IsOpenError(err));
  // the checks are inside
  (void)db->View([&](Tx& tx) -> Error {
    // The bucket was created in the failed transaction, so it has to vanish too, not just its key.
    EXPECT_FALSE(*tx.GetBucket("b"));
    return {};
  });
}

TEST_F(KvTest, CreatesPrivateFilesAndReadsCreateNothing) {
  {
    Options o;
    o.read_only = true;
    auto missing = DB::Open(path_, o);
    EXPECT_FALSE(missing.has_value());
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(fs::exists(LockPath(path_)));
  }
  ::umask(022);
  auto db = OpenOrDie();
  (void)db->Update([](Tx& tx) -> Error { return MakeBucket(tx); });  // setup
  db.reset();
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The umask of 022 would let group and others keep their read bits, so 0600 can only come from
  // the mode the store itself asks for.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(LockPath(path_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KvTest, ForeignFileIsRefusedAndLeftAlone) {
  const std::string junk = "this is not a database file, and it is long enough to have a header";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // first open.
  std::ofstream(path_) << junk;
  for (bool ro : {false, true}) {
    Options o;
    o.read_only = ro;
    auto db = DB::Open(path_, o);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().Message(), "file is not a database");
    EXPECT_TRUE(lib::base::Is(db.error(), ErrNotADatabase));
  }
  EXPECT_EQ(base::ReadFile(path_).value_or(""), junk);
}

// Another program's SQLite database is refused by every open and by
// RemoveFiles, and keeps its bytes; a damaged file says so by identity.
TEST_F(KvTest, AnotherProgramsDatabaseIsRefusedAndDamageIsNamed) {
  // A valid SQLite database made without the store. It has to fail as ErrNotOurs, unlike the junk
  // file in the test above, which is no database at all.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE notes (n TEXT); INSERT INTO notes VALUES ('mine')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  const std::string before = base::ReadFile(path_).value_or("");
  for (bool ro : {false, true}) {
    auto db = DB::Open(path_, Opts(1s, ro));
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(base::Is(db.error(), ErrNotOurs)) << db.error().Message();
  }
  EXPECT_TRUE(base::Is(RemoveFiles(path_, Opts(1s)), ErrNotOurs));
  EXPECT_EQ(base::ReadFile(path_).value_or(""), before);
  // Clears the path, since the store would refuse to open over the other program's file.
  fs::remove(path_);

  // Ours, then damaged in the middle of its data.
  Error made = OpenOrDie()->Update([](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("b");
    if (!b) return b.error();
    // 400 values of 200 bytes are 80,000 bytes of data, enough for the range overwritten below to
    // fall well inside the file.
    for (int i = 0; i < 400; ++i)
      if (Error e = b->Put("k" + std::to_string(i), std::string(200, 'v'))) return e;
    return {};
  });
  ASSERT_FALSE(made) << made.Message();
  {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites bytes 12,288 to 28,671. The start of the file stays intact, so the open below
    // still succeeds and the damage shows only when the bucket is read.
    f.seekp(4096 * 3);
    std::string junk(4096 * 4, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto db = OpenOrDie(true);
  ASSERT_TRUE(db);
  Error err = db->View([](Tx& tx) -> Error {
    auto b = tx.GetBucket("b");
    if (!b) return b.error();
    if (!*b) return base::NewError("no bucket");
    return (*b)->ForEach([](std::string_view, std::string_view) { return Error(); });
  });
  EXPECT_TRUE(base::Is(err, ErrDamaged)) << err.Message();
}

TEST_F(KvTest, ReadWithoutLockFileWorks) {
  auto db = OpenOrDie();
  // setup
  (void)db->Update([](Tx& tx) -> Error { return tx.CreateBucketIfNotExists("b")->Put("k", "v"); });
  db.reset();
  fs::remove(LockPath(path_));
  auto ro = OpenOrDie(true);
  ASSERT_TRUE(ro);
  // the checks are inside
  (void)ro->View([](Tx& tx) -> Error {
    EXPECT_EQ(**(*tx.GetBucket("b"))->Get("k"), "v");
    return {};
  });
  EXPECT_FALSE(fs::exists(LockPath(path_)));
}

// The bounded wait against a second process holding the file.
TEST_F(KvTest, LockWaitTimesOutAgainstAnotherProcess) {
  // The four opens and the removal below wait 1 s + 1 s + 3 × 100 ms, about 2.3 s, which fits in
  // the 5 s that the helper holds its write transaction.
  testing::HelperProcess holder(QUARN_KV_LOCK_HELPER, {"hold", path_, "write", "5000"});
  ASSERT_TRUE(holder.ok());
  struct Case {
    bool read_only;
    base::Duration wait;
  } cases[] = {{false, 1s}, {true, 1s}, {false, 100ms}, {true, 100ms}};
  for (const auto& c : cases) {
    Options o;
    o.read_only = c.read_only;
    o.lock_wait = c.wait;
    auto start = std::chrono::steady_clock::now();
    auto db = DB::Open(path_, o);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error(), ErrTimeout);
    EXPECT_EQ(db.error().Message(), "timeout");
    EXPECT_GE(took, c.wait);
    EXPECT_LT(took, c.wait + 2s);  // bounded, with slack for a loaded machine
  }
  // Removal needs the lock as well: it times out like an open and leaves the file in place.
  EXPECT_EQ(RemoveFiles(path_, Opts(100ms)), ErrTimeout);
  EXPECT_TRUE(fs::exists(path_));
}

// A writer in another process that takes the lock again as soon as it lets
// it go does not starve a waiter: the waiter is next.
TEST_F(KvTest, WaiterIsNotStarvedByAWriterTakingTheLockAgain) {
  testing::HelperProcess churner(QUARN_KV_LOCK_HELPER, {"churn", path_, "6000"});
  ASSERT_TRUE(churner.ok());
  for (bool read_only : {false, true, false, true}) {
    auto db = DB::Open(path_, Opts(1s, read_only));
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(db.has_value()) << (read_only ? "read: " : "write: ") << db.error().Message();
    Error err = read_only ? (*db)->View([](Tx&) -> Error { return {}; })
                          : (*db)->Update([](Tx& tx) -> Error { return MakeBucket(tx); });
    EXPECT_FALSE(err) << err.Message();
  }
  // The same for a connection kept open, which takes the lock per transaction.
  Options o = Opts(1s, true);
  o.keep_open = true;
  auto kept = DB::Open(path_, o);
  ASSERT_TRUE(kept.has_value()) << kept.error().Message();
  // Each View has to win the lock from the churning writer anew, so one lucky turn is not enough
  // to pass.
  for (int i = 0; i < 3; ++i) {
    Error err = (*kept)->View([](Tx&) -> Error { return {}; });
    EXPECT_FALSE(err) << err.Message();
  }
}

TEST_F(KvTest, ReadersShareAcrossProcesses) {
  (void)OpenOrDie()->Update([](Tx& tx) -> Error { return MakeBucket(tx); });  // setup
  testing::HelperProcess reader(QUARN_KV_LOCK_HELPER, {"hold", path_, "read", "3000"});
  ASSERT_TRUE(reader.ok());
  auto db = DB::Open(path_, Opts(100ms, true));
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  // A writer is shut out by readers, here both the helper and the handle opened just above.
  EXPECT_EQ(DB::Open(path_, Opts(100ms)).error(), ErrTimeout);
}

TEST_F(KvTest, WriterKilledMidTransactionLosesNothingCommitted) {
  {
    // The helper commits k0 to k4, then in one open transaction deletes them, adds 2000 values of
    // 4000 bytes and drops the bucket before it reports ready. Killing it there leaves no chance
    // for a rollback of its own.
    testing::HelperProcess crasher(QUARN_KV_LOCK_HELPER, {"crash", path_, "5"});
    ASSERT_TRUE(crasher.ok());
    crasher.Kill();
  }
  // SQLite restores the committed state from this journal at the next access. Without it the
  // checks below would prove nothing about recovery.
  ASSERT_TRUE(fs::exists(path_ + "-journal")) << "the helper should leave a hot journal";
  auto check = [&](DB& db) {
    Error err = db.View([](Tx& tx) -> Error {
      auto b = tx.GetBucket("b");
      if (!b) return b.error();
      EXPECT_TRUE(*b);
      if (!*b) return {};
      EXPECT_EQ(*(*b)->Count(), 5);
      EXPECT_TRUE((*b)->Get("k4")->has_value());
      EXPECT_FALSE((*b)->Get("x1")->has_value());
      return {};
    });
    EXPECT_FALSE(err) << err.Message();
  };
  // The read-only open comes first, while the journal is still there to be rolled back; after a
  // writing open, it would find the work done.
  auto ro = OpenOrDie(true);
  ASSERT_TRUE(ro);
  check(*ro);
  // Frees the reader's lock, which would otherwise keep the writing open out.
  ro.reset();
  auto rw = OpenOrDie();
  check(*rw);
}

TEST_F(KvTest, RemoveFilesTakesDatabaseAndJournal) {
  (void)OpenOrDie()->Update([](Tx& tx) -> Error { return MakeBucket(tx); });  // setup
  // The content is no valid journal, and the removal must not be stopped by it.
  std::ofstream(path_ + "-journal") << "stale";
  EXPECT_FALSE(RemoveFiles(path_, Options{}));
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(fs::exists(path_ + "-journal"));
  EXPECT_FALSE(RemoveFiles(path_, Options{}));  // nothing left: no error
}

// The value of key "k" in bucket "b", or "" when absent.
Result<std::string> ReadK(DB& db) {
  std::string v;
  Error err = db.View([&](Tx& tx) -> Error {
    auto b = tx.GetBucket("b");
    if (!b) return b.error();
    if (!*b) return {};
    auto got = (*b)->Get("k");
    if (!got) return got.error();
    if (*got) v = **got;
    return {};
  });
  if (err) return Fail(err);
  return v;
}

// Runs as one transaction of its own and makes the bucket when needed, so it also works as the
// first write to a new file.
Error WriteK(DB& db, const std::string& v) {
  return db.Update([&](Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists("b");
    if (!b) return b.error();
    return b->Put("k", v);
  });
}

// A read-only DB that keeps its connection, with a short lock wait.
Result<std::unique_ptr<DB>> OpenKeptReader(const std::string& path) {
  Options o = Opts(100ms, true);
  o.keep_open = true;
  return DB::Open(path, o);
}

TEST_F(KvTest, KeptOpenReaderLocksOnlyDuringTransactions) {
  // The writing DB is a temporary and is gone after this statement, so the reader opened next does
  // not wait for it.
  ASSERT_FALSE(WriteK(*OpenOrDie(), "one"));
  auto reader = OpenKeptReader(path_);
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  EXPECT_EQ(*ReadK(**reader), "one");
  {
    // An idle kept reader stops no writer; a writer's value is seen next.
    auto writer = DB::Open(path_, Opts(100ms));
    // This writer has no keep_open, so it holds the file past the end of its Update, until the
    // block closes.
    ASSERT_TRUE(writer.has_value()) << writer.error().Message();
    ASSERT_FALSE(WriteK(**writer, "two"));
    // While the writer holds the file, the read waits out its lock wait.
    Error busy = ReadK(**reader).error();
    // The kept connection is already open, yet a lock it cannot get in time is still reported as
    // an open error.
    EXPECT_TRUE(IsOpenError(busy));
    EXPECT_TRUE(base::Is(busy, ErrTimeout)) << busy.Message();
  }
  // The writer went with its block, and the same reader sees the new value without being opened
  // again.
  EXPECT_EQ(*ReadK(**reader), "two");
}

TEST_F(KvTest, KeptOpenReaderFollowsRemovedAndReplacedFile) {
  ASSERT_FALSE(WriteK(*OpenOrDie(), "old"));
  auto reader = OpenKeptReader(path_);
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  EXPECT_EQ(*ReadK(**reader), "old");

  ASSERT_FALSE(RemoveFiles(path_, Options{}));
  Error gone = ReadK(**reader).error();
  EXPECT_TRUE(base::Is(gone, ErrFileGone)) << gone.Message();
  EXPECT_FALSE(fs::exists(path_)) << "a read creates nothing";

  ASSERT_FALSE(WriteK(*OpenOrDie(), "new"));
  // The reader recovers from ErrFileGone by itself once a file stands at the path again.
  EXPECT_EQ(*ReadK(**reader), "new");
  // Replaced once more while the reader holds the file open.
  ASSERT_FALSE(RemoveFiles(path_, Options{}));
  // No read happens between removal and replacement, so the reader never finds the path empty: it
  // has to notice that a different file is there now.
  ASSERT_FALSE(WriteK(*OpenOrDie(), "newer"));
  EXPECT_EQ(*ReadK(**reader), "newer");
}

// Statements a connection keeps between transactions must follow a bucket
// dropped and made again, on the same connection and by another one.
TEST_F(KvTest, KeptStatementsFollowBucketsMadeAgain) {
  Options kept = Opts(100ms);
  kept.keep_open = true;  // lets the reader below in between writes
  auto opened = DB::Open(path_, kept);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  auto& db = *opened;
  ASSERT_FALSE(WriteK(*db, "first"));
  // The bucket is dropped and made again within one transaction, so a statement kept from the
  // write before would point at the old table.
  Error err = db->Update([&](Tx& tx) -> Error {
    if (Error e = tx.DeleteBucket("b")) return e;
    auto gone = tx.GetBucket("b");
    EXPECT_TRUE(gone && !*gone);
    auto b = tx.CreateBucket("b");
    if (!b) return b.error();
    EXPECT_FALSE(b->Get("k")->has_value()) << "the old table's row";
    if (Error e = b->Put("k", "second")) return e;
    EXPECT_EQ(**b->Get("k"), "second");
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(*ReadK(*db), "second");

  auto reader = OpenKeptReader(path_);
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  // This read comes before the other connection replaces the bucket, so the reader has already
  // used the old one when it is asked again.
  EXPECT_EQ(*ReadK(**reader), "second");
  err = db->Update([&](Tx& tx) -> Error {
    if (Error e = tx.DeleteBucket("b")) return e;
    auto b = tx.CreateBucket("b");
    return b ? Error() : b.error();
  });
  ASSERT_FALSE(err) << err.Message();
  // The bucket exists but has no "k", which ReadK reports as an empty string and not as an error.
  EXPECT_EQ(*ReadK(**reader), "") << "emptied by the other connection";
  ASSERT_FALSE(WriteK(*db, "third"));
  EXPECT_EQ(*ReadK(**reader), "third");
}

}  // namespace
}  // namespace quarn::lib::kv
