#include "crawl/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  for (std::string bad : {"../x", "c_0A1B2C3D", "c_0a1b2c3", "", "c_0a1b2c3d4", "x_0a1b2c3d",
                          "c_0a1b2c3g", "c_/a1b2c3d"}) {
    EXPECT_FALSE(ValidCrawlID(bad)) << bad;
    auto p = StatusPath(bad);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Message(), "invalid crawl id " + base::Quote(bad));
    EXPECT_FALSE(ReadStatus(bad));
  }
}

TEST(StatusFiles, WriteReadAndList) {
  testkit::TempHome home;
  testkit::EnvGuard::Set("TZ", "XYZ-1");
  tzset();
  auto listed = ListStatuses();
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
  st.started_at = base::Time::Unix(1765818245, 123456789).Local();
  ASSERT_FALSE(WriteStatus(st, [] { return base::Time::Unix(1765818255, 500000000).Local(); }));
  EXPECT_EQ(st.updated_at, base::Time::Unix(1765818255, 500000000));
  auto path = StatusPath(st.id);
  ASSERT_TRUE(path);
  auto text = base::ReadFile(*path);
  ASSERT_TRUE(text);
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

  auto back = ReadStatus(st.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->seed, st.seed);
  EXPECT_EQ(back->started_at, st.started_at);
  EXPECT_EQ(back->started_at.Offset(), 3600);

  st.status = "failed";
  st.error = "invalid deny pattern";
  ASSERT_FALSE(WriteStatus(st));
  EXPECT_NE(base::ReadFile(*path)->find("\"error\": \"invalid deny pattern\"\n}"),
            std::string::npos);

  // Leftovers, folders, other names and broken files are skipped.
  std::string dir = base::filepath::Dir(*path);
  ASSERT_FALSE(base::WriteFile(dir + "/c_0a1b2c3d.json.tmp", "{}", 0600));
  ASSERT_FALSE(base::Mkdir(dir + "/x.json", 0700));
  ASSERT_FALSE(base::WriteFile(dir + "/notes.json", "{}", 0600));
  ASSERT_FALSE(base::WriteFile(dir + "/c_ffffffff.json", "{not json", 0600));
  ASSERT_FALSE(
      base::WriteFile(dir + "/c_00000000.json", "{\"id\":\"c_00000000\",\"extra\":1}", 0600));
  listed = ListStatuses();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "c_00000000");
  EXPECT_EQ((*listed)[1].status, "failed");
}

}  // namespace
}  // namespace quarn::crawl
