/*
 * Runs the GitHub backend against a fake HTTP client, so each test decides what the service
 * answers and can inspect what was sent. Answers are registered under the full URL, which means
 * the expected addresses also check query building, escaping and page size. Most tests share a
 * fixture with a made-up token and a fixed clock; the last one goes through the registry to check
 * how the real construction path treats the caller's client.
 */
#include "code/github.h"

#include <gtest/gtest.h>

#include "lib/base/time.h"
#include "lib/http/fake_client.h"
#include "settings/config.h"

namespace quarn::code {
namespace {

namespace http = lib::http;
const std::string kAPI = "https://gh.test";

// The clock lambda reads now through this each time it is called, so the rate-limit text depends
// on the fixture's time and not on the machine's.
struct Fixture : http::FakeClient {
  lib::base::Time now = lib::base::Time::Unix(1700000000);
  GitHub gh{"ghp_secret123", client, kAPI, [this] { return now; }};
};

// Builds a search answer of n items that share one repository and one node id. Offset 4 in the
// fragment falls on the "f" of "foo", so each snippet comes out as "foo(bar)". The total_count
// stays 99 whatever n is.
std::string Items(int n, const std::string& node = "R1") {
  std::string s = R"({"total_count":99,"items":[)";
  for (int i = 0; i < n; ++i)
    s +=
        std::string(i ? "," : "") + R"({"path":"p)" + std::to_string(i) +
        R"(","html_url":"https://github.com/o/r/blob/p","repository":{"full_name":"o/r","node_id":")" +
        node +
        R"("},"text_matches":[{"fragment":"a\n  foo(bar)  \nb","matches":[{"indices":[4,7],"text":"foo"}]}]})";
  return s + "]}";
}

TEST(GitHub, QueryTextAndPaging) {
  EXPECT_EQ(GitHub::buildQuery("useState", "typescript", "facebook/react"),
            "useState language:typescript repo:facebook/react");
  EXPECT_EQ(GitHub::buildQuery("x language:go", "rust", ""), "x language:go");
  Fixture f;
  // Seven items answer a request for five, so the hit count below shows that the backend cuts the
  // list itself.
  f.fake->OnText(
      kAPI + "/search/code?q=useState+language%3Atypescript+repo%3Afacebook%2Freact&per_page=5",
      Items(7));
  // The second node has no id and must be skipped without spoiling the first.
  f.fake->OnText(kAPI + "/graphql",
                 R"({"data":{"nodes":[{"id":"R1","stargazerCount":42},{"stargazerCount":1}]}})");
  auto r = f.gh.Search(Background(), Query{"useState", "typescript", "facebook/react", 5, false});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0].snippet, "foo(bar)");
  EXPECT_EQ((*r)[0].stars, 42);
  // The first and the last hit share R1, so one map entry has to serve both.
  EXPECT_EQ((*r)[4].stars, 42);
  EXPECT_EQ((*r)[0].source, "github");
  EXPECT_EQ((*r)[0].line, 0);
  auto reqs = f.fake->Requests();
  EXPECT_EQ(reqs[0].header.Get("Accept"), "application/vnd.github.text-match+json");
  EXPECT_EQ(reqs[0].header.Get("X-GitHub-Api-Version"), "2022-11-28");
  // The body is compared byte for byte. R1 appears five times, once per kept hit and not seven
  // times, which shows the ids are gathered after the cut.
  EXPECT_EQ(
      *reqs[1].body,
      R"({"query":"query($ids: [ID!]!) {\n  nodes(ids: $ids) {\n    ... on Repository {\n      id\n      stargazerCount\n    }\n  }\n}","variables":{"ids":["R1","R1","R1","R1","R1"]}})");

  Fixture g;
  g.fake->OnText(kAPI + "/search/code?q=x&per_page=30", Items(3));
  // A failing star request must leave the search successful, with stars at 0.
  g.fake->On(kAPI + "/graphql", {502, {}, "", {}});
  auto zero = g.gh.Search(Background(), Query{"x", "", "", 0, false});
  ASSERT_TRUE(zero) << zero.error().Message();
  ASSERT_EQ(zero->size(), 1u);  // a limit of 0 keeps the first hit alone
  EXPECT_EQ((*zero)[0].stars, 0);
  // A limit of 150 is outside 1 to 100, so it asks for per_page=30 and matches the same registered
  // address as the limit of 0.
  EXPECT_EQ(g.gh.Search(Background(), Query{"x", "", "", 150, false})->size(), 3u);
}

TEST(GitHub, RefusalsBeforeAnyRequest) {
  Fixture f;
  // Compared by equality, so the sentinel has to come through the redactor unchanged.
  EXPECT_EQ(f.gh.Search(Background(), Query{"a.*", "", "", 5, true}).error(), ErrRegexpUnsupported);
  EXPECT_TRUE(lib::base::Is(f.gh.Search(Background(), Query{"a", "", "owner", 5, false}).error(),
                            ErrInvalidRepo));
  GitHub none("", f.client, kAPI);
  EXPECT_EQ(none.Search(Background(), Query{"a", "", "", 5, false}).error().Message(),
            "github: token required");
  // None of the three refusals may have reached the client.
  EXPECT_EQ(f.fake->RequestCount(), 0u);
}

TEST(GitHub, StatusErrors) {
  Fixture f;
  // The two addresses differ only in the repo qualifier, which decides how a 422 is read.
  std::string pinned = kAPI + "/search/code?q=x+repo%3Ao%2Fr&per_page=5";
  std::string plain = kAPI + "/search/code?q=x&per_page=5";
  f.fake->Queue(
      pinned,
      {422,
       {},
       R"({"message":"Validation Failed","errors":[{"message":"repo cannot be searched"}]})",
       {}});
  auto nf = f.gh.Search(Background(), Query{"x", "", "o/r", 5, false});
  ASSERT_FALSE(nf);
  EXPECT_TRUE(lib::base::Is(nf.error(), ErrRepoNotFound));
  EXPECT_EQ(nf.error().Message(),
            "repository not found: o/r does not exist on GitHub, or the token cannot read it");

  // Has the telling phrase but no pinned repository, so it stays a general status error. The body
  // also holds the token and outer blanks, to show both masking and trimming.
  f.fake->Queue(plain, {422, {}, "  cannot be searched for ghp_secret123 \n", {}});
  EXPECT_EQ(f.gh.Search(Background(), Query{"x", "", "", 5, false}).error().Message(),
            "github returned status 422: cannot be searched for [redacted]");
  f.fake->Queue(plain, {401, {}, "", {}});
  EXPECT_EQ(f.gh.Search(Background(), Query{"x", "", "", 5, false}).error().Message(),
            "github: invalid token (token must have 'repo' scope; check: gh auth status)");
  // Without a reset header the message falls back to the bare status.
  f.fake->Queue(plain, {429, {}, "", {}});
  EXPECT_EQ(f.gh.Search(Background(), Query{"x", "", "", 5, false}).error().Message(),
            "github: rate limited (status 429)");

  http::Header h;
  // Ninety seconds after the fixture's clock, hence "1m30s".
  h.Set("X-RateLimit-Reset", "1700000090");
  f.fake->Queue(plain, {403, h, "", {}});
  auto rl = f.gh.Search(Background(), Query{"x", "", "", 5, false});
  // The expected time of day is computed in local time as well, so the test passes in any time
  // zone.
  auto at = lib::base::Time::Unix(1700000090).Local();
  EXPECT_EQ(rl.error().Message(),
            "github: rate limited (30 req/min on code search). Resets in 1m30s at " +
                lib::base::Sprintf("%02d:%02d:%02d", at.Hour(), at.Minute(), at.Second()));
}

TEST(GitHub, MatchedLine) {
  std::vector<ghMatchRange> none;
  EXPECT_EQ(extractMatchedLine("a\n  foo(bar)  \nb", {{{4}, "foo"}}), "foo(bar)");
  // With no newline before the offset, the line starts at the beginning of the fragment.
  EXPECT_EQ(extractMatchedLine("first\nsecond", {{{0}, "f"}}), "first");
  EXPECT_EQ(extractMatchedLine("  \n second \nthird", none), "second");
  // Offset 99 lies past the end and is ignored in favour of the first non-blank line.
  EXPECT_EQ(extractMatchedLine("x\ny", {{{99}, "z"}}), "x");
  EXPECT_EQ(extractMatchedLine(" \n ", none), "");
}

TEST(GitHub, Probe) {
  Fixture f;
  auto env = [] { return std::pair<std::string, std::string>{"tok", "env"}; };
  f.fake->Queue(kAPI + "/rate_limit", {200, {}, "", {}});
  EXPECT_EQ(ProbeGitHub(Background(), f.client, kAPI, env),
            (health::Verdict{"ok", "token via env"}));
  f.fake->Queue(kAPI + "/rate_limit", {401, {}, "", {}});
  EXPECT_EQ(
      ProbeGitHub(Background(), f.client, kAPI, env),
      (health::Verdict{"misconfigured", "token rejected (source: env; check: gh auth status)"}));
  f.fake->Queue(kAPI + "/rate_limit", {500, {}, "", {}});
  EXPECT_EQ(ProbeGitHub(Background(), f.client, kAPI, env),
            (health::Verdict{"unreachable", "returned status 500"}));
  // The source still names an origin, but an empty token alone decides the verdict, and no answer
  // is queued because no request is expected.
  auto none = [] { return std::pair<std::string, std::string>{"", "none"}; };
  EXPECT_EQ(ProbeGitHub(Background(), f.client, kAPI, none).status, "no_key");
}

// The registry's searcher speaks through the client the caller hands in,
// bounded by the GitHub time-out without changing that client.
TEST(GitHub, RegistryBuildUsesTheGivenClient) {
  Fixture f;
  settings::Config cfg = settings::Defaults();
  cfg.SetProvider("github_token", std::string("ghp_secret123"));
  auto built = NewFromConfig(cfg, "github", f.client);
  ASSERT_TRUE(built) << built.error().Message();
  // The registry builds with the default API address, so the answers are registered under
  // kGitHubAPI and not under the test address.
  f.fake->OnText(std::string(kGitHubAPI) + "/search/code?q=foo&per_page=1", Items(1));
  f.fake->OnText(std::string(kGitHubAPI) + "/graphql", R"({"data":{"nodes":[]}})");
  auto r = (*built)->Search(Background(), Query{"foo", "", "", 1, false});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->size(), 1u);
  // One search and one star lookup, both through the given client's transport.
  EXPECT_EQ(f.fake->Requests().size(), 2u);
  // NewGitHub sets its limit on a copy; a changed value here would put that limit on the streaming
  // searches that share the client.
  EXPECT_EQ(f.client->timeout, lib::base::Duration::zero());
}

}  // namespace
}  // namespace quarn::code
