/*
 * Drives the SearXNG searcher, its health probe and its registry row against a fake HTTP client,
 * so no instance has to run. Answers are queued under the full request URL, which also spells out
 * how the address and the query are joined; one test installs a handler instead to make the
 * transport fail. Each test makes its own fakes, and no state passes between tests. The last test
 * goes through the automatic selector and NewFromConfig, the way callers outside the package reach
 * the backend.
 */
#include "search/searxng.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "search/auto.h"
#include "search/client.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;

// Builds an answer of n records titled T0 to T(n-1), with a comma before each but the first.
// Answer(0) gives an empty results list. The url is empty on purpose: such hits must be kept.
std::string Answer(int n) {
  std::string s = R"({"results":[)";
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + R"({"title":"T)" + std::to_string(i) +
         R"(","url":"","content":"c"})";
  return s + "]}";
}

TEST(SearXNG, SearchesTheConfiguredAddress) {
  FakeClient f;
  // The double slash is expected, because the configured address ends in "/" and is not stripped.
  // The space in the query becomes "+".
  f.Queue("http://sx.lan//search?q=a+b&format=json&pageno=1", 200, Answer(30));
  SearXNG sx("http://sx.lan/", f.client, {});
  auto r = sx.Search(Background(), "a b", 5);
  ASSERT_TRUE(r) << r.error().Message();
  // Thirty records are served and the limit is 5, so the cut is made by the searcher.
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0].title, "T0");
  EXPECT_EQ((*r)[0].url, "");  // nothing is skipped
  // A negative limit gives an empty list without a request, which is why the count below is still
  // 1.
  EXPECT_TRUE(sx.Search(Background(), "a b", -1)->empty());
  EXPECT_EQ(f.fake->RequestCount(), 1u);
}

// One record of the wrong shape drops only itself, with one warning line.
TEST(SearXNG, SkipsARecordThatDoesNotDecode) {
  FakeClient f;
  // Four records: two good ones around a numeric url and a bare string. Both bad ones fail to
  // decode, each for a different reason.
  f.Queue("http://sx.lan/search?q=q&format=json&pageno=1", 200,
          R"({"results":[{"title":"A","url":"https://a.example/","content":"a"},)"
          R"({"title":"bad","url":5},"not a record",)"
          R"({"title":"B","url":"https://b.example/","content":"b"}]})");
  std::string warned;
  // The sink collects the warning in place of standard error. It holds a reference, so warned must
  // outlive sx.
  SearXNG sx("http://sx.lan", f.client, {}, [&](std::string_view w) { warned += w; });
  auto r = sx.Search(Background(), "q", 10);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].url, "https://a.example/");
  EXPECT_EQ((*r)[1].url, "https://b.example/");
  // Only the start is compared, since the rest is the JSON decoder's own message.
  EXPECT_TRUE(warned.starts_with("warn: searxng: skipped 2 result(s) that did not decode: "))
      << warned;
  // One newline for two skipped records: the line is written once per search, not once per record.
  EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1);
}

TEST(SearXNG, ErrorsAreRedacted) {
  Config cfg = settings::Defaults();
  cfg.http_headers = {{"http://sx.lan", {{"Authorization", "Bearer hdr-secret-1"}}}};
  FakeClient f;
  // The handler fails the call itself, as a broken connection would, with a message that repeats
  // the configured header value.
  f.fake->SetHandler([](const lib::http::Request&) -> lib::base::Result<lib::http::Response> {
    return Fail(lib::base::NewError("proxy said Bearer hdr-secret-1"));
  });
  SearXNG sx("http://sx.lan", f.client, instanceRedactor(cfg));
  auto r = sx.Search(Background(), "q", 5);
  ASSERT_FALSE(r);
  // Only the header value is replaced; the method, the URL and the words around it stay readable.
  // The handler did not supply the `Get "..."` part, so the message also shows what the client
  // adds.
  EXPECT_EQ(r.error().Message(),
            "searxng request failed: Get \"http://sx.lan/search?q=q&format=json&pageno=1\": proxy "
            "said [redacted]");

  // A 403 is an answer and not a transport failure, so it takes the status branch and the empty
  // body is never parsed.
  FakeClient g;
  g.Queue("http://sx.lan/search?q=q&format=json&pageno=1", 403, "");
  SearXNG blocked("http://sx.lan", g.client, {});
  EXPECT_EQ(blocked.Search(Background(), "q", 5).error().Message(), "searxng returned status 403");
}

TEST(SearXNG, Probe) {
  const std::string addr = "http://sx.lan";
  const std::string url = addr + "/search?q=quarn&format=json&pageno=1";
  struct Case {
    int status;
    std::string body;
    // The table gives the status texts literally instead of using the health constants, so
    // changing a constant's value fails here.
    health::Verdict want;
  };
  std::vector<Case> cases = {
      {200, Answer(1), {"ok", ""}},
      {200,
       "<html>hi</html>",
       {"misconfigured", "returned non-JSON response — is http://sx.lan a SearXNG instance?"}},
      {403,
       "",
       {"misconfigured",
        "format=json is blocked (HTTP 403) — enable it in the instance's settings.yml: "
        "search.formats must include \"json\", then restart SearXNG"}},
      {429,
       "",
       {"misconfigured",
        "rate limited (HTTP 429) — the SearXNG limiter is throttling quarn; consider "
        "disabling the limiter for local instances"}},
      {502, "", {"unreachable", "returned status 502"}},
  };
  for (const auto& c : cases) {
    // A fresh fake per case, because all cases queue a different answer under the same URL.
    FakeClient f;
    f.Queue(url, c.status, c.body);
    EXPECT_EQ(probeSearxng(Background(), f.client, addr, {}), c.want) << c.status;
  }
  // Nothing is queued: an empty address must be turned down before any request.
  FakeClient f;
  EXPECT_EQ(probeSearxng(Background(), f.client, "", {}),
            (health::Verdict{"misconfigured",
                             "searxng_url not set (quarn config set searxng_url <url>)"}));
}

TEST(SearXNG, RowAndAddressOverride) {
  FakeClient f;
  f.Queue("http://flag.lan/search?q=q&format=json&pageno=1", 200, Answer(2));
  Config cfg = settings::Defaults();
  // The default address with blanks around it must still count as the default, so the row stays
  // out of the automatic chain.
  cfg.SetProvider("searxng_url", "  " + std::string(kDefaultSearxngURL) + " ");
  EXPECT_FALSE(Lookup("searxng")->InAuto(cfg));
  // A per-search address makes searxng eligible, and first in the chain.
  auto a = NewAutoFromConfig(cfg, "http://flag.lan", f.client);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ((*a)->Names().front(), "searxng");
  auto sel = (*a)->SearchSelect(Background(), "q", 5);
  ASSERT_FALSE(sel.err) << sel.err.Message();
  EXPECT_EQ(sel.backend, "searxng");
  EXPECT_EQ(sel.results.size(), 2u);

  // This key is not an origin, so building the client fails and NewFromConfig returns the error
  // before any search. The rfind call with position 0 tests for a prefix.
  cfg.http_headers = {{"not an origin", {{"X", "y"}}}};
  auto bad = NewFromConfig(cfg, "searxng", "", f.client);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("http_headers: ", 0), 0u);
}

}  // namespace
}  // namespace quarn::search
