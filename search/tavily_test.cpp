/*
 * Tests Tavily searches and probes with a fake HTTP client that returns queued answers and keeps
 * the requests. Every request goes to one address, so the query and limit are checked in the
 * recorded body and not in the URL. The last check goes through the provider row, which covers the
 * path from configuration to probe as well.
 */
#include "search/tavily.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
const std::string kTavilyEP(kTavilyEndpoint);

// The first entry has an empty url and must be skipped. B has no score, which shows that the field
// may be missing.
std::string TavilyAnswer() {
  return R"({"results":[{"title":"skip","url":"","content":"x"},{"title":"A","url":"https://a","content":"page text","score":0.5},{"title":"B","url":"https://b","content":"b"}]})";
}

TEST(Tavily, RequestAndMapping) {
  FakeClient f;
  f.Queue(kTavilyEP, 200, TavilyAnswer());
  Tavily t(keyPool({"tk-1"}), f.client, kTavilyEP);
  auto r = t.Search(Background(), "q", 1);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].description, "page text");
  EXPECT_EQ((*r)[0].content, "page text");
  auto req = f.fake->Requests().at(0);
  EXPECT_EQ(*req.body, R"({"query":"q","max_results":1,"search_depth":"basic"})");
  EXPECT_EQ(req.header.Get("Authorization"), "Bearer tk-1");
  // A second answer is needed because each search uses one up. A limit of 50 must reach
  // max_results unchanged.
  f.Queue(kTavilyEP, 200, TavilyAnswer());
  ASSERT_TRUE(t.Search(Background(), "q", 50));
  EXPECT_EQ(*f.fake->Requests().at(1).body,
            R"({"query":"q","max_results":50,"search_depth":"basic"})");
  EXPECT_TRUE(t.Search(Background(), "q", -2)->empty());
}

TEST(Tavily, Probe) {
  FakeClient f;
  EXPECT_EQ(ProbeTavily(Background(), f.client, kTavilyEP, "   ").status, "no_key");
  struct Case {
    int status;
    health::Verdict want;
  };
  // A reached limit still proves the key good, a 403 blames the key, and a 502 blames the service.
  for (const auto& c : std::vector<Case>{
           {432, {"ok", "reachable, key accepted (plan limit)"}},
           {433, {"ok", "reachable, key accepted (pay-as-you-go limit)"}},
           {403, {"misconfigured", "API key rejected (quarn config set tavily_api_key <key>)"}},
           {502, {"unreachable", "returned status 502"}},
       }) {
    f.Queue(kTavilyEP, c.status, "");
    EXPECT_EQ(ProbeTavily(Background(), f.client, kTavilyEP, "tk-1"), c.want);
  }
  EXPECT_EQ(*f.fake->Requests().at(0).body,
            R"({"query":"quarn","max_results":1,"search_depth":"basic"})");
  // Runs the probe through the registry row with a key of spaces. No answer is queued for it, as
  // no_key has to come back before any request.
  Config spaces = settings::Defaults();
  spaces.SetProvider("tavily_api_key", "   ");
  EXPECT_EQ(Lookup("tavily")->probe(Background(), f.client, spaces).status, "no_key");
}

}  // namespace
}  // namespace quarn::search
