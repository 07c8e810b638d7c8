/*
 * Drives the Parallel searcher and its probe against a fake HTTP client, so no test touches the
 * network. A test queues the replies it needs, runs a search or probe, then checks the outcome and
 * often the recorded requests. Replies are consumed in the order they were queued, which matters
 * where a retry or several searches share one fixture. The last test goes through the
 * configuration and automatic selection instead of building the searcher directly.
 */
#include "search/parallel.h"

#include <gtest/gtest.h>

#include "lib/http/fake_client.h"
#include "search/auto.h"
#include "search/client.h"
#include "search/endpoints.h"

namespace quarn::search {
namespace {

namespace http = lib::http;
const std::string kEP(kParallelEndpoint);

// Each fixture has its own fake client, so queued replies and recorded requests do not leak
// between fixtures. Passing a rand function to make fixes which key the pool draws; without one
// the choice is left to the pool.
struct Fixture : http::FakeClient {
  Parallel make(std::vector<std::string> keys, RandIntN rand = nullptr) {
    return Parallel(keyPool(keys, std::move(rand)), client, kEP);
  }
  void reply(int status, std::string body) { Queue(kEP, status, std::move(body)); }
};

// Builds a successful envelope with one text block. The payload goes in as a JSON string, so its
// quotes are escaped and the searcher has to decode twice, as with a real reply.
std::string Answer(const std::string& payloadJSON) {
  lib::json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Int(1).Key("result").BeginObject();
  w.Key("content").BeginArray().BeginObject().Key("type").String("text").Key("text").String(
      payloadJSON);
  w.EndObject().EndArray().EndObject().EndObject();
  return w.Take();
}

TEST(Parallel, RequestBytesAndHeaders) {
  Fixture f;
  f.reply(200, Answer(R"({"results":[{"url":"https://a","title":"A","excerpts":["x"]}]})"));
  auto p = f.make({});
  auto r = p.Search(Background(), "go <generics>", 5);
  ASSERT_TRUE(r) << r.error().Message();
  auto reqs = f.fake->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(
      *reqs[0].body,
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"objective":"go \u003cgenerics\u003e","search_queries":["go \u003cgenerics\u003e"]},"name":"web_search"}})");
  EXPECT_EQ(reqs[0].header.Get("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header.Get("Accept"), "application/json, text/event-stream");
  EXPECT_FALSE(reqs[0].header.Has("Authorization"));
}

// No reply is queued, and the request count shows that the early return comes before any sending,
// even with a key in the pool.
TEST(Parallel, LimitZeroSendsNothing) {
  Fixture f;
  auto p = f.make({"k"});
  for (int limit : {0, -3}) {
    auto r = p.Search(Background(), "q", limit);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  EXPECT_EQ(f.fake->RequestCount(), 0u);
}

// Covers both ends of the retry: a second key that succeeds, and a second key that is refused as
// well.
TEST(Parallel, RetriesOnceWithTheOtherKey) {
  Fixture f;
  f.reply(429, "");
  f.reply(200, Answer(R"({"results":[{"url":"https://a","title":"A"}]})"));
  auto r = f.make({"k1", "k2"}).Search(Background(), "q", 5);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->size(), 1u);
  auto reqs = f.fake->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first draw is not fixed here, so the test only asks that the two keys differ, not which
  // came first.
  EXPECT_NE(reqs[0].header.Get("Authorization"), reqs[1].header.Get("Authorization"));

  Fixture g;
  g.reply(401, "");
  g.reply(401, "");
  int n = 0;
  auto r2 =
      g.make({"k1", "k2"}, [&](int) { return n++ == 0 ? 0 : 0; }).Search(Background(), "q", 5);
  ASSERT_FALSE(r2);
  EXPECT_EQ(
      r2.error().Message(),
      "parallel: invalid API key (key 2 of 2; set via: quarn config set parallel_api_key <key>)");
  EXPECT_EQ(g.fake->RequestCount(), 2u);
}

// The key is planted in the transport error itself; it must vanish from the message while the
// backend's prefix stays readable.
TEST(Parallel, TransportErrorIsRedacted) {
  Fixture f;
  f.fake->Queue(kEP, {0, {}, "", lib::base::NewError("dial failed for key sekret")});
  auto r = f.make({"sekret"}).Search(Background(), "q", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().find("sekret"), std::string::npos);
  EXPECT_NE(r.error().Message().find("parallel request failed: "), std::string::npos);
}

// Each case is a 200 reply that must still fail. The RPC error case also holds a valid text block,
// to show that the error wins. The case without text mixes an image, a block typed "Text" with a
// capital, and a blank text, none of which counts.
TEST(Parallel, AnswerDecoding) {
  struct Case {
    std::string name, body, want;
  };
  std::vector<Case> cases = {
      {"rpc error",
       R"({"error":{"code":-32602,"message":"bad args"},"result":{"content":[{"type":"text","text":"{}"}]}})",
       "parallel JSON-RPC error -32602: bad args"},
      {"tool error", R"({"result":{"isError":true,"content":[{"type":"text","text":"details"}]}})",
       "parallel search tool returned an error"},
      {"no text",
       R"({"result":{"content":[{"type":"image","text":"x"},{"type":"Text","text":"{}"},{"type":"text","text":"  "}]}})",
       "parallel response contained no text results"},
      {"event stream", "event: message\ndata: {}\n\n", ""},
      {"bad payload", R"({"result":{"content":[{"type":"text","text":"not json"}]}})", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.reply(200, c.body);
    auto r = f.make({}).Search(Background(), "q", 5);
    ASSERT_FALSE(r) << c.name;
    // An empty want means only the failure is checked here, as the rest of the message comes from
    // the JSON decoder. The fixed prefixes of those two cases are checked after the loop.
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().Message(), c.want) << c.name;
    }
  }
  // One fixture serves three searches, so each reply has to be queued just before the search that
  // uses it.
  Fixture f;
  f.reply(200, "event: message\ndata: {}\n\n");
  auto sse = f.make({}).Search(Background(), "q", 5);
  // Finding the prefix at position 0 means the message starts with it; the two prefixes tell a
  // broken envelope from a broken payload.
  EXPECT_EQ(sse.error().Message().rfind("failed to decode parallel response: ", 0), 0u);
  f.reply(200, R"({"result":{"content":[{"type":"text","text":"not json"}]}})");
  auto bad = f.make({}).Search(Background(), "q", 5);
  EXPECT_EQ(bad.error().Message().rfind("failed to decode parallel search results: ", 0), 0u);

  // An empty result list is a success, unlike a reply with no text block.
  f.reply(200, Answer(R"({"results":[]})"));
  auto empty = f.make({}).Search(Background(), "q", 5);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Parallel, LimitsAcrossBlocksAndShaping) {
  auto two = [](const std::string& a, const std::string& b) {
    return R"({"result":{"content":[{"type":"text","text":)" + lib::json::Quote(a) +
           R"(},{"type":"text","text":)" + lib::json::Quote(b) + "}]}}";
  };
  std::string first =
      R"({"results":[{"url":"https://1","title":"One"},{"url":"   ","title":"skipped"},{"url":"https://2","title":" "},{"url":" https://3 ","title":"Three"}]})";
  std::string second =
      R"({"results":[{"url":"https://4","title":"Four"},{"url":"https://5","title":"Five"}]})";
  Fixture f;
  f.reply(200, two(first, second));
  // With a limit of 3, the first block yields One and Three, its entries with a blank URL or title
  // being skipped. Four from the second block fills the last place and Five is left out.
  auto r = f.make({}).Search(Background(), "q", 3);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].url, " https://3 ");  // kept exactly
  EXPECT_EQ((*r)[2].url, "https://4");

  // The first block alone reaches the limit of 2, so the malformed second block must do no harm.
  f.reply(200,
          two(R"({"results":[{"url":"https://1","title":"A"},{"url":"https://2","title":"B"}]})",
              "malformed"));
  auto r2 = f.make({}).Search(Background(), "q", 2);
  ASSERT_TRUE(r2) << r2.error().Message();  // the second block is never decoded
  EXPECT_EQ(r2->size(), 2u);

  f.reply(
      200,
      Answer(
          R"({"results":[{"url":"u","title":"  A \n title ","excerpts":["  first   excerpt ","  ","second"]}]})"));
  auto r3 = f.make({}).Search(Background(), "q", 5);
  ASSERT_TRUE(r3);
  EXPECT_EQ((*r3)[0].title, "A title");
  EXPECT_EQ((*r3)[0].description, "first excerpt");
  // Content keeps the three blanks inside the first excerpt, while the description above has them
  // collapsed; the blank excerpt leaves no empty line.
  EXPECT_EQ((*r3)[0].content, "first   excerpt\nsecond");
}

TEST(Parallel, BoundedDescription) {
  std::string s300(300, 'x');
  EXPECT_EQ(boundedParallelDescription(s300), s300);
  // The first 299 code points are 298 letters and the blank. The blank is trimmed before the
  // ellipsis is added, so 298 letters remain.
  std::string s301 = std::string(298, 'x') + " y" + "zz";  // 302 code points
  EXPECT_EQ(boundedParallelDescription(s301), std::string(298, 'x') + "\u2026");
  std::string multi;
  // Each of these characters takes two bytes in UTF-8, so 301 of them are 602 bytes. A limit
  // counted in bytes would cut far too early.
  for (int i = 0; i < 301; ++i) multi += "\u00e9";
  std::string want;
  for (int i = 0; i < 299; ++i) want += "\u00e9";
  EXPECT_EQ(boundedParallelDescription(multi), want + "\u2026");
}

// The cases with an empty key take the anonymous branch and the others the keyed one. Both must
// send the same tools/list body and differ in the Authorization header.
TEST(Parallel, Probes) {
  struct Case {
    std::string key;
    int status;
    health::Verdict want;
  };
  std::vector<Case> cases = {
      {"", 200, {"ok", ""}},
      {"", 503, {"unreachable", "parallel returned status 503"}},
      {"pk-1234567", 200, {"ok", ""}},
      {"pk-1234567",
       401,
       {"misconfigured", "API key rejected (quarn config set parallel_api_key <key>)"}},
      {"pk-1234567",
       403,
       {"misconfigured", "API key rejected (quarn config set parallel_api_key <key>)"}},
      {"pk-1234567",
       402,
       {"misconfigured", "payment required for this API key (check your Parallel plan)"}},
      {"pk-1234567", 429, {"ok", "reachable, key accepted (rate limited)"}},
      {"pk-1234567", 500, {"unreachable", "parallel returned status 500"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.reply(c.status, "");
    EXPECT_EQ(ProbeParallel(Background(), f.client, kEP, c.key), c.want) << c.key << c.status;
    auto req = f.fake->Requests().at(0);
    EXPECT_EQ(*req.body, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_EQ(req.header.Has("Authorization"), !c.key.empty());
  }
}

// With default settings and no keys, automatic selection must reach this backend anonymously. The
// empty failure list shows that no other backend was tried and failed before it.
TEST(Parallel, FreshConfigurationSearchesThroughAuto) {
  Fixture f;
  f.reply(200, Answer(R"({"results":[{"url":"https://quarn.dev","title":"Quarn"}]})"));
  auto s = NewFromConfig(settings::Defaults(), "auto", "", f.client);
  ASSERT_TRUE(s) << s.error().Message();
  // The plain searcher interface does not tell which backend answered, so the test casts to the
  // type that reports it.
  auto sel = dynamic_cast<const SelectingSearcher*>(s->get());
  ASSERT_NE(sel, nullptr);
  auto out = sel->SearchSelect(Background(), "quarn", 5);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.backend, "parallel");
  EXPECT_TRUE(out.failures.empty());
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].title, "Quarn");

  // The row's probe goes through the key-pool prober: one anonymous check.
  f.reply(200, "");
  EXPECT_EQ(Lookup("parallel")->probe(Background(), f.client, settings::Defaults()),
            (health::Verdict{"ok", ""}));
}

}  // namespace
}  // namespace quarn::search
