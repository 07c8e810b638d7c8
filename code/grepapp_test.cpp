/*
 * Checks the grepapp backend without a network, by queueing canned replies on a fake client and
 * looking at both the requests sent and the hits or errors returned. Block writes one hit in the
 * service's text form and Stream wraps such blocks in an event stream, so most searches run the
 * full path from request body to parsed hit. The parsing helpers are also called directly where an
 * edge case is easier to state that way. Replies must be queued before the search that uses them,
 * and each test makes its own fixture, so no requests carry over.
 */
#include "code/grepapp.h"

#include <gtest/gtest.h>

#include "lib/http/fake_client.h"
#include "lib/json/json.h"

namespace quarn::code {
namespace {

namespace http = lib::http;
const std::string kEP(kGrepAppEndpoint);

// The base class is constructed before the members, so client is ready when grep is initialized
// with it.
struct Fixture : http::FakeClient {
  GrepApp grep{kEP, client};
  void reply(int status, std::string body) { Queue(kEP, status, std::move(body)); }
};

// The extra text follows the URL line, which is where the tests put snippet headers and code.
std::string Block(const std::string& repo, const std::string& extra = "") {
  return "Repository: " + repo + "\nPath: src/a.go\nURL: https://github.com/" + repo +
         "/blob/main/src/a.go\n" + extra;
}

// Lines end in "\r\n", so each search through this helper also depends on the reader dropping the
// "\r". With no blocks it is still a complete answer, one with an empty content list.
std::string Stream(std::initializer_list<std::string> blocks) {
  lib::json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Int(1).Key("result").BeginObject();
  w.Key("content").BeginArray();
  for (const auto& b : blocks)
    w.BeginObject().Key("type").String("text").Key("text").String(b).EndObject();
  w.EndArray().EndObject().EndObject();
  return "event: message\r\ndata: " + w.Take() + "\r\n\r\n";
}

TEST(GrepApp, RequestArguments) {
  Fixture f;
  f.reply(200, Stream({}));
  // The ".git" suffix and the alias "golang" are both rewritten on the way: the body holds
  // "owner/name" and "Go".
  Query q{"func", "golang", "owner/name.git", 5, true};
  ASSERT_TRUE(f.grep.Search(Background(), q));
  EXPECT_EQ(
      *f.fake->Requests().at(0).body,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"searchGitHub","arguments":{"query":"func","language":["Go"],"useRegexp":true,"repo":"owner/name"}}})");
  f.reply(200, Stream({}));
  // With no language, repository or regexp flag, the three optional keys must be absent, not empty
  // or false.
  ASSERT_TRUE(f.grep.Search(Background(), Query{"x", "", "", 5, false}));
  auto req = f.fake->Requests().at(1);
  EXPECT_EQ(
      *req.body,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"searchGitHub","arguments":{"query":"x"}}})");
  EXPECT_EQ(req.header.Get("Accept"), "application/json, text/event-stream");
  EXPECT_FALSE(req.header.Has("Authorization"));
}

TEST(GrepApp, LimitsFiltersAndLanguage) {
  Fixture f;
  // The first block has no repository and is skipped without using up the limit. The next two
  // match whatever their case and fill the limit of 2, so the loop ends before the last two
  // blocks.
  f.reply(200, Stream({"URL: https://x\nPath: p", Block("owner/name"), Block("OWNER/Name"),
                       Block("owner/name-fork"), Block("owner/name")}));
  auto r = f.grep.Search(Background(), Query{"t", "golang", "Owner/Name", 2, false});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].repo, "OWNER/Name");
  EXPECT_EQ((*r)[0].language, "golang");
  EXPECT_EQ((*r)[0].source, "grepapp");
  EXPECT_EQ((*r)[0].path, "src/a.go");

  f.reply(200, Stream({Block("a/b")}));
  auto zero = f.grep.Search(Background(), Query{"t", "", "", 0, false});
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
  EXPECT_EQ(f.fake->RequestCount(), 2u);  // the request is made even so

  // No reply is queued here: the repository check fails first, and the request count stays at 2.
  auto bad = f.grep.Search(Background(), Query{"t", "", "not a repo", 5, false});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(lib::base::Is(bad.error(), ErrInvalidRepo));
  EXPECT_EQ(f.fake->RequestCount(), 2u);
}

TEST(GrepApp, Snippets) {
  std::string header = "--- Snippet 1 (Line 42)\n\nimport x\nfunc Foo() {\n";
  auto [hit, r] = parseGrepBlock(Block("a/b", header), "foo");
  ASSERT_TRUE(hit);
  EXPECT_EQ(r.snippet, "func Foo() {");
  EXPECT_EQ(r.line, 44);
  auto miss = parseGrepBlock(Block("a/b", header), "zzz").second;
  EXPECT_EQ(miss.snippet, "import x");
  EXPECT_EQ(miss.line, 43);
  // A header without "(Line" gives start 0, and the empty term matches the first non-blank line.
  auto noLine = parseGrepBlock(Block("a/b", "--- Snippet 1\nfirst\n"), "").second;
  EXPECT_EQ(noLine.line, 0);
  EXPECT_EQ(noLine.snippet, "first");
  // The second header ends the snippet lines, so "foo here" is never searched and "alpha" is the
  // fallback. Labels are read through the whole block, so the later "Path:" line replaces the
  // first.
  auto two =
      parseGrepBlock(
          Block(
              "a/b",
              "--- Snippet 1 (Line 1)\nalpha\nPath: other.go\n--- Snippet 2 (Line 9)\nfoo here\n"),
          "foo")
          .second;
  EXPECT_EQ(two.snippet, "alpha");  // only the first snippet counts
  EXPECT_EQ(two.path, "other.go");
  EXPECT_FALSE(parseGrepBlock("Repository: a/b\nPath: p", "").first);
  EXPECT_EQ(parseSnippetLine("--- Snippet (Line x)"), 0);
  EXPECT_EQ(parseSnippetLine("--- Snippet (Line  7 )"), 7);
}

TEST(GrepApp, Languages) {
  using V = std::vector<std::string>;
  EXPECT_EQ(normalizeGrepLang(""), V{});
  EXPECT_EQ(normalizeGrepLang("C++"), V{"C++"});
  EXPECT_EQ(normalizeGrepLang("TS"), V{"TypeScript"});
  // Names outside the alias table only have a lower-case ASCII first letter raised, so "4d" stays
  // as it is.
  EXPECT_EQ(normalizeGrepLang("elixir"), V{"Elixir"});
  EXPECT_EQ(normalizeGrepLang("haskell-98"), V{"Haskell-98"});
  EXPECT_EQ(normalizeGrepLang("4d"), V{"4d"});
}

TEST(GrepApp, StreamOutcomes) {
  struct Case {
    std::string name, body, err;
    size_t hits;
  };
  // An empty err means the search must succeed with the given number of hits. The plain JSON body
  // has no "data" field and so gives zero hits, not an error. Lines that do not decode, or decode
  // to neither result nor error, are passed over until an answer comes.
  std::vector<Case> cases = {
      {"error first", "data: not json\ndata: {\"error\":{\"code\":1,\"message\":\"bad query\"}}\n",
       "grepapp error: bad query", 0},
      {"tool error", "data: {\"result\":{\"isError\":true,\"content\":[]}}\n",
       "grepapp search failed", 0},
      {"plain json", R"({"result":{"content":[{"type":"text","text":"Repository: a/b\nURL: u"}]}})",
       "", 0},
      {"ends early", "event: message\n: comment\n", "", 0},
      {"stops at first answer",
       Stream({Block("a/b")}) + "data: {\"error\":{\"code\":1,\"message\":\"later\"}}\n", "", 1},
      {"skips empty answers", "data: {}\ndata: null\n" + Stream({Block("a/b")}), "", 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.reply(200, c.body);
    auto r = f.grep.Search(Background(), Query{"t", "", "", 5, false});
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->size(), c.hits) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
    }
  }
  Fixture f;
  f.reply(503, "down");
  EXPECT_EQ(f.grep.Search(Background(), Query{"t", "", "", 5, false}).error().Message(),
            "grepapp returned status 503");
}

// A body that hands out a first answer and then fails: reading must stop at
// the answer and never reach the failure.
class StreamThenFail : public http::Body {
 public:
  explicit StreamThenFail(std::string first) : first_(std::move(first)) {}
  // Hands out at most n bytes per call. Once the text is used up, each further call is counted and
  // fails.
  lib::base::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ < first_.size()) {
      size_t k = std::min(n, first_.size() - pos_);
      std::copy_n(first_.data() + pos_, k, buf);
      pos_ += k;
      return k;
    }
    ++reads_after;
    return Fail(lib::base::NewError("connection reset"));
  }
  void Close() override { closed = true; }
  int reads_after = 0;
  bool closed = false;

 private:
  std::string first_;
  size_t pos_ = 0;
};

TEST(GrepApp, ReadsLineByLineAndStops) {
  auto ok = std::make_shared<StreamThenFail>(Stream({Block("a/b")}));
  auto texts = parseSSE(*ok);
  ASSERT_TRUE(texts) << texts.error().Message();
  EXPECT_EQ(texts->size(), 1u);
  // Zero shows that parseSSE returned on the complete data line without asking the body for more.
  EXPECT_EQ(ok->reads_after, 0);

  auto broken = std::make_shared<StreamThenFail>("event: message\n");
  auto err = parseSSE(*broken);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "grepapp stream error: connection reset");

  // With the 6 bytes of "data: " the line is 8,388,624 bytes, 16 over the bound, and it has no
  // newline.
  std::string huge = "data: " + std::string((8 << 20) + 10, 'x');
  auto big = http::StringBody(huge);
  auto tooLong = parseSSE(*big);
  ASSERT_FALSE(tooLong);
  // Only the prefix is compared, since the rest of the message comes from the line reader.
  EXPECT_EQ(tooLong.error().Message().rfind("grepapp stream error: ", 0), 0u);
}

TEST(GrepApp, RowThroughRegistry) {
  Fixture f;
  f.reply(200, Stream({Block("a/b")}));
  // Builds the backend by name and not through f.grep. The queued replies still apply, because the
  // row uses the same endpoint constant as kEP.
  auto s = NewFromConfig(settings::Defaults(), "grepapp", f.client);
  ASSERT_TRUE(s);
  auto r = (*s)->Search(Background(), Query{"t", "", "", 5, false});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->size(), 1u);
  // For the probe an empty body with status 200 is enough for "ok".
  f.reply(200, "");
  EXPECT_EQ(Lookup("grepapp")->probe(Background(), f.client, settings::Defaults()),
            (health::Verdict{"ok", ""}));
  f.reply(502, "");
  EXPECT_EQ(Lookup("grepapp")->probe(Background(), f.client, settings::Defaults()),
            (health::Verdict{"unreachable", "grepapp returned status 502"}));
}

}  // namespace
}  // namespace quarn::code
