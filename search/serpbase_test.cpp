/*
 * Runs SerpBase searches and probes against a fake HTTP client that hands back queued answers and
 * records the requests. The tests queue status and body pairs for the endpoint, then compare hits,
 * error texts and verdicts, with one decode error matched by its prefix alone. The recorded
 * requests show the body, the headers and the count, and the count tells whether a second key was
 * tried.
 */
#include "search/serpbase.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
const std::string kEP(kSerpbaseEndpoint);

TEST(SerpBase, RequestAndMapping) {
  FakeClient f;
  // The blank link is skipped without using up the limit of 1, so A is the single hit and B is
  // left out. A's link keeps its surrounding spaces in the result.
  f.Queue(
      kEP, 200,
      R"({"status":0,"organic":[{"title":"skip","link":"  "},{"title":"A","link":" https://a ","snippet":"s"},{"title":"B","link":"https://b"}]})");
  SerpBase s(keyPool({"sb-1"}), f.client, kEP);
  auto r = s.Search(Background(), "q", 1);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].url, " https://a ");
  auto req = f.fake->Requests().at(0);
  EXPECT_EQ(*req.body, R"({"q":"q","hl":"en","gl":"us","page":1})");
  EXPECT_EQ(req.header.Get("X-SerpBase-Source"), "quarn");
  EXPECT_EQ(req.header.Get("X-API-Key"), "sb-1");
  EXPECT_TRUE(s.Search(Background(), "q", 0)->empty());
}

TEST(SerpBase, TwoLayerErrors) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::pair<int, std::string>> answers;
    std::string want;
  };
  // Longer than the excerpt an error keeps: the opening html tag takes 6 of 4096 characters, which
  // leaves room for 4090 of these.
  std::string big(5000, 'x');
  // The number of answers is also the expected request count. Status 1029 on key 1 moves on to key
  // 2, while 1020 stops at key 1 although a second key is there. In the last case the payload's
  // 1001 decides the text, not the HTTP 503.
  std::vector<Case> cases = {
      {{"sb-1", "sb-2"},
       {{200, R"({"status":1029})"}, {200, R"({"status":1029})"}},
       "serpbase: rate limited (key 2 of 2)"},
      {{"sb-1", "sb-2"},
       {{200, R"({"status":1020})"}},
       "serpbase: search credits exhausted — top up at https://serpbase.dev (key 1 of 2)"},
      {{"sb-1"},
       {{200, R"({"status":1000,"error":""})"}},
       "serpbase: invalid request: unknown error"},
      {{"sb-1"}, {{200, R"({"status":7,"error":"  odd  "})"}}, "serpbase returned status 7: odd"},
      {{"sb-1"},
       {{500, "<html>" + big + "</html>"}},
       "serpbase returned status 500: <html>" + big.substr(0, 4090)},
      {{"sb-1"}, {{500, ""}}, "serpbase returned status 500"},
      {{"sb-1"},
       {{503, R"({"status":1001})"}},
       "serpbase: invalid API key (key 1 of 1; set via: quarn config set serpbase_api_key <key>)"},
  };
  for (const auto& c : cases) {
    FakeClient f;
    for (const auto& [st, body] : c.answers) f.Queue(kEP, st, body);
    // A picker that returns 0 fixes the starting key, so labels such as key 1 of 2 can be compared
    // exactly.
    SerpBase s(keyPool(c.keys, [](int) { return 0; }), f.client, kEP);
    auto r = s.Search(Background(), "q", 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(f.fake->RequestCount(), c.answers.size());
  }
  FakeClient f;
  f.Queue(kEP, 200, "not json");
  SerpBase s(keyPool({"sb-1"}), f.client, kEP);
  EXPECT_EQ(s.Search(Background(), "q", 5)
                .error()
                .Message()
                .rfind("failed to decode serpbase response: ", 0),
            0u);
}

TEST(SerpBase, Probe) {
  FakeClient f;
  EXPECT_EQ(ProbeSerpBase(Background(), f.client, kEP, "").status, "no_key");
  struct Case {
    int status;
    std::string body;
    health::Verdict want;
  };
  // A 1020 inside a 200 and a bare 402 give the same verdict, while a 200 with an unreadable body
  // is not taken as success.
  for (const auto& c : std::vector<Case>{
           {200,
            R"({"status":1020})",
            {"ok", "reachable, key accepted (search credits exhausted)"}},
           {200, "<html>", {"unreachable", "returned an unreadable response"}},
           {200,
            R"({"status":1001})",
            {"misconfigured", "API key rejected (quarn config set serpbase_api_key <key>)"}},
           {402, "", {"ok", "reachable, key accepted (search credits exhausted)"}},
           {418, "", {"unreachable", "returned status 418"}}}) {
    f.Queue(kEP, c.status, c.body);
    EXPECT_EQ(ProbeSerpBase(Background(), f.client, kEP, "sb-1"), c.want);
  }
}

}  // namespace
}  // namespace quarn::search
