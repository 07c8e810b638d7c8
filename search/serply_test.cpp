/*
 * Tests Serply searches and probes with a fake HTTP client whose answers are queued per full
 * address. Because the address includes the num parameter, a request with the wrong number would
 * not match its queued answer. The request count then confirms which searches reached the client.
 */
#include "search/serply.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
const std::string kEP(kSerplyEndpoint);

std::string URL(int num) {
  return kEP + "?q=q&num=" + std::to_string(num);
}

// Gives n usable entries after one with a blank link, so a test that expects n hits also proves
// that the blank one was skipped.
std::string Answer(int n) {
  std::string s = R"({"results":[{"title":"blank","link":"   "})";
  for (int i = 0; i < n; ++i)
    s += R"(,{"title":"T","link":"https://)" + std::to_string(i) + R"(","description":"d"})";
  return s + "]}";
}

TEST(Serply, NumAndMapping) {
  FakeClient f;
  f.Queue(URL(10), 200, Answer(30));
  Serply s(keyPool({"sk-1"}), f.client, kEP);
  auto r = s.Search(Background(), "q", 25);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->size(), 25u);  // num is capped at 10; the limit still bounds the list
  EXPECT_EQ(f.fake->Requests().at(0).header.Get("X-Api-Key"), "sk-1");
  // Here num equals the limit, yet five usable entries come back, so the list itself has to be cut
  // to three.
  f.Queue(URL(3), 200, Answer(5));
  EXPECT_EQ(s.Search(Background(), "q", 3)->size(), 3u);
  EXPECT_TRUE(s.Search(Background(), "q", 0)->empty());
  // Still two: the search with limit 0 returned without sending anything.
  EXPECT_EQ(f.fake->RequestCount(), 2u);
}

TEST(Serply, Probe) {
  FakeClient f;
  EXPECT_EQ(ProbeSerply(Background(), f.client, kEP, " ").status, "no_key");
  struct Case {
    int status;
    health::Verdict want;
  };
  for (const auto& c : std::vector<Case>{
           {402, {"ok", "reachable, key accepted (search credits exhausted)"}},
           {404, {"unreachable", "returned status 404"}},
           {403, {"misconfigured", "API key rejected (quarn config set serply_api_key <key>)"}}}) {
    f.Queue(kEP + "?q=quarn&num=1", c.status, "");
    EXPECT_EQ(ProbeSerply(Background(), f.client, kEP, "sk-1"), c.want);
  }
}

}  // namespace
}  // namespace quarn::search
