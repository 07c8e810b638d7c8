/*
 * Tests the Brave backend against a fake client that holds canned answers queued by URL. The
 * expected URL is spelled out in full, so a change to the query parameters or their order shows up
 * here. Searches run through the public Search of a one-key pool, and probes are compared as whole
 * verdicts.
 */
#include "search/brave.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
const std::string kBraveEP(kBraveEndpoint);

// q goes in as it stands, so the caller passes it already escaped.
std::string BraveURL(const std::string& q, int count) {
  return kBraveEP + "?q=" + q + "&count=" + std::to_string(count) +
         "&text_decorations=false&result_filter=web";
}

std::string BraveAnswer(int n) {
  std::string s = R"({"web":{"results":[)";
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + R"({"title":"T","url":"https://)" + std::to_string(i) +
         R"(","description":"d"})";
  return s + "]}}";
}

TEST(Brave, RequestCountAndEscaping) {
  EXPECT_EQ(braveRequestCount(-1), 0);
  EXPECT_EQ(braveRequestCount(50), 20);
  FakeClient f;
  // A limit of 50 is sent as count=20, and the 25 rows answered must still be cut to 20.
  f.Queue(BraveURL("a+b%26c%3Dd%23e", 20), 200, BraveAnswer(25));
  Brave b(keyPool({"bk-1"}), f.client, kBraveEP);
  auto r = b.Search(Background(), "a b&c=d#e", 50);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->size(), 20u);
  auto req = f.fake->Requests().at(0);
  EXPECT_EQ(req.header.Get("X-Subscription-Token"), "bk-1");
  EXPECT_EQ(req.header.Get("Accept"), "application/json");
  // A limit of 0 yields an empty list without a request, so the count below stays at 1.
  EXPECT_TRUE(b.Search(Background(), "q", 0)->empty());
  EXPECT_EQ(f.fake->RequestCount(), 1u);

  // An answer without a "web" object means no hits, not an error.
  f.Queue(BraveURL("q", 5), 200, R"({"query":{}})");
  EXPECT_TRUE(b.Search(Background(), "q", 5)->empty());
}

TEST(Brave, Probe) {
  FakeClient f;
  EXPECT_EQ(ProbeBrave(Background(), f.client, kBraveEP, "").status, "no_key");
  std::string url = kBraveEP + "?q=quarn&count=1&text_decorations=false&result_filter=web";
  struct Case {
    int status;
    health::Verdict want;
  };
  // A 429 counts as ok because the service was reached and took the key.
  for (const auto& c : std::vector<Case>{
           {200, {"ok", ""}},
           {403, {"misconfigured", "API key rejected (quarn config set brave_api_key <key>)"}},
           {429, {"ok", "reachable, key accepted (rate limited)"}},
           {500, {"unreachable", "returned status 500"}},
       }) {
    f.Queue(url, c.status, "");
    EXPECT_EQ(ProbeBrave(Background(), f.client, kBraveEP, "bk-1"), c.want);
  }
  EXPECT_EQ(
      Lookup("brave")->probe(Background(), f.client, settings::Defaults()),
      (health::Verdict{"no_key",
                       "API key not set (get one free at https://brave.com/search/api/ then: quarn "
                       "config set brave_api_key <key>)"}));
}

}  // namespace
}  // namespace quarn::search
