/*
 * Drives the Sourcegraph search over a fake HTTP client, with no network. Fixture joins the client
 * and a searcher, and its stream method queues a canned event stream under the exact URL the
 * search should ask for, so an answer is tied to the query text, its escaping and the display
 * count. Tests that need a failing transport or a body that breaks midway install a handler
 * instead, which answers whatever the URL is. Content builds the match events that most of the
 * streams carry.
 */
#include "code/sourcegraph.h"

#include <gtest/gtest.h>

#include "lib/http/fake_client.h"

namespace quarn::code {
namespace {

namespace http = lib::http;
const std::string kBase = "https://sg.test";

struct Fixture : http::FakeClient {
  // client is inherited from http::FakeClient; a base is constructed before the members, so it is
  // ready when sg takes it.
  Sourcegraph sg{kBase, client, {}};
  void stream(const Query& q, const std::string& body) {
    // The expected URL must be built before the search runs. For term "foo", no repository and
    // limit 2, the request ends in q=foo+archived%3Ano+fork%3Ano&display=2.
    std::string text = Sourcegraph::buildQuery(q.term, q.lang, NormalizeRepo(q.repo).value_or(""));
    if (q.regexp) text += " patterntype:regexp";
    fake->Queue(kBase + "/.api/search/stream?q=" + lib::url::QueryEscape(text) +
                    "&display=" + std::to_string(q.limit),
                {200, {}, body, {}});
  }
};

// The second line match, number 99, is a decoy: a content match yields one hit, taken from its
// first line match.
std::string Content(const std::string& repo, int line) {
  return R"({"type":"content","repository":")" + repo +
         R"(","path":"a/b.go","language":"Go","repoStars":7,"lineMatches":[{"line":"  x := 1","lineNumber":)" +
         std::to_string(line) + "},{\"line\":\"second\",\"lineNumber\":99}]}";
}

TEST(Sourcegraph, QueryText) {
  EXPECT_EQ(Sourcegraph::buildQuery("foo", "", ""), "foo archived:no fork:no");
  // Naming a repository turns both filters to yes, so an archived or forked one is still searched.
  // The dots are escaped, the slash is not.
  EXPECT_EQ(Sourcegraph::buildQuery("foo", "go", "my.org/x.y") + " patterntype:regexp",
            R"(foo lang:go repo:(^|/)my\.org/x\.y$ archived:yes fork:yes patterntype:regexp)");
  // A filter already in the term is left as typed; only the missing archived:no is added.
  EXPECT_EQ(Sourcegraph::buildQuery("foo fork:yes", "", ""), "foo fork:yes archived:no");
}

TEST(Sourcegraph, StreamReading) {
  Fixture f;
  Query q{"foo", "", "", 2, false};
  // Of this stream only r1, r2 and r3 count: the path match and the content match without lines
  // are passed over. Three matches exceed the limit of 2, so the result is cut to two, and the
  // last line, which is not JSON, must not cause an error.
  f.stream(
      q,
      "data: [" + Content("r0", 1) + "]\n: keepalive\nevent: matches\n\ndata: [" +
          Content("r1", 5) + "," +
          R"({"type":"path","repository":"p"},{"type":"content","repository":"z","lineMatches":[]},)" +
          Content("r2", 6) + "," + Content("r3", 7) + "]\ndata: not json at all\n");
  auto r = f.sg.Search(Background(), q);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].repo, "r1");  // the data line before any event name is ignored
  EXPECT_EQ((*r)[0].snippet, "  x := 1");
  EXPECT_EQ((*r)[0].line, 5);
  EXPECT_EQ((*r)[0].stars, 7);
  EXPECT_EQ((*r)[0].url, "https://sg.test/r1/-/blob/a/b.go#L5");
  EXPECT_EQ((*r)[0].source, "sourcegraph");
  EXPECT_EQ(f.fake->Requests().at(0).header.Get("Accept"), "text/event-stream");

  // Matches add up across events, and a stream that ends with exactly the limit reached is a full
  // success.
  Query exact{"foo", "", "", 2, false};
  f.stream(exact, "event: matches\ndata: [" + Content("a", 1) + "]\nevent: matches\ndata: [" +
                      Content("b", 2) + "]\n");
  EXPECT_EQ(f.sg.Search(Background(), exact)->size(), 2u);
}

TEST(Sourcegraph, Alerts) {
  Fixture f;
  // The alert becomes ErrRepoNotFound only when the query names a repository and nothing has
  // matched. The two streams below each drop one of these conditions and must succeed.
  Query pinned{"foo", "", "o/r", 5, false};
  f.stream(pinned, "event: alert\ndata: {\"title\":\"No repositories found\"}\n");
  auto nf = f.sg.Search(Background(), pinned);
  ASSERT_FALSE(nf);
  EXPECT_TRUE(lib::base::Is(nf.error(), ErrRepoNotFound));
  EXPECT_EQ(nf.error().Message(), "repository not found: o/r is not on https://sg.test");

  f.stream(pinned, "event: matches\ndata: [" + Content("o/r", 1) +
                       "]\nevent: alert\ndata: {\"title\":\"No repositories found\"}\n");
  EXPECT_EQ(f.sg.Search(Background(), pinned)->size(), 1u);
  Query free{"foo", "", "", 5, false};
  f.stream(free, "event: alert\ndata: {\"title\":\"No repositories found\"}\n");
  EXPECT_TRUE(f.sg.Search(Background(), free)->empty());
}

// Hands out its text over as many reads as the buffer needs, then fails each later read. Ten bytes
// read through a four-byte buffer arrive as 4, 4 and 2, and the fourth call fails.
class BreakingBody : public http::Body {
 public:
  explicit BreakingBody(std::string first) : first_(std::move(first)) {}
  lib::base::Result<size_t> Read(char* buf, size_t n) override {
    if (done_) return Fail(lib::base::NewError("connection reset"));
    size_t k = std::min(n, first_.size());
    std::copy_n(first_.data(), k, buf);
    first_.erase(0, k);
    // Set by the read that delivers the last bytes, so the next call reports the failure instead
    // of a read of zero bytes.
    if (first_.empty()) done_ = true;
    return k;
  }
  void Close() override {}

 private:
  std::string first_;
  bool done_ = false;
};

TEST(Sourcegraph, BrokenStreamKeepsPartialResults) {
  Fixture f;
  f.fake->SetHandler([](const http::Request& req) -> lib::base::Result<http::Response> {
    auto resp = http::FakeTransport::MakeResponse(req, {});
    resp.body = std::make_shared<BreakingBody>("event: matches\ndata: [" + Content("a", 1) + "]\n");
    return resp;
  });
  // The limit of 5 keeps the search reading after its single match, which is how it runs into the
  // failure.
  auto r = f.sg.Search(Background(), Query{"foo", "", "", 5, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sourcegraph stream error: connection reset");
  EXPECT_EQ(PartialResults(r.error()).size(), 1u);
}

TEST(Sourcegraph, RowHeadersAndRedaction) {
  Fixture f;
  Config cfg = settings::Defaults();
  cfg.SetProvider("sourcegraph_url", kBase);
  cfg.http_headers = {{kBase, {{"Authorization", "token sg-secret-1"}}}};
  // The transport's error repeats the header value, so the search must hide it in text it did not
  // write itself.
  f.fake->SetHandler([](const http::Request&) -> lib::base::Result<http::Response> {
    return Fail(lib::base::NewError("proxy echoed token sg-secret-1"));
  });
  auto s = NewFromConfig(cfg, "sourcegraph", f.client);
  ASSERT_TRUE(s) << s.error().Message();
  auto r = (*s)->Search(Background(), Query{"foo", "", "", 5, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().find("sg-secret-1"), std::string::npos);
  EXPECT_NE(r.error().Message().find("[redacted]"), std::string::npos);

  Config bad = cfg;
  // A row key that is not an origin makes construction fail, before a request is sent.
  bad.http_headers = {{"nonsense", {{"X", "y"}}}};
  auto b = NewFromConfig(bad, "sourcegraph", f.client);
  ASSERT_FALSE(b);
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  EXPECT_EQ(b.error().Message().rfind("http_headers: ", 0), 0u);
  // The probe reports the same failure as a status, with the constructor's message unchanged as
  // its detail.
  auto v = Lookup("sourcegraph")->probe(Background(), f.client, bad);
  EXPECT_EQ(v.status, "misconfigured");
  EXPECT_EQ(v.detail, b.error().Message());
}

}  // namespace
}  // namespace quarn::code
