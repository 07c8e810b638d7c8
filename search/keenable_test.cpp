/*
 * Checks what is Keenable's own: the request's path, headers and body, the mapping of entries to
 * hits, the shaping of their text and the probe's verdicts. The tests that send requests queue
 * answers on a FakeClient under the address they expect, then read back the recorded requests.
 */
#include "search/keenable.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
const std::string kBase(kKeenableAPI);
const std::string kPublic = kBase + "/v1/search/public";
const std::string kKeyed = kBase + "/v1/search";

// Every entry has an empty url and a snippet with mixed white space, so one body serves both the
// counting and the collapsing checks.
std::string Answer(int n) {
  std::string s = R"({"results":[)";
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") +
         R"({"title":"T","url":"","snippet":"  two\n\twords ","description":"d"})";
  return s + "]}";
}

TEST(Keenable, PublicPathWithoutKey) {
  FakeClient f;
  // Twelve entries against a limit of 5 show that the cut is made on this side.
  f.Queue(kPublic, 200, Answer(12));
  Keenable k(keyPool(std::vector<std::string>{}), f.client, kBase);
  auto r = k.Search(Background(), "q", 5);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 5u);  // entries with an empty url count too
  EXPECT_EQ((*r)[0].description, "two words");
  auto req = f.fake->Requests().at(0);
  EXPECT_EQ(*req.body, R"({"query":"q","mode":"pro"})");
  EXPECT_FALSE(req.header.Has("X-API-Key"));
  EXPECT_EQ(req.header.Get("User-Agent"), "keenable-quarn");
  EXPECT_EQ(req.header.Get("X-Keenable-Title"), "Quarn");
  // A negative limit gives no hits and sends nothing, so the request count below stays at 1.
  EXPECT_TRUE(k.Search(Background(), "q", -3)->empty());
  EXPECT_EQ(f.fake->RequestCount(), 1u);

  f.Queue(kPublic, 429, "");
  EXPECT_EQ(k.Search(Background(), "q", 5).error().Message(),
            "keenable: rate limited (without an API key; set a key to lift the cap: quarn config "
            "set keenable_api_key "
            "<key>)");
}

// The pool gets no fixed picker, so the test asks only that the second request carries a key, not
// which one.
TEST(Keenable, RetriedRequestCarriesTheOtherKey) {
  FakeClient f;
  f.Queue(kKeyed, 401, "");
  f.Queue(kKeyed, 200, Answer(2));
  Keenable k(keyPool({"kk-1", "kk-2"}), f.client, kBase);
  EXPECT_EQ(k.Search(Background(), "q", 5)->size(), 2u);
  EXPECT_TRUE(f.fake->Requests().at(1).header.Has("X-API-Key"));
}

TEST(Keenable, TextShaping) {
  EXPECT_EQ(keenableText("", "  the\ndescription "), "the description");
  std::string longText;
  // This letter is one code point but two bytes in UTF-8, so a cut at 500 bytes would leave 250
  // letters and fail.
  for (int i = 0; i < 600; ++i) longText += "\u00e9";
  std::string want;
  for (int i = 0; i < 500; ++i) want += "\u00e9";
  EXPECT_EQ(keenableText(longText, ""), want);
}

TEST(Keenable, Probe) {
  struct Case {
    std::string key, url;
    int status;
    health::Verdict want;
  };
  // The padded " kk-1 " must reach the keyed path and be judged like a plain key.
  std::vector<Case> cases = {
      {"", kPublic, 429, {"ok", "reachable (rate limited; set a key to lift the cap)"}},
      {"", kPublic, 200, {"ok", ""}},
      {" kk-1 ",
       kKeyed,
       403,
       {"misconfigured", "API key rejected (quarn config set keenable_api_key <key>)"}},
      {"kk-1", kKeyed, 503, {"unreachable", "returned status 503"}},
  };
  for (const auto& c : cases) {
    FakeClient f;
    f.Queue(c.url, c.status, "");
    EXPECT_EQ(ProbeKeenable(Background(), f.client, kBase, c.key), c.want);
    auto req = f.fake->Requests().at(0);
    EXPECT_EQ(*req.body, R"({"query":"quarn","mode":"pro"})");
    // A search sets User-Agent, the probe does not.
    EXPECT_FALSE(req.header.Has("User-Agent"));
  }
}

}  // namespace
}  // namespace quarn::search
