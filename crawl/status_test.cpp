/*
 * Checks crawl identifiers and the status files named after them, using real files in a home
 * folder made for the test. The first file test follows one record through writing, reading and
 * listing, down to the exact text and permissions. The StatusFolder tests then plant awkward
 * entries in the crawls folder: files that must not be read, and leftovers of interrupted writes.
 * Since an Error is true when something went wrong, ASSERT_FALSE around a call means that it
 * succeeded.
 */
#include "crawl/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/base/fs.h"
#include "lib/testkit/env.h"

namespace quarn::crawl {
namespace {

namespace base = lib::base;
namespace testkit = lib::testkit;

TEST(CrawlID, Shape) {
  for (int k = 0; k < 50; k++) {
    std::string id = GenerateCrawlID();
    EXPECT_EQ(id.size(), 10u);
    EXPECT_TRUE(ValidCrawlID(id)) << id;
  }
  // Each text breaks one rule, among them upper-case digits, one digit too few or too many, a
  // wrong prefix, a letter past 'f', and a slash in a text of the right length.
  for (std::string bad : {"../x", "c_0A1B2C3D", "c_0a1b2c3", "", "c_0a1b2c3d4", "x_0a1b2c3d",
                          "c_0a1b2c3g", "c_/a1b2c3d"}) {
    EXPECT_FALSE(ValidCrawlID(bad)) << bad;
    // The environment is empty, so getting the identifier's error shows that it is checked before
    // the cache folder is looked up.
    auto p = StatusPath(base::Environment(), bad);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Message(), "invalid crawl id " + base::Quote(bad));
    EXPECT_FALSE(ReadStatus(base::Environment(), bad));
  }
}

TEST(StatusFiles, WriteReadAndList) {
  testkit::HomeRecord home;
  const base::Environment& env = home.Env();
  // Nothing has been written yet, so the crawls folder does not exist; the listing must be empty
  // rather than fail.
  auto listed = ListStatuses(env);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  CrawlStatus st;
  st.id = "c_0a1b2c3d";
  st.pid = 4242;
  st.seed = "https://example.com/?a=1&b=<2>";
  st.status = "running";
  st.pages = 10;
  st.new_pages = 9;
  st.unchanged = 1;
  // The times are shown an hour east of UTC, as a clock there gives them.
  st.started_at = base::Time::Unix(1765818245, 123456789).In(3600);
  ASSERT_FALSE(
      WriteStatus(env, st, [] { return base::Time::Unix(1765818255, 500000000).In(3600); }));
  // The expected value has no offset set, yet it is equal: comparing times compares instants. This
  // is why the offset gets a check of its own after reading back.
  EXPECT_EQ(st.updated_at, base::Time::Unix(1765818255, 500000000));
  auto path = StatusPath(env, st.id);
  ASSERT_TRUE(path);
  auto text = base::ReadFile(*path);
  ASSERT_TRUE(text);
  // Fixes the text byte for byte: '&', '<' and '>' are escaped, a zero count is still written,
  // half a second is shown as ".5" without trailing zeros, and the empty error and warnings are
  // left out.
  EXPECT_EQ(*text,
            "{\n"
            "  \"id\": \"c_0a1b2c3d\",\n"
            "  \"pid\": 4242,\n"
            "  \"seed\": \"https://example.com/?a=1\\u0026b=\\u003c2\\u003e\",\n"
            "  \"status\": \"running\",\n"
            "  \"pages\": 10,\n"
            "  \"new\": 9,\n"
            "  \"changed\": 0,\n"
            "  \"unchanged\": 1,\n"
            "  \"errors\": 0,\n"
            "  \"started_at\": \"2025-12-15T18:04:05.123456789+01:00\",\n"
            "  \"updated_at\": \"2025-12-15T18:04:15.5+01:00\"\n"
            "}\n");
  auto info = base::Stat(*path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Perm(), 0600u);
  EXPECT_EQ(base::Stat(base::filepath::Dir(*path))->Perm(), 0700u);

  auto back = ReadStatus(env, st.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->seed, st.seed);
  EXPECT_EQ(back->started_at, st.started_at);
  EXPECT_EQ(back->started_at.Offset(), 3600);

  st.status = "failed";
  st.error = "invalid deny pattern";
  ASSERT_FALSE(WriteStatus(env, st));
  // The closing brace right after the error shows that the empty warnings are still omitted.
  EXPECT_NE(base::ReadFile(*path)->find("\"error\": \"invalid deny pattern\"\n}"),
            std::string::npos);

  // Leftovers, folders, other names and broken files are skipped.
  std::string dir = base::filepath::Dir(*path);
  // Of the five entries planted here only c_00000000.json is listed, as an unknown key does no
  // harm. The others fail by extension, by being a folder, by a name that is no identifier, and by
  // broken JSON.
  ASSERT_FALSE(base::WriteFile(dir + "/c_0a1b2c3d.json.tmp", "{}", 0600));
  ASSERT_FALSE(base::Mkdir(dir + "/x.json", 0700));
  ASSERT_FALSE(base::WriteFile(dir + "/notes.json", "{}", 0600));
  ASSERT_FALSE(base::WriteFile(dir + "/c_ffffffff.json", "{not json", 0600));
  ASSERT_FALSE(
      base::WriteFile(dir + "/c_00000000.json", "{\"id\":\"c_00000000\",\"extra\":1}", 0600));
  listed = ListStatuses(env);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The planted record was written last but comes first, because the order follows the file names.
  EXPECT_EQ((*listed)[0].id, "c_00000000");
  EXPECT_EQ((*listed)[1].status, "failed");
}

// A home of its own with an empty crawls folder.
class StatusFolder : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running without its folder.
  void SetUp() override {
    auto d = StatusDir(env);
    ASSERT_TRUE(d);
    dir = *d;
    ASSERT_FALSE(base::MkdirAll(*d, 0700));
  }
  testkit::HomeRecord home;
  // Must stay below home, since members are initialised in the order of their declaration.
  const base::Environment& env = home.Env();
  std::string dir;
};

// What is not a small regular file is refused at once, never waited on or
// read whole.
TEST_F(StatusFolder, ReadsOnlySmallRegularFiles) {
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain read would hang
  // here.
  ASSERT_EQ(::mkfifo((dir + "/c_0000000f.json").c_str(), 0600), 0);
  // /dev/zero never ends, so reading it whole would not finish.
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/c_0000000e.json").c_str()), 0);
  // Blanks before "{}" are valid JSON, which leaves the size as the only reason to refuse the
  // file.
  ASSERT_FALSE(base::WriteFile(dir + "/c_0000000d.json",
                               std::string(kMaxStatusFileSize + 1, ' ') + "{}", 0600));
  for (std::string id : {"c_0000000f", "c_0000000e"}) {
    auto st = ReadStatus(env, id);
    ASSERT_FALSE(st) << id;
    EXPECT_TRUE(base::Is(st.error(), base::ErrNotRegular)) << st.error().Message();
  }
  auto big = ReadStatus(env, "c_0000000d");
  ASSERT_FALSE(big);
  EXPECT_TRUE(base::Is(big.error(), base::ErrTooLarge)) << big.error().Message();
  CrawlStatus ok;
  ok.id = "c_0000000a";
  ASSERT_FALSE(WriteStatus(env, ok));
  // The three refused files are still in the folder and must not keep the good one from being
  // listed.
  auto listed = ListStatuses(env);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "c_0000000a");
}

// The hidden temporary file of a writer killed mid-replace goes once it is
// old; a replace still in progress and other files stay.
TEST_F(StatusFolder, ListingRemovesStaleTemporaryFiles) {
  // These match the temporary name in full. The names in others each miss one part: the digits,
  // digits alone, an identifier, the leading dot, and lower-case hex.
  const std::string temps[] = {".c_0a1b2c3d.json.tmp-123", ".c_ffffffff.json.tmp-4294967295"};
  const std::string others[] = {".c_0a1b2c3d.json.tmp-", ".c_0a1b2c3d.json.tmp-12x",
                                ".notes.json.tmp-1", "c_0a1b2c3d.json.tmp-1",
                                ".c_0A1B2C3D.json.tmp-1"};
  for (const auto& n : temps) ASSERT_FALSE(base::WriteFile(dir + "/" + n, "{", 0600));
  for (const auto& n : others) ASSERT_FALSE(base::WriteFile(dir + "/" + n, "{", 0600));
  // The name matches but it is a folder, and only regular files are removed.
  ASSERT_FALSE(base::Mkdir(dir + "/.c_00000000.json.tmp-1", 0700));

  ASSERT_TRUE(ListStatuses(env));  // now: every temporary file may be a live write
  for (const auto& n : temps) EXPECT_TRUE(base::Exists(dir + "/" + n)) << n;

  // Moves the clock instead of the files' times: seen from eleven minutes ahead, files written
  // just now are past the ten-minute limit.
  const base::Time later = base::Now().Add(kStaleTempAge + std::chrono::minutes(1));
  auto listed = ListStatuses(env, [later] { return later; });
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  for (const auto& n : temps) EXPECT_FALSE(base::Exists(dir + "/" + n)) << n;
  for (const auto& n : others) EXPECT_TRUE(base::Exists(dir + "/" + n)) << n;
  EXPECT_TRUE(base::Exists(dir + "/.c_00000000.json.tmp-1"));
}

}  // namespace
}  // namespace quarn::crawl
