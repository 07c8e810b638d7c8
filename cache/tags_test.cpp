/*
 * Tests the name, URL and path rules and runs tagDB against real files in a temporary folder. The
 * fixture encodes and decodes bookmarks around the public calls, and reads counts and raw bytes
 * through transaction. Damage is planted the same way, past the checks in PutTagEntries, or by
 * writing the file directly. Other cases bring in a second process that holds the lock and a
 * database made with SQLite alone.
 */
#include "cache/tags.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cache/store.h"
#include "cache/testenv_testing.h"
#include "lib/base/fs.h"
#include "lib/kv/helper_process_testing.h"
#include "lib/url/url.h"

namespace quarn::cache {
namespace {

using namespace std::chrono_literals;
namespace kv = lib::kv;
namespace json = lib::json;

// Pairs each name with the exact message expected, or "" for a good name, so the order of the
// checks is tested along with their verdicts.
TEST(ValidateTagName, Cases) {
  const std::string padded_msg = "tag name must not be empty or padded with spaces";
  const std::string control_msg = "tag name must not contain control characters";
  // The limit is written out, so a change of kMaxTagNameBytes shows up here.
  const std::string long_msg = "tag name must not exceed 32751 bytes";
  std::string max_multibyte;
  while (max_multibyte.size() + 3 <= kMaxTagNameBytes) max_multibyte += "\u20ac";
  // 32751 is 3 times 10917, so the loop already lands on the limit and this adds no bytes. It
  // keeps the name at full length should the limit stop being a multiple of three.
  max_multibyte.append(kMaxTagNameBytes - max_multibyte.size(), 'x');
  // The name with a NUL inside is given its length of 3, as a plain literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"research", ""},
      {"Mixed Case ok", ""},
      {std::string(kMaxTagNameBytes, 'a'), ""},
      {max_multibyte, ""},
      {std::string(kMaxTagNameBytes + 1, 'a'), long_msg},
      {"", padded_msg},
      {" lead", padded_msg},
      {"trail ", padded_msg},
      {"nbsp\u00a0", padded_msg},
      {" " + std::string(kMaxTagNameBytes + 5, 'a'), padded_msg},  // the first check wins
      {"a\tb", control_msg},
      {"a\u0085b", control_msg},
      {std::string("a\0b", 3), control_msg},
      {"a\x7f", control_msg},
      {"bad\xff byte", ""},  // an invalid byte counts as U+FFFD, not a control
  };
  for (const auto& [name, want] : cases) {
    Error e = ValidateTagName(name);
    // Shows just the first 20 bytes of a name on failure, as some are over 32 KB long.
    EXPECT_EQ(e ? e.Message() : "", want) << base::Quote(name.substr(0, 20));
  }
}

// The refused URLs carry no password, so the expected message can quote each one unchanged.
TEST(ValidateBookmarkURL, Cases) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com/a", true},
      {"HTTP://example.com", true},
      {"http://127.0.0.1:8080/", true},
      {"ftp://example.com/", false},
      {"/relative/path", false},
      {"example.com/x", false},
      {"https://", false},
      {"mailto:a@b.c", false},
      {"http://[::1", false},
  };
  for (const auto& [url, ok] : cases) {
    Error e = ValidateBookmarkURL(url);
    EXPECT_EQ(!e, ok) << url;
    if (e) {
      EXPECT_EQ(e.Message(), "bookmark URL must be an absolute http:// or https:// URL, got " +
                                 base::Quote(url));
    }
  }
  EXPECT_EQ(ValidateBookmarkURL("").Message(), "bookmark URL must not be empty");
  // As long as a URL list's line may be, and no longer.
  const std::string head = "https://example.com/";
  // The head is 20 bytes, so 65515 more make exactly the 65535 allowed. The next URL has 65555
  // bytes and must be refused.
  EXPECT_FALSE(ValidateBookmarkURL(head + std::string(lib::url::kMaxURLBytes - head.size(), 'a')));
  EXPECT_EQ(ValidateBookmarkURL(head + std::string(lib::url::kMaxURLBytes, 'a')).Message(),
            "bookmark URL must not exceed 65535 bytes");
}

class TagDBTest : public testing::TempEnv {
 protected:
  // The base SetUp must run first because it creates dir_. The folder "t" is not made here, which
  // lets MissingFileReadsEmpty check that reads leave it absent.
  void SetUp() override {
    TempEnv::SetUp();
    db_ = tagDB(dir_ + "/t/tags.db", Error());
  }
  static std::string Enc(const TagEntry& e) { return *json::Marshal(e); }
  // Passes the matching digest for form's sake; the store derives its own from the URL.
  Error Put(const std::string& tag, const TagEntry& e) {
    return db_.PutTagEntry(tag, cacheKey(e.url), Enc(e));
  }
  std::vector<TagEntry> Entries(const std::string& tag) {
    std::vector<TagEntry> out;
    auto raws = db_.TagEntries(tag);
    for (const auto& raw : *raws) {
      TagEntry e;
      EXPECT_FALSE(json::Unmarshal(raw, e));
      out.push_back(e);
    }
    return out;
  }
  // Counts the records of one bucket. Equal counts for "tags" and "sources" are how the tests see
  // that both halves of a bookmark were written or removed. The bucket must exist, so a bookmark
  // has to be stored first.
  int64_t Count(const std::string& bucket) {
    int64_t n = 0;
    // the checks are inside
    (void)db_.transaction(false, [&](kv::Tx& tx) -> Error {
      n = *(*tx.GetBucket(bucket))->Count();
      return {};
    });
    return n;
  }
  // Returns the stored bytes undecoded, or "" for an absent key, so a test can tell a rewritten
  // value from an untouched one.
  std::string RawValue(const std::string& key) {
    std::string v;
    // the checks are inside
    (void)db_.transaction(false, [&](kv::Tx& tx) -> Error {
      v = (*tx.GetBucket("tags"))->Get(key)->value_or("");
      return {};
    });
    return v;
  }

  tagDB db_;
};

// Lookups on a missing file give empty answers, and Backfill stops after its membership read, so
// neither the file nor its folder appears.
TEST_F(TagDBTest, MissingFileReadsEmpty) {
  EXPECT_TRUE(db_.TagNames()->empty());
  EXPECT_TRUE(db_.TagEntries("x")->empty());
  EXPECT_FALSE(*db_.hasMembership("https://a.example/"));
  EXPECT_FALSE(db_.Backfill("https://a.example/", "k", "T", "D"));
  EXPECT_FALSE(Exists(dir_ + "/t"));
}

TEST_F(TagDBTest, PutKeepsStoredTextWhenNewIsEmpty) {
  ASSERT_FALSE(Put("t", {"https://a.example/", "k1", "Title", "Desc", 100}));
  ASSERT_FALSE(Put("t", {"https://a.example/", "k2", "", "", 200}));
  auto e = Entries("t");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].title, "Title");
  EXPECT_EQ(e[0].description, "Desc");
  EXPECT_EQ(e[0].key, "k2");
  EXPECT_EQ(e[0].tagged_at, 200);
  ASSERT_FALSE(Put("t", {"https://a.example/", "k3", "New", "", 300}));
  e = Entries("t");
  EXPECT_EQ(e[0].title, "New");
  EXPECT_EQ(e[0].description, "Desc");

  // Raw JSON is passed straight in here, since these cases test the store's own checks. The empty
  // digest does no harm because the argument is not used.
  EXPECT_EQ(db_.PutTagEntry("t", "", R"({"u":"","k":"x","a":1})").Message(),
            "bookmark URL must not be empty");
  const std::string huge = "https://a.example/" + std::string(1 << 20, 'x');
  EXPECT_EQ(db_.PutTagEntry("t", "", Enc({huge, "", "", "", 1})).Message(),
            "bookmark URL must not exceed 65535 bytes");
  EXPECT_EQ(db_.PutTagEntry(" t", "", Enc({"https://a.example/", "", "", "", 1})).Message(),
            "tag name must not be empty or padded with spaces");
  // The time must be a number, so a string in its place fails decoding, just as broken JSON does.
  EXPECT_TRUE(db_.PutTagEntry("t", "", R"({"u":"https://a.example/","a":"soon"})"));
  EXPECT_TRUE(db_.PutTagEntry("t", "", "{broken"));
}

TEST_F(TagDBTest, OneURLInTwoTagsAndDeletion) {
  ASSERT_FALSE(Put("alpha", {"https://a.example/", "k", "", "", 1}));
  ASSERT_FALSE(Put("beta", {"https://a.example/", "k", "", "", 1}));
  ASSERT_FALSE(Put("beta", {"https://b.example/", "k", "", "", 1}));
  ASSERT_FALSE(Put("Zeta", {"https://b.example/", "k", "", "", 1}));
  EXPECT_EQ(Count("tags"), 4);
  EXPECT_EQ(Count("sources"), 4);
  // Names come in byte order, so "Zeta" sorts before "alpha": Z is 5A and a is 61.
  EXPECT_EQ(*db_.TagNames(), (std::vector<std::string>{"Zeta", "alpha", "beta"}));

  // Two of the four bookmarks are under "beta", which leaves two in each bucket. Deleting the tag
  // again gives 0 and not an error.
  EXPECT_EQ(*db_.DeleteTag("beta"), 2);
  EXPECT_EQ(*db_.DeleteTag("beta"), 0);
  EXPECT_EQ(*db_.TagNames(), (std::vector<std::string>{"Zeta", "alpha"}));
  EXPECT_EQ(Count("sources"), 2);
  EXPECT_TRUE(*db_.hasMembership("https://a.example/"));

  // This URL is still bookmarked, but under "Zeta", so the answer for "alpha" is false.
  EXPECT_FALSE(*db_.DeleteTagEntry("alpha", cacheKey("https://b.example/")));
  EXPECT_TRUE(*db_.DeleteTagEntry("alpha", cacheKey("https://a.example/")));
  EXPECT_FALSE(*db_.hasMembership("https://a.example/"));
  EXPECT_EQ(Count("tags"), 1);
}

TEST_F(TagDBTest, DamagedBookmarkRollsDeletionBack) {
  ASSERT_FALSE(Put("t", {"https://a.example/", "k", "", "", 1}));
  ASSERT_FALSE(Put("t", {"https://b.example/", "k", "", "", 1}));
  // Damage the second bookmark in key order.
  std::string a = cacheKey("https://a.example/"), b = cacheKey("https://b.example/");
  // The larger digest belongs to the key that is deleted second. The deletion thus fails after the
  // first bookmark is already gone, and the counts of 2 below prove that it was brought back.
  // Damage to the first key would not test that.
  std::string second = std::string("t") + '\0' + std::max(a, b);
  // setup
  (void)db_.transaction(
      true, [&](kv::Tx& tx) -> Error { return (*tx.GetBucket("tags"))->Put(second, "{oops"); });
  EXPECT_FALSE(db_.DeleteTag("t").has_value());
  EXPECT_EQ(Count("tags"), 2);
  EXPECT_EQ(Count("sources"), 2);
}

// Takes a name of the greatest length through a put, both kinds of listing and a deletion, since
// its key is longer still by a NUL and the digest.
TEST_F(TagDBTest, LongestTagNameMakesTheLongestKey) {
  std::string tag(kMaxTagNameBytes, 'n');
  ASSERT_FALSE(Put(tag, {"https://a.example/", "k", "", "", 1}));
  EXPECT_EQ(*db_.TagNames(), std::vector<std::string>{tag});
  EXPECT_EQ(Entries(tag).size(), 1u);
  EXPECT_EQ(*db_.DeleteTag(tag), 1);
}

// The two bookmarks of one URL lack different fields: "a" gains the title and "b" the description.
// Text already there and the times stay, while the page key is replaced.
TEST_F(TagDBTest, BackfillFillsOnlyEmptyFieldsAndSkipsUnchanged) {
  ASSERT_FALSE(Put("a", {"https://x.example/", "old", "", "Kept", 5}));
  ASSERT_FALSE(Put("b", {"https://x.example/", "old", "Mine", "", 6}));
  ASSERT_FALSE(db_.Backfill("https://x.example/", "new", "T", "D"));
  auto a = Entries("a")[0], b = Entries("b")[0];
  EXPECT_EQ(a.title, "T");
  EXPECT_EQ(a.description, "Kept");
  EXPECT_EQ(a.key, "new");
  EXPECT_EQ(a.tagged_at, 5);
  EXPECT_EQ(b.title, "Mine");
  EXPECT_EQ(b.description, "D");
  EXPECT_EQ(b.tagged_at, 6);

  // Nothing to change: the stored bytes stay as they are (a value written in
  // another member order would be rewritten if it were touched).
  std::string key = std::string("a") + '\0' + cacheKey("https://x.example/");
  std::string odd = R"({"a":5,"u":"https://x.example/","k":"new","t":"T","d":"Kept"})";
  // setup
  (void)db_.transaction(
      true, [&](kv::Tx& tx) -> Error { return (*tx.GetBucket("tags"))->Put(key, odd); });
  // Title and description are filled and the key is the same, so "Other" has nowhere to go and the
  // write is skipped.
  ASSERT_FALSE(db_.Backfill("https://x.example/", "new", "Other", "Other"));
  EXPECT_EQ(RawValue(key), odd);
}

TEST_F(TagDBTest, BackfillOfUnknownURLWritesNothing) {
  ASSERT_FALSE(Put("a", {"https://x.example/", "k", "", "", 1}));
  // The URL asked for is in no tag, so Backfill must end after its read. An unchanged modification
  // time shows that no write followed.
  auto before = std::filesystem::last_write_time(db_.path());
  ASSERT_FALSE(db_.Backfill("https://y.example/", "k2", "T", "D"));
  EXPECT_EQ(std::filesystem::last_write_time(db_.path()), before);
  EXPECT_EQ(Entries("a")[0].title, "");
}

TEST_F(TagDBTest, BusyIndexGivesUpQuietly) {
  ASSERT_FALSE(Put("a", {"https://x.example/", "k", "", "", 1}));
  // Another process holds the write lock, so the calls below meet a busy store.
  kv::testing::HelperProcess holder(QUARN_KV_LOCK_HELPER, {"hold", db_.path(), "write", "8000"});
  ASSERT_TRUE(holder.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db_.Backfill("https://x.example/", "k2", "T", "D"));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that Backfill did wait for the lock before giving up without an error.
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 900ms);  // well under the 1-second wait of other operations
  // The same timeout is reported by an ordinary read; it is Backfill that swallows it.
  Error e = db_.TagNames().error();
  EXPECT_TRUE(base::Is(e, ErrStoreTimeout));
  EXPECT_EQ(e.Message(),
            "tag index is busy in another process; try again: open tag index: timeout");
  holder.Kill();
  EXPECT_EQ(Entries("a")[0].title, "");
}

// A damaged tag index is named with its path and what to do, and is never
// removed; another program's database at the path is refused, untouched.
TEST_F(TagDBTest, DamagedAndForeignFilesAreNamedAndLeftAlone) {
  std::string junk(8192, '\0');
  // A fixed formula gives the same junk on each run, starting 13, 252, and the first byte already
  // differs from the S that opens a SQLite file.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) & 0xff);
  // The folder is made by hand because the junk is written before the store has had a chance to
  // create it.
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(db_.path()), 0700));
  ASSERT_FALSE(base::WriteFile(db_.path(), junk, 0600));
  const std::string damaged = "unreadable: open tag index: file is not a database (move " +
                              db_.path() +
                              " aside to start a new tag index; its bookmarks stay in that file)";
  EXPECT_EQ(db_.TagNames().error().Message(), damaged);
  EXPECT_EQ(Put("a", {"https://x.example/", "k", "", "", 1}).Message(), damaged);
  EXPECT_EQ(base::ReadFile(db_.path()).value_or(""), junk);

  ASSERT_FALSE(base::Remove(db_.path()));
  {
    // The inner scope closes this handle before SQLite opens the same file to add a foreign table.
    kv::Options o;
    auto other = kv::DB::Open(db_.path(), o);  // ours for a moment: then another program's
    ASSERT_TRUE(other);
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE moz_places (url TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  // Taken after the close, so the snapshot holds the finished file. A put, a read and a write
  // probe must each leave it byte for byte the same.
  const std::string before = *base::ReadFile(db_.path());
  const std::string foreign = db_.path() +
                              " holds another program's database, not quarn's tag index; left "
                              "untouched: move it away or use another path";
  EXPECT_EQ(Put("a", {"https://x.example/", "k", "", "", 1}).Message(), foreign);
  EXPECT_EQ(db_.TagNames().error().Message(), foreign);
  EXPECT_EQ(storeProblem(db_.ProbeWrite()), StoreProblem::kNotOurs);
  EXPECT_EQ(*base::ReadFile(db_.path()), before);
}

TEST_F(TagDBTest, TagsPathRules) {
  EXPECT_EQ(*TagsPath(env()), tags_db());
  Set("QUARN_TAGS_PATH", "rel/../here/tags.db");
  // A relative path is resolved against the current folder and tidied, so "rel/.." drops out
  // although no such folder is needed.
  EXPECT_EQ(*TagsPath(env()), std::filesystem::current_path().string() + "/here/tags.db");
  Set("QUARN_TAGS_PATH", "/abs//x/./tags.db");
  EXPECT_EQ(*TagsPath(env()), "/abs/x/tags.db");
  // Set to empty, the variable counts as unset, which lets the relative XDG_CONFIG_HOME come into
  // play and fail.
  Set("QUARN_TAGS_PATH", "");
  Set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(TagsPath(env()).error().Message(), "path in $XDG_CONFIG_HOME is relative");
  tagDB bad = defaultTagDB(env());
  EXPECT_EQ(bad.TagNames().error().Message(), "path in $XDG_CONFIG_HOME is relative");
  // Backfill forgives a timeout but not this error, so a bad path is still reported.
  EXPECT_EQ(bad.Backfill("https://x.example/", "k", "", "").Message(),
            "path in $XDG_CONFIG_HOME is relative");
}

}  // namespace
}  // namespace quarn::cache
