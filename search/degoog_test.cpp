/*
 * Tests the degoog backend with a fake client. Searchers are built from a configuration through
 * NewFromConfig, which also exercises the provider's address check, while the status cases call
 * probeDegoog directly. Together they cover address trimming, skipped rows, the size limit and the
 * verdict for several statuses.
 */
#include "search/degoog.h"

#include <gtest/gtest.h>

#include "search/client.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;

TEST(Degoog, SearchAndSkips) {
  FakeClient f;
  Config cfg = settings::Defaults();
  // The blanks and slashes must be gone from the request, as the queued URL shows.
  cfg.SetProvider("degoog_url", " http://dg.lan:4444/// ");
  f.Queue(
      "http://dg.lan:4444/api/search?q=a+b", 200,
      R"({"results":[{"title":"A","url":"https://a","snippet":"s"},{"title":"blank","url":"  "},{"url":"https://b"},{"url":"https://c"}]})");
  auto s = NewFromConfig(cfg, "degoog", "", f.client);
  ASSERT_TRUE(s) << s.error().Message();
  auto r = (*s)->Search(Background(), "a b", 2);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].url, "https://b");
  EXPECT_EQ((*r)[0].description, "s");
  EXPECT_EQ(f.fake->Requests().at(0).header.Get("Accept"), "application/json");
  EXPECT_TRUE((*s)->Search(Background(), "a b", 0)->empty());
  EXPECT_EQ(f.fake->RequestCount(), 1u);

  // The unclosed array is padded past the 10 MiB limit. rfind with position 0 returning 0 means
  // the message starts with the prefix, whatever follows it.
  f.Queue("http://dg.lan:4444/api/search?q=x", 200,
          "{\"results\":[" + std::string((10 << 20) + 5, ' '));
  EXPECT_EQ((*s)->Search(Background(), "x", 2)
                .error()
                .Message()
                .rfind("failed to decode degoog response: ", 0),
            0u);
}

TEST(Degoog, BlankAddress) {
  Config cfg = settings::Defaults();
  // An address of blanks is treated as unset by both construction and probe, though each has its
  // own message.
  cfg.SetProvider("degoog_url", "   ");
  auto s = NewFromConfig(cfg, "degoog", "", nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(),
            "degoog: instance URL not set (quarn config set degoog_url http://localhost:4444)");
  EXPECT_TRUE(Lookup("degoog")->Required(cfg));
  FakeClient f;
  EXPECT_EQ(
      Lookup("degoog")->probe(Background(), f.client, cfg),
      (health::Verdict{"misconfigured", "degoog_url not set (quarn config set degoog_url <url>)"}));
}

TEST(Degoog, Probe) {
  const std::string url = "http://dg.lan/api/search?q=quarn";
  struct Case {
    int status;
    std::string body;
    health::Verdict want;
  };
  // Rows that aren't objects still pass the first case, since a probe checks the answer's outline
  // alone.
  std::vector<Case> cases = {
      {200, R"({"results":[1,"x"]})", {"ok", ""}},
      {200,
       "<html>",
       {"misconfigured", "returned non-JSON response — is http://dg.lan a degoog instance?"}},
      {401,
       "",
       {"misconfigured",
        "returned status 401 — the instance requires an API key for /api/search, which quarn does "
        "not send"}},
      {429,
       "",
       {"misconfigured", "rate limited (HTTP 429) — the degoog instance is throttling quarn"}},
      {500, "", {"unreachable", "returned status 500"}},
  };
  for (const auto& c : cases) {
    FakeClient f;
    f.Queue(url, c.status, c.body);
    // The trailing slash is trimmed before the request and in the message.
    EXPECT_EQ(probeDegoog(Background(), f.client, "http://dg.lan/", {}), c.want) << c.status;
  }
}

}  // namespace
}  // namespace quarn::search
