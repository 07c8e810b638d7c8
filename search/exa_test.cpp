/*
 * Tests the Exa backend without a network, by scripting answers per address on a fake client. Some
 * tests run a whole search and look at the requests sent; others call the parsing functions
 * directly with hand-made text. Error messages are compared word for word, so rewording one in the
 * backend means changing it here too. Several cases put a key into an address or an answer and
 * expect "[redacted]" in its place.
 */
#include "search/exa.h"

#include <gtest/gtest.h>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
using testing::RPCAnswer;
using testing::SSE;
const std::string kBase(kExaEndpoint);

// The first record carries the labels the parser drops, among them a "Highlights:" line with text
// after it. The other two have only title and address, so their content is empty.
const char* kThree =
    "Title: One\nURL: https://1\nPublished date: 2024\nAuthor: A\nHighlights:\nfirst line\nsecond "
    "line\n"
    "Score: 0.9\nHighlights: skipped text\n---\nTitle: Two\nURL: https://2\n---\nTitle: "
    "Three\nURL: https://3";

TEST(Exa, EndpointCarriesTheKeyEncoded) {
  // A key of spaces must not leave an empty "?exaApiKey=" behind.
  EXPECT_EQ(ExaEndpoint("  "), kBase);
  EXPECT_EQ(ExaEndpoint(" a b+c "), kBase + "?exaApiKey=a+b%2Bc");
}

TEST(Exa, RequestAndParsing) {
  FakeClient f;
  // Three records are offered for a limit of 2, so the cut has to come from the parser and not
  // from the answer.
  f.Queue(kBase, 200, SSE(RPCAnswer({kThree})));
  EXA exa(keyPool(std::vector<std::string>{}), f.client, kBase);
  auto r = exa.Search(Background(), "q", 2);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].title, "One");
  EXPECT_EQ((*r)[0].description, "first line");
  EXPECT_EQ((*r)[0].content, "first line\nsecond line");
  auto req = f.fake->Requests().at(0);
  // Compared as raw text, so key order and spacing count as well as the values.
  EXPECT_EQ(
      *req.body,
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"contextMaxCharacters":3000,"livecrawl":"fallback","numResults":2,"query":"q","type":"auto"},"name":"web_search_exa"}})");
  EXPECT_FALSE(req.header.Has("Authorization"));
  EXPECT_EQ(req.header.Get("Accept"), "application/json, text/event-stream");
}

TEST(Exa, ParseContentRules) {
  auto noTitle = parseContent("URL: https://x\n---\nTitle: T\nURL: https://y", 1);
  // With a limit of 1, counting the first record would leave no room for the second.
  ASSERT_EQ(noTitle.size(), 1u);  // the record without a title does not use up the limit
  EXPECT_EQ(noTitle[0].url, "https://y");
  // Two blocks, limit 5: three from the first, two from the second.
  FakeClient f;
  f.Queue(kBase, 200, SSE(RPCAnswer({kThree, kThree})));
  EXA exa(keyPool(std::vector<std::string>{}), f.client, kBase);
  auto r = exa.Search(Background(), "q", 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 5u);
}

TEST(Exa, EventStreamReading) {
  std::string answer = RPCAnswer({"Title: A\nURL: https://a"});
  struct Case {
    std::string body;
    bool ok;
  };
  // In turn: a blank data line after the answer, an earlier data line holding an empty result, and
  // a line ending in a carriage return. Each must yield the one hit; taking the first data line
  // would give none in the second case.
  std::vector<Case> cases = {
      {"event: message\ndata: " + answer + "\ndata:    \n", true},
      {"data: {\"result\":{\"content\":[]}}\ndata: " + answer + "\n", true},
      {"data: " + answer + "\r\n", true},
  };
  for (const auto& c : cases) {
    auto r = decodeEXAResults(*extractSSEPayload(c.body), 5);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->size(), 1u);
  }
  // The same JSON without a "data:" prefix is refused, although it would decode.
  auto plain = extractSSEPayload(answer);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "exa response contained no data payload");
}

TEST(Exa, AnswerErrors) {
  EXPECT_EQ(decodeEXAResults(R"({"error":{"code":-1,"message":"m"}})", 5).error().Message(),
            "exa JSON-RPC error -1: m");
  // The first block is blank and must be passed over; the second is an image block whose text is
  // still used, trimmed to "why".
  std::string toolErr =
      R"({"result":{"isError":true,"content":[{"type":"text","text":"  "},{"type":"image","text":"  why \n"}]}})";
  EXPECT_EQ(decodeEXAResults(toolErr, 5).error().Message(),
            "exa search tool returned an error: why");
  EXPECT_EQ(decodeEXAResults(R"({"result":{"isError":true,"content":[]}})", 5).error().Message(),
            "exa search tool returned an error");
  // On a successful answer the type does matter: a block that is not text gives no hits and no
  // error.
  EXPECT_TRUE(
      decodeEXAResults(R"({"result":{"content":[{"type":"image","text":"x"}]}})", 5)->empty());
  // rfind with position 0 tests only for the prefix, leaving the JSON library's own wording open.
  EXPECT_EQ(
      decodeEXAResults("nope", 5).error().Message().rfind("failed to decode exa response: ", 0),
      0u);
}

TEST(Exa, RetryAndRequestErrors) {
  // Two keys: the 401 is retried with the other key, which answers.
  FakeClient f;
  f.Queue(kBase + "?exaApiKey=k1", 401, "");
  f.fake->On(kBase + "?exaApiKey=k2", {200, {}, SSE(RPCAnswer({"Title: A\nURL: https://a"})), {}});
  // The fixed picker makes the order of keys predictable. k1 has to go first: k2 answers 200, so
  // starting with it would end after one request and fail the count of two.
  EXA exa(keyPool({"k1", "k2"}, [](int) { return 0; }), f.client, kBase);
  auto r = exa.Search(Background(), "q", 5);
  ASSERT_TRUE(r) << r.error().Message();
  auto reqs = f.fake->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].url.String(), reqs[1].url.String());

  // A transport failure names its reason; the key in the address it quotes
  // never reaches the message.
  FakeClient g;
  g.fake->SetHandler([](const lib::http::Request& req) -> lib::base::Result<lib::http::Response> {
    return Fail(lib::base::NewError("Received HTTP code 403 from proxy after CONNECT (" +
                                    req.url.String() + ")"));
  });
  EXA keyed(keyPool({"topsecret"}), g.client, kBase);
  auto e = keyed.Search(Background(), "q", 5);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(),
            "exa: request failed: Received HTTP code 403 from proxy after CONNECT (" + kBase +
                "?exaApiKey=[redacted])");

  // The context is cancelled before the search starts. The error must still match Canceled through
  // Is, not just carry the right words.
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  auto c = keyed.Search(ctx, "q", 5);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "exa: request failed: context canceled");
  EXPECT_TRUE(lib::base::Is(c.error(), lib::base::Canceled));
  // The handler on this client fails each request, so an empty success shows that limit 0 returned
  // before sending.
  EXPECT_TRUE(keyed.Search(Background(), "q", 0)->empty());
}

// Here the service itself repeats the key in its answer. decodeEXAResults passes that text on
// unchanged, so the hiding has to happen around the private search, in the public Search.
TEST(Exa, ToolErrorTextIsRedacted) {
  FakeClient f;
  f.Queue(
      kBase + "?exaApiKey=ek-secret-42", 200,
      SSE(R"({"result":{"isError":true,"content":[{"type":"text","text":"bad key ek-secret-42"}]}})"));
  EXA exa(keyPool({"ek-secret-42"}), f.client, kBase);
  EXPECT_EQ(exa.Search(Background(), "q", 5).error().Message(),
            "exa search tool returned an error: bad key [redacted]");
}

TEST(Exa, Probe) {
  struct Case {
    bool keyed;
    int status;
    health::Verdict want;
  };
  // The keyed flag changes the meaning of a refusal: 401 without a key is unreachable, 403 with
  // one is misconfigured.
  std::vector<Case> cases = {
      {false, 200, {"ok", ""}},
      {false, 401, {"unreachable", "exa returned status 401"}},
      {true, 403, {"misconfigured", "API key rejected (quarn config set exa_api_key <key>)"}},
      {false, 429, {"ok", "reachable, key accepted (rate limited)"}},
      {true, 502, {"unreachable", "exa returned status 502"}},
  };
  for (const auto& c : cases) {
    FakeClient f;
    f.Queue(kBase, c.status, "");
    EXPECT_EQ(ProbeExa(Background(), f.client, kBase, c.keyed), c.want);
  }
  FakeClient g;
  g.fake->SetHandler([](const lib::http::Request& req) -> lib::base::Result<lib::http::Response> {
    return Fail(lib::base::NewError("dial " + req.url.String()));
  });
  // The failing transport quotes the full address, so the verdict must hide the key found in the
  // endpoint's query.
  EXPECT_EQ(
      ProbeExa(Background(), g.client, kBase + "?exaApiKey=zz-key", true),
      (health::Verdict{"unreachable", "request failed: dial " + kBase + "?exaApiKey=[redacted]"}));
}

}  // namespace
}  // namespace quarn::search
