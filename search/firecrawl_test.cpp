/*
 * Tests the Firecrawl backend against a fake client with scripted answers. Searches are mostly
 * built from a Config through NewFromConfig, so address building, header sending and redaction are
 * covered together with parsing. The probe is called directly, with hosted and self-hosted
 * addresses, to check both status tables and the body that goes with each.
 */
#include "search/firecrawl.h"

#include <gtest/gtest.h>

#include "search/client.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
const std::string kHosted = std::string(settings::kDefaultFirecrawlURL) + "/v2/search";
const std::string kSelf = "http://fc.lan:3002/v2/search";

// Gives n + 1 entries: the first has no address and must be skipped, the other n are usable.
std::string Answer(int n) {
  std::string s = R"({"data":{"web":[{"title":"none","url":""})";
  for (int i = 0; i < n; ++i)
    s += R"(,{"title":"T","url":"https://)" + std::to_string(i) + R"(","description":"d"})";
  return s + "]}}";
}

TEST(Firecrawl, RowBuildsTheSearchAddress) {
  FakeClient f;
  // An empty setting means the hosted default. The other two, one with extra slashes and one
  // already ending in the search path, must both come out as kSelf.
  for (std::string url : {"", "http://fc.lan:3002//", "http://fc.lan:3002/v2/search/"}) {
    Config cfg = settings::Defaults();
    if (!url.empty()) cfg.SetProvider("firecrawl_url", url);
    std::string want = url.empty() ? kHosted : kSelf;
    // 12 usable entries against a limit of 5, so the skipped first entry cannot make the count
    // fall short.
    f.Queue(want, 200, Answer(12));
    auto s = NewFromConfig(cfg, "firecrawl", "", f.client);
    ASSERT_TRUE(s) << s.error().Message();
    auto r = (*s)->Search(Background(), "q", 5);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->size(), 5u);  // the entry without url is skipped
    EXPECT_EQ(f.fake->Requests().back().url.String(), want);
  }
  // The first request belongs to the empty setting, so these checks look at a hosted search
  // without a key.
  auto req = f.fake->Requests().at(0);
  EXPECT_EQ(*req.body, R"({"query":"q","limit":5,"integration":"_quarn"})");
  EXPECT_FALSE(req.header.Has("Authorization"));
  EXPECT_FALSE(req.header.Has("Accept"));
}

TEST(Firecrawl, NoLimitSendsNothing) {
  FakeClient f;
  Firecrawl fc(keyPool({"fk-1", "fk-2"}), f.client, kHosted, {});
  // Nothing is queued on the client; the request count below shows that a negative limit stops
  // before sending.
  EXPECT_TRUE(fc.Search(Background(), "q", -3)->empty());
  EXPECT_EQ(f.fake->RequestCount(), 0u);
}

TEST(Firecrawl, ErrorsHideHeaderValuesAndKeys) {
  FakeClient f;
  Config cfg = settings::Defaults();
  cfg.SetProvider("firecrawl_url", "http://fc.lan:3002");
  cfg.SetProvider("firecrawl_api_key", "fk-secret-9");
  cfg.http_headers = {{"http://fc.lan:3002", {{"X-Gate", "gate-value-7"}}}};
  // A 403 is not retried and its body is quoted in the error, so this one reply tests the hiding
  // of the header value and the key together.
  f.Queue(kSelf, 403, "blocked gate-value-7 for fk-secret-9");
  auto s = NewFromConfig(cfg, "firecrawl", "", f.client);
  ASSERT_TRUE(s);
  auto r = (*s)->Search(Background(), "q", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "firecrawl returned status 403: blocked [redacted] for [redacted]");
  EXPECT_EQ(f.fake->Requests().at(0).header.Get("X-Gate"), "gate-value-7");
}

TEST(Firecrawl, Probes) {
  struct Case {
    std::string endpoint, key;
    int status;
    health::Verdict want;
  };
  // A hosted 402 reads the same with and without a key. On a self-hosted address the same status
  // asks for an API key instead, which shows that the address picks the table.
  std::vector<Case> cases = {
      {kHosted, "", 403, {"ok", "reachable (keyless blocked; set a key to lift the cap)"}},
      {kHosted,
       "",
       402,
       {"misconfigured", "credits exhausted (quarn config set firecrawl_api_key <key>)"}},
      {kHosted,
       "fk-1",
       402,
       {"misconfigured", "credits exhausted (quarn config set firecrawl_api_key <key>)"}},
      {kHosted, "fk-1", 429, {"ok", "reachable, key accepted (rate limited)"}},
      {kSelf, "", 400, {"ok", "reachable (liveness only — a real search is not run)"}},
      {kSelf,
       "",
       404,
       {"unreachable",
        "returned status 404 — firecrawl_url should be the API base (e.g. http://localhost:3002)"}},
      {kSelf,
       "",
       402,
       {"misconfigured",
        "instance requires an API key (quarn config set firecrawl_api_key <key>)"}},
  };
  for (const auto& c : cases) {
    FakeClient f;
    f.Queue(c.endpoint, c.status, "");
    EXPECT_EQ(probeFirecrawl(Background(), f.client, c.endpoint, c.key, {}), c.want)
        << c.endpoint << c.status;
    // The body must follow the address: a real query for the hosted service, an empty object for
    // an instance.
    EXPECT_EQ(
        *f.fake->Requests().at(0).body,
        c.endpoint == kHosted ? R"({"query":"quarn","limit":1,"integration":"_quarn"})" : "{}");
  }
  // The hosted base written in capitals is still hosted.
  FakeClient g;
  std::string upper = "HTTPS://API.FIRECRAWL.DEV/v2/search";
  g.fake->SetHandler(
      [](const lib::http::Request& r) { return lib::http::FakeTransport::MakeResponse(r, {}); });
  EXPECT_EQ(probeFirecrawl(Background(), g.client, upper, "", {}), (health::Verdict{"ok", ""}));
}

}  // namespace
}  // namespace quarn::search
