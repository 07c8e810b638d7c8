// quarn code and quarn docs run in-process on the command tree, with the
// grepapp, Sourcegraph and documentation clients replaced by a fake
// transport: layouts, diagnostics, modes and exit codes.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/exit.h"
#include "cmd/root.h"
#include "code/grepapp.h"
#include "docs/context7.h"
#include "lib/http/fake_client.h"
#include "lib/json/json.h"
#include "lib/testkit/capture.h"
#include "lib/testkit/env.h"

namespace quarn::cmd {
namespace {

namespace http = lib::http;
// Configured as the sourcegraph address in SetUp, and therefore the start of the result links the
// tests expect.
const std::string kSG = "https://sg.test";
const std::string kC7 = std::string(docs::kContext7Base);

// Builds a grepapp reply: a JSON-RPC result with one text entry per repository, wrapped in a
// single server-sent event. An empty list gives an empty content array, which stands for a search
// without hits. The entries carry no code, so the plain layout shows no code line and the minimal
// one an empty last column.
std::string GrepStream(const std::vector<std::string>& repos) {
  lib::json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Int(1).Key("result").BeginObject();
  w.Key("content").BeginArray();
  for (const auto& r : repos)
    w.BeginObject()
        .Key("type")
        .String("text")
        .Key("text")
        .String("Repository: " + r + "\nPath: src/a.go\nURL: https://github.com/" + r +
                "/blob/main/src/a.go\n")
        .EndObject();
  w.EndArray().EndObject().EndObject();
  // The blank line ends the event, as the event stream format requires.
  return "event: message\r\ndata: " + w.Take() + "\r\n\r\n";
}

// The fake transport is given whole addresses, so the order of the parameters, the escaping and
// the token count must agree with what the client sends.
std::string DocsURL(const std::string& lib, const std::string& query, int tokens) {
  return kC7 + "/api/v2/context?libraryId=" + lib::url::QueryEscape(lib) +
         "&query=" + lib::url::QueryEscape(query) + "&type=json&tokens=" + std::to_string(tokens);
}

// Two code snippets and one info snippet make the three results counted in the tests. The first
// code has two lines, which shows how each layout treats a line break: plain prints both, minimal
// keeps only "one". The \n is a JSON escape, since the literal is raw.
const char* kDocsBody =
    R"({"codeSnippets":[{"codeTitle":"A","codeId":"https://d.test/a","codeList":[{"code":"one\ntwo"}]},{"codeTitle":"B","codeId":"https://d.test/b","codeList":[{"code":"b"}]}],"infoSnippets":[{"pageId":"https://d.test/c","breadcrumb":"Guide > C","content":"three"}]})";

// What one run left behind; err holds the warnings first and then the command's standard error,
// whatever order they were written in.
struct Outcome {
  int code;
  std::string out, err;
};

// Each Exec builds a fresh command tree from startup_, while the home, the fake transport and the
// captured warnings last for the whole test. A change to startup_ between two runs therefore
// affects the later one, and a bookmark saved by one run can be read by the next.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startup_.env = home_.Env();
    // The configuration is replaced by the returned one, and the provider values below are then
    // set on that result.
    startup_.config = startup_.config.WithEnvironment(home_.Env());
    // Both clients share one fake, so replies for code search and for documentation are registered
    // in the same place.
    startup_.deps.code = net_.client;
    startup_.deps.docs = net_.client;
    startup_.deps.warn = warned_.Sink();
    startup_.config.SetProvider("sourcegraph_url", kSG);
    startup_.config.SetProvider("context7_api_key", "c7key");
  }
  Outcome Exec(std::vector<std::string> args) {
    auto root = NewRootCommand(startup_);
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    // The warnings pile up over all runs of a test. Remembering the length here lets the result
    // take only what this run added; without it a second run would report the first one's warnings
    // again.
    const size_t before = warned_.Text().size();
    Error e = root->ExecuteContext(Background(), args);
    // The error becomes an exit code the tests can compare. The context passed is a plain
    // background one, so no case here covers an interrupted command.
    return {ExitCode(e, Background()), out.str(), warned_.Text().substr(before) + err.str()};
  }
  // Queues a single reply, so a test calls this before each grepapp search it runs.
  void Grep(const std::vector<std::string>& repos) {
    net_.fake->Queue(std::string(code::kGrepAppEndpoint), {200, {}, GrepStream(repos), {}});
  }
  // Answers each request with the same body and status, whatever its address. The lambda copies
  // both values because it is called after this method has returned.
  void SG(std::string body, int status = 200) {
    net_.fake->SetHandler([body, status](const http::Request& req) {
      return Result<http::Response>(http::FakeTransport::MakeResponse(req, {status, {}, body, {}}));
    });
  }

  lib::testkit::HomeRecord home_;
  http::FakeClient net_;
  Startup startup_ = BuiltinStartup();
  lib::testkit::TextCapture warned_;  // what the commands warned
};

TEST_F(CommandTest, CodeDiagnosticsPlainAndJSON) {
  // A qualifier word on grepapp: still searched, one warning naming it.
  Grep({"o/r"});
  // The second word really is dropped: the header below shows the query as "repo:foo/bar parse".
  // The docs command, by contrast, joins all its words.
  auto r = Exec({"code", "repo:foo/bar parse", "ignored", "-b", "grepapp"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "warn: grepapp searched \"repo:foo/bar\" as literal code, not as a filter: use "
            "--repo/--lang, or a backend that reads qualifiers (-b sourcegraph, -b github)\n");
  EXPECT_EQ(r.out,
            "---\nquery: repo:foo/bar parse\nbackend: grepapp\nresult_count: 1\n---\n"
            "o/r  src/a.go\n  https://github.com/o/r/blob/main/src/a.go\n\n");

  // Both diagnostics in one run, as JSON on standard error; hits on stdout.
  Grep({});
  // The repository is given as a full address with .git and a closing slash, and the second
  // warning names it as o/missing, so both forms have to be reduced to owner/name.
  r = Exec({"code", "lang:go x", "--repo", "https://github.com/o/missing.git/", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // No hits is still a success, and standard output stays a valid JSON array because the warnings
  // go to standard error.
  EXPECT_EQ(r.out, "[]\n");
  // One JSON object a line, the qualifier warning before the one about the repository.
  EXPECT_EQ(r.err,
            "{\"warning\":{\"backend\":\"grepapp\",\"code\":\"literal_qualifier\",\"message\":"
            "\"grepapp searched \\\"lang:go\\\" as literal code, not as a filter: use "
            "--repo/--lang, or a backend that reads qualifiers (-b sourcegraph, -b github)\"}}\n"
            "{\"warning\":{\"backend\":\"grepapp\",\"code\":\"repo_may_be_unindexed\","
            "\"message\":\"no results in o/missing: grepapp indexes a subset of public "
            "repositories and may not have it (try -b sourcegraph or -b github)\"}}\n");

  // With hits in the pinned repository there is no diagnostic.
  Grep({"o/r"});
  // The query holds no qualifier and the search has a hit, so neither warning has a cause.
  r = Exec({"code", "x", "--repo", "o/r", "--minimal"});
  EXPECT_EQ(r.err, "");
  // Address, repository and code line, split by tabs; the last tab remains although the code is
  // empty.
  EXPECT_EQ(r.out, "https://github.com/o/r/blob/main/src/a.go\to/r\t\n");
}

TEST_F(CommandTest, CodeHeadingsAndTags) {
  // One hit whose code line starts with two blanks. The layout adds four-column indentation by
  // putting two more in front, and the line number 12 has to appear both in the heading and in the
  // link's #L12.
  SG("event: matches\ndata: "
     "[{\"type\":\"content\",\"repository\":\"o/r\",\"path\":\"p.go\",\"repoStars\":40,"
     "\"lineMatches\":[{\"line\":\"  x := 1\",\"lineNumber\":12}]}]\n");
  // --tag also saves the hit as a bookmark under "t", which the second run reads back.
  auto r = Exec({"code", "repo:o/r x", "-b", "sourcegraph", "--lang", "go", "--tag", "t"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // sourcegraph reads qualifiers
  EXPECT_EQ(
      r.out,
      "---\nquery: repo:o/r x\nlang: go\nbackend: sourcegraph\nresult_count: 1\n---\n"
      "o/r  p.go  (line 12)  \u2605 40\n    x := 1\n  https://sg.test/o/r/-/blob/p.go#L12\n\n");
  r = Exec({"tag", "show", "t", "--json"});
  // The bookmark's title is made of the repository, the path and the line.
  EXPECT_NE(r.out.find("\"title\":\"o/r p.go:12\""), std::string::npos) << r.out;
}

TEST_F(CommandTest, CodeFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string sg_body;
    int status;
    int code;
    std::string err;
  };
  // The two sourcegraph rows tell a missing thing from a failing service: an alert inside a 200
  // reply means the repository is not there and gives 3, while status 500 gives 4. A missing
  // github token is 5, and a bad word or value on the command line is 2.
  const Case cases[] = {
      {{"code"}, "", 200, 2, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"code", "x", "--repo", "single"},
       "",
       200,
       2,
       "Error: --repo: repository must be owner/name"},
      {{"code", "x", "-b", "nope"},
       "",
       200,
       2,
       "Error: unknown code backend \"nope\" (available: grepapp, sourcegraph, github)\n"},
      {{"code", "x", "-b", "github"}, "", 200, 5, "Error: github code search: no token"},
      {{"code", "x", "-b", "sourcegraph", "--repo", "o/r"},
       "event: alert\ndata: {\"title\":\"No repositories found\"}\n",
       200,
       3,
       "Error: code search failed: repository not found: o/r is not on https://sg.test (try -b "
       "grepapp or -b github)\n"},
      {{"code", "x", "-b", "sourcegraph"}, "", 500, 4, "Error: code search failed: "},
      {{"code", "x", "--tag", " bad"}, "", 200, 2, "Error: "},
  };
  for (const auto& c : cases) {
    // Installs the row's reply before the run, also for rows whose error has nothing to do with
    // it.
    SG(c.sg_body, c.status);
    auto r = Exec(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
    // Compares only as many characters as the row gives, so a row may stop before details it does
    // not fix. An error shorter than expected still fails.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
}

TEST_F(CommandTest, CodeRegexOnGitHub) {
  // Without a token this backend ends with 5, as in CodeFailures. Setting one makes sure the 2
  // below comes from --regex.
  startup_.config.SetProvider("github_token", "ghp-test");
  auto r = Exec({"code", "a.*", "-b", "github", "--regex"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "Error: backend \"github\" does not support --regex (try -b grepapp or -b "
            "sourcegraph)\n");
}

TEST_F(CommandTest, DocsModes) {
  // Without --library the command makes two requests: this search, whose first hit names the
  // library, and then the fetch of that library's documentation below.
  net_.fake->OnText(kC7 + "/api/v1/search?query=state+management+hooks",
                    R"({"results":[{"id":"/facebook/react","title":"React"}]})",
                    "application/json");
  net_.fake->OnText(DocsURL("/facebook/react", "state management hooks", 4000), kDocsBody,
                    "application/json");
  // All arguments form the query; the plain header names the first hit's library.
  auto r = Exec({"docs", "state", "management", "hooks"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only a snippet's first line is indented: "two" starts at the left edge. The count of 3
  // includes the info snippet, whose heading is its breadcrumb.
  EXPECT_EQ(r.out,
            "---\nquery: state management hooks\nbackend: context7\nlibrary: /facebook/react\n"
            "result_count: 3\n---\n"
            "[A]\n  one\ntwo\n  source: https://d.test/a\n\n"
            "[B]\n  b\n  source: https://d.test/b\n\n"
            "[Guide > C]\n  three\n  source: https://d.test/c\n\n");

  // --library keeps every snippet unless --limit is given on the command line.
  net_.fake->OnText(DocsURL("/some/id", "q", 4000), kDocsBody, "application/json");
  r = Exec({"docs", "q", "--library", "/some/id", "--minimal"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Each line has the source, the library and the first line of the text, so "two" is missing
  // here.
  EXPECT_EQ(r.out,
            "https://d.test/a\t/some/id\tone\nhttps://d.test/b\t/some/id\tb\n"
            "https://d.test/c\t/some/id\tthree\n");
  startup_.limit = 1;  // the configured limit does not cut library mode
  r = Exec({"docs", "q", "--library", "/some/id", "--json"});
  auto parsed = lib::json::Parse(r.out);
  ASSERT_TRUE(parsed) << r.out;
  // All three snippets are there although startup_.limit is 1.
  EXPECT_EQ(parsed->Items().size(), 3u);
  r = Exec({"docs", "q", "--library", "/some/id", "-l", "2"});
  // The limit from the command line does count in library mode: three snippets become two.
  EXPECT_NE(r.out.find("library: /some/id\nresult_count: 2\n"), std::string::npos) << r.out;

  // --resolve through the first library backend; --minimal changes nothing.
  net_.fake->OnText(
      kC7 + "/api/v1/search?query=react",
      R"({"results":[{"id":"/facebook/react","title":"React","totalSnippets":120,"trustScore":9.25}]})",
      "application/json");
  r = Exec({"docs", "react", "--resolve", "-b", "local"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The trust score is printed with one decimal. 9.25 is exact in binary and lies halfway, so
  // rounding to even gives 9.2 and not 9.3.
  EXPECT_EQ(r.out, "/facebook/react  React  (snippets: 120, trust: 9.2)\n");
  EXPECT_EQ(Exec({"docs", "react", "--resolve", "--minimal"}).out, r.out);
}

TEST_F(CommandTest, DocsFailures) {
  // The same service fails in two ways: a 404 for a library is reported as not found with 3, a 500
  // on the search as a service error with 4.
  net_.fake->On(DocsURL("/no/such", "q", 4000), {404, {}, R"({"error":"library_not_found"})", {}});
  net_.fake->On(kC7 + "/api/v1/search?query=down", {500, {}, "", {}});
  struct Case {
    std::vector<std::string> args;
    // Whether the API key is configured for the row; the rows without it expect 5 in each of the
    // three modes.
    bool key;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"docs", "q", "--resolve", "--tag", "t"},
       true,
       2,
       "Error: --tag cannot be combined with --resolve: library matches have no URL to "
       "bookmark\n"},
      {{"docs", "q", "-b", "local", "--library", "/a/b"},
       true,
       2,
       "Error: --library requires the context7 backend (got \"local\")\n"},
      {{"docs", "q", "-b", "local"},
       true,
       5,
       "Error: docs backend \"local\" not yet implemented (use context7)\n"},
      {{"docs", "q", "-b", "nope"},
       true,
       2,
       "Error: unknown docs backend \"nope\" (available: context7)\n"},
      {{"docs", "q", "--library", "/no/such"},
       true,
       3,
       "Error: docs fetch failed: context7: library \"/no/such\" not found"},
      {{"docs", "down", "--resolve"}, true, 4, "Error: resolve failed: "},
      {{"docs", "q"}, false, 5, "Error: context7: API key not set"},
      {{"docs", "q", "--resolve"}, false, 5, "Error: context7: API key not set"},
      {{"docs", "q", "--library", "/a/b"}, false, 5, "Error: context7: API key not set"},
  };
  for (const auto& c : cases) {
    // Starts again from the built-in state, because SetUp has already stored a key and an earlier
    // row may have too. The clients and the warning sink are lost with it and must be attached
    // again before the run.
    startup_ = BuiltinStartup();
    startup_.deps.code = net_.client;
    startup_.deps.docs = net_.client;
    startup_.deps.warn = warned_.Sink();
    if (c.key) startup_.config.SetProvider("context7_api_key", "c7key");
    auto r = Exec(c.args);
    // The label uses args[1], so each row needs at least two words.
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
}

}  // namespace
}  // namespace quarn::cmd
