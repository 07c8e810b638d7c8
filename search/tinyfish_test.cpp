/*
 * Tests link normalisation as a pure function first, then searches and probes through a fake HTTP
 * client with queued answers. The search test joins the parts: a refused first key, the retry, and
 * the mapping of wrapped and unusable links. Requests are matched by full address, which also
 * checks how the query is escaped.
 */
#include "search/tinyfish.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
const std::string kAPI(kTinyfishAPI);

TEST(TinyFish, LinkNormalisation) {
  struct Case {
    std::string in, want;
  };
  // The fourth case is a redirect inside a redirect: %253A decodes to %3A, so the inner value is
  // again a relative /url link and is refused after one level.
  std::vector<Case> cases = {
      {"/url?q=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1", "https://example.com/a?b=1"},
      {"/url?q=%2Frelative", ""},
      {"/url", ""},
      {"/url?q=%2Furl%3Fq%3Dhttps%253A%252F%252Fx.com", ""},
      {"  HTTPS://Example.com/x  ", "https://Example.com/x"},
      {"mailto:a@b.c", ""},
      {"ftp://files.example.com/x", ""},
      {"example.com/no-scheme", ""},
      {"http:///nohost", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tinyfishResultURL(c.in), c.want) << c.in;
}

TEST(TinyFish, SearchRetryAndMapping) {
  FakeClient f;
  std::string url = kAPI + "?query=a+b";
  // The 403 uses up the first attempt, so the hits must come from the second key. The space in the
  // query is expected as a plus sign.
  f.Queue(url, 403, "");
  f.Queue(
      url, 200,
      R"({"results":[{"title":"skip","url":"mailto:x@y"},{"title":"A","url":"/url?q=https%3A%2F%2Fa.com","snippet":"s"},{"title":"B","url":"https://b.com"}]})");
  TinyFish t(keyPool({"tf-1", "tf-2"}), f.client, kAPI);
  auto r = t.Search(Background(), "a b", 5);
  ASSERT_TRUE(r) << r.error().Message();
  // Two of three entries remain: the mailto link is dropped and the /url link is unwrapped.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].url, "https://a.com");
  EXPECT_EQ((*r)[0].description, "s");
  EXPECT_EQ(f.fake->RequestCount(), 2u);
  EXPECT_TRUE(t.Search(Background(), "q", 0)->empty());
}

TEST(TinyFish, Probe) {
  FakeClient f;
  EXPECT_EQ(ProbeTinyFish(Background(), f.client, kAPI, "  ").status, "no_key");
  // A 429 shows that the service is there and the key was accepted, so it is no failure; the 404
  // below is.
  f.Queue(kAPI + "?query=quarn", 429, "");
  EXPECT_EQ(ProbeTinyFish(Background(), f.client, kAPI, "tf-1"),
            (health::Verdict{"ok", "reachable, key accepted (rate limited)"}));
  f.Queue(kAPI + "?query=quarn", 404, "");
  EXPECT_EQ(ProbeTinyFish(Background(), f.client, kAPI, "tf-1"),
            (health::Verdict{"unreachable", "returned status 404"}));
  EXPECT_EQ(f.fake->Requests().at(0).header.Get("X-API-Key"), "tf-1");
}

}  // namespace
}  // namespace quarn::search
