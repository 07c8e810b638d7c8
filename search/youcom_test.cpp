#include "search/youcom.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
using testing::RPCAnswer;
using testing::SSE;
const std::string kBase(kYoucomEndpoint);
const std::string kFree = kBase + "?profile=free";

std::string Web(const std::string& hits) {
  return R"({"results":{"web":[)" + hits + "]}}";
}

TEST(Youcom, KeylessRequestAndMapping) {
  FakeClient f;
  f.Queue(
      kFree, 200,
      SSE(RPCAnswer({Web(
          R"({"url":" ","title":"skip"},{"url":"https://a","title":"","snippets":["s1","s2"]},)"
          R"({"url":"https://b","title":"B","description":"d"},{"url":"https://c","title":"C"})")})));
  Youcom y(keyPool(std::vector<std::string>{}), f.client, kBase);
  auto r = y.Search(Background(), "q", 2);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].title, "");
  EXPECT_EQ((*r)[0].description, "s1");
  EXPECT_EQ((*r)[0].content, "s1\ns2");
  EXPECT_EQ((*r)[1].content, "d");
  auto req = f.fake->Requests().at(0);
  EXPECT_FALSE(req.header.Has("Authorization"));
  EXPECT_EQ(
      *req.body,
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"count":2,"extraction":"none","query":"q"},"name":"you-search"}})");
  EXPECT_TRUE(y.Search(Background(), "q", -3)->empty());
}

TEST(Youcom, AnswerDecoding) {
  const std::string label = "key 1 of 1";
  auto err = [&](const std::string& answer) {
    return decodeYoucomResults(answer, 5, label).error().Message();
  };
  EXPECT_EQ(err(RPCAnswer({"upstream said 401 Unauthorized"}, true)),
            "youcom: API key rejected (key 1 of 1; get one at " + std::string(kYoucomKeyPage) +
                " then: quarn config set youcom_api_key <key>)");
  EXPECT_EQ(err(RPCAnswer({" quota \n"}, true)), "youcom search tool returned an error:  quota \n");
  EXPECT_EQ(err(R"({"result":{"isError":true,"content":[]}})"),
            "youcom search tool returned an error");
  EXPECT_EQ(err(R"({"error":{"code":7,"message":"m"}})"), "youcom JSON-RPC error 7: m");
  EXPECT_EQ(
      err(R"({"result":{"content":[{"type":"image","text":"x"},{"type":"text","text":"  "}]}})"),
      "youcom response contained no text results");
  EXPECT_TRUE(decodeYoucomResults(RPCAnswer({Web("")}), 5, label)->empty());
  // The second block is not decoded once the limit is reached.
  auto two = decodeYoucomResults(
      RPCAnswer(
          {Web(R"({"url":"https://1"},{"url":"https://2"},{"url":"https://3"})"), "malformed"}),
      2, label);
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(two->size(), 2u);

  auto plain = extractYoucomSSEPayload(RPCAnswer({}));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "youcom response contained no SSE data payload");
  EXPECT_EQ(*extractYoucomSSEPayload("data: first\ndata: second\ndata:  \n"), "second");
}

TEST(Youcom, ServiceTextIsRedacted) {
  FakeClient f;
  f.Queue(kBase, 500, "upstream rejected key yk-secret-42");
  Youcom y(keyPool({"yk-secret-42"}), f.client, kBase);
  EXPECT_EQ(y.Search(Background(), "q", 5).error().Message(),
            "youcom returned status 500: upstream rejected key [redacted]");
}

// A failed send names the transport's reason, the keys hidden in it.
TEST(Youcom, RequestFailureNamesItsCause) {
  FakeClient f;
  f.fake->SetHandler([](const lib::http::Request&) -> lib::base::Result<lib::http::Response> {
    return Fail(lib::base::NewError("SSL certificate problem: key yk-1 rejected"));
  });
  Youcom y(keyPool({"yk-1"}), f.client, kBase);
  EXPECT_EQ(y.Search(Background(), "q", 5).error().Message(),
            "youcom: request failed: SSL certificate problem: key [redacted] rejected");
}

TEST(Youcom, Probe) {
  struct Case {
    std::string key;
    int status;
    health::Verdict want;
  };
  std::vector<Case> cases = {
      {"", 200, {"ok", ""}},
      {"", 401, {"unreachable", "youcom returned status 401"}},
      {"yk-123",
       403,
       {"misconfigured", "API key rejected (quarn config set youcom_api_key <key>)"}},
      {"", 429, {"ok", "reachable (rate limited; set a key to lift the cap)"}},
      {"yk-123", 429, {"ok", "reachable (rate limited; set a key to lift the cap)"}},
  };
  for (const auto& c : cases) {
    FakeClient f;
    std::string ep = YoucomEndpoint(c.key);
    f.Queue(ep, c.status, "");
    EXPECT_EQ(ProbeYoucom(Background(), f.client, ep, c.key), c.want);
    EXPECT_EQ(f.fake->Requests().at(0).header.Has("Authorization"), !c.key.empty());
  }
}

}  // namespace
}  // namespace quarn::search
