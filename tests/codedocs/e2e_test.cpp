// The built executable's code command and its MCP code and docs tools
// against a Sourcegraph stand-in on 127.0.0.1 (configured through the
// environment), with a home of its own.
#include "lib/testkit/e2e.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/server.h"
#include "lib/testkit/spawn.h"

namespace {

namespace json = quarn::lib::json;
using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;
using quarn::lib::testkit::LoopbackServer;
using quarn::lib::testkit::Reply;

const char* kMatches =
    "event: matches\ndata: [{\"type\":\"content\",\"repository\":\"o/r\",\"path\":\"p.go\","
    "\"repoStars\":40,\"lineMatches\":[{\"line\":\"x := 1\",\"lineNumber\":12}]}]\n"
    "event: done\ndata: {}\n";

struct Fixture {
  // Both members exist before this body runs, so the server's address can be read here although
  // srv is declared after dir. An initialiser of dir would read it from a server not yet built.
  Fixture() { dir.extra = {"QUARN_SOURCEGRAPH_URL=" + srv.BaseUrl()}; }
  std::vector<std::string> Env() const { return dir.Env(); }
  BinaryResult Run(const std::vector<std::string>& args,
                   std::optional<std::string> in = std::nullopt) const {
    return dir.Run(args, {}, std::move(in));
  }
  // Sets the answer of the search path. ExitCodes calls this once per case and relies on the
  // latest call deciding what the server sends.
  void Stream(std::string body, int status = 200) {
    Reply r = Reply::Text(std::move(body), status);
    r.content_type = "text/event-stream";
    srv.Get("/.api/search/stream", r);
  }

  E2EEnv dir;
  LoopbackServer srv;
};

TEST(CodeE2E, SourcegraphOverLoopback) {
  Fixture f;
  f.Stream(kMatches);
  auto r = f.Run({"code", "parse", "-b", "sourcegraph", "--repo", "https://www.github.com/o/r.git/",
                  "--tag", "found"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "---\nquery: parse\nrepo: o/r\nbackend: sourcegraph\nresult_count: 1\n---\n" +
                       std::string("o/r  p.go  (line 12)  \u2605 40\n  x := 1\n  ") +
                       f.srv.BaseUrl() + "/o/r/-/blob/p.go#L12\n\n");
  auto req = f.srv.RequestsTo("/.api/search/stream");
  ASSERT_EQ(req.size(), 1u);
  // The recorded query is still encoded, so the slash is looked for as %2F.
  EXPECT_NE(req[0].query.find("o%2Fr"), std::string::npos) << req[0].query;
  // A second process reads the bookmark that the first stored through --tag, which works because
  // both runs share the fixture's home.
  auto shown = f.Run({"tag", "show", "found", "--json"});
  EXPECT_NE(shown.out.find("\"title\":\"o/r p.go:12\""), std::string::npos) << shown.out;

  // JSON: the hit list on standard output, nothing on standard error.
  r = f.Run({"code", "parse", "-b", "sourcegraph", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto hits = json::Parse(r.out);
  ASSERT_TRUE(hits) << r.out;
  ASSERT_EQ(hits->Items().size(), 1u);
  EXPECT_EQ(r.err, "");
}

TEST(CodeE2E, ExitCodes) {
  Fixture f;
  struct Case {
    std::string body;
    int status;
    std::vector<std::string> args;
    int code;
    std::string err;  // prefix
  };
  // Code 3 stands for not found, 4 for a failed search, 2 for bad input and 5 for a missing key or
  // token. The first case comes with HTTP status 200, so the alert inside the stream has to decide
  // the outcome. The last four expect errors about options or credentials, not about the reply.
  const Case cases[] = {
      {"event: alert\ndata: {\"title\":\"No repositories found\"}\n",
       200,
       {"code", "x", "-b", "sourcegraph", "--repo", "o/gone"},
       3,
       "Error: code search failed: repository not found: o/gone"},
      {"boom", 500, {"code", "x", "-b", "sourcegraph"}, 4, "Error: code search failed: "},
      {"", 200, {"code", "x", "--repo", "justone"}, 2, "Error: --repo: "},
      {"", 200, {"code", "x", "-b", "github"}, 5, "Error: github code search: no token"},
      {"", 200, {"docs", "x"}, 5, "Error: context7: API key not set"},
      {"",
       200,
       {"docs", "x", "--resolve", "--tag", "t"},
       2,
       "Error: --tag cannot be combined with --resolve"},
  };
  for (const auto& c : cases) {
    f.Stream(c.body, c.status);
    auto r = f.Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
}

// Starts quarn, waits until the server holds its request, interrupts it and
// returns the exit code (-2 when the interrupt did not end the run).
int InterruptedRun(const Fixture& f, const std::vector<std::string>& args) {
  // The full name picks the testkit helper of the same name; this wrapper only fills in the
  // executable, the fixture's environment and its server.
  return quarn::lib::testkit::InterruptedRun(quarn::lib::testkit::QuarnBinary(), args,
                                             {.env = f.Env()}, f.srv);
}

TEST(CodeE2E, InterruptEndsTheSearch) {
  Fixture f;
  // The stalled reply keeps the search waiting, so the interrupt meets a running request. Stream()
  // cannot be used for this, as it builds its own reply without a stall.
  Reply held = Reply::Text(kMatches).StallAfter(10);
  held.content_type = "text/event-stream";
  f.srv.Get("/.api/search/stream", held);
  EXPECT_EQ(InterruptedRun(f, {"code", "x", "-b", "sourcegraph"}), 6);
  // Released only after the run has ended: earlier, the search could finish by itself and the exit
  // code would not come from the interrupt.
  f.srv.Release();
}

// One MCP session on standard input: the tools are listed with their
// schemas, and calls come back as results or as tool errors with a kind.
TEST(MCPE2E, CodeAndDocsTools) {
  Fixture f;
  f.Stream(kMatches);
  // The input stays open until every answer came: its end cancels the
  // calls still running.
  quarn::lib::testkit::MCPSession s(quarn::lib::testkit::QuarnBinary(), f.Env(), f.dir.Path());
  ASSERT_TRUE(s.Started());
  // Six messages but five answers: the initialized notification has no id and gets none. Ids 4 and
  // 5 are calls meant to fail, one for a library with the local backend, one for a repo without an
  // owner/name pair.
  const std::vector<std::string> requests = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"code","arguments":{"query":"parse","backend":"sourcegraph","repo":"o/r"}}})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"docs","arguments":{"query":"x","library":"/a/b","backend":"local"}}})",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"code","arguments":{"query":"x","repo":"owner"}}})",
  };
  for (const auto& line : requests) ASSERT_TRUE(s.Send(line));
  // Keyed by id, so the checks below do not depend on the order in which the answers arrive.
  std::map<int64_t, std::string> replies;
  for (int k = 0; k < 5; k++) {
    std::string line = s.ReadLineWith(R"("id":)", std::chrono::seconds(30));
    ASSERT_NE(line, "") << "answers so far: " << replies.size();
    auto v = json::Parse(line);
    ASSERT_TRUE(v) << line;
    if (auto id = v->GetInt64("id")) replies[*id] = line;
  }
  // Indexing the map with an absent id yields an empty string, so an answer that never came fails
  // these searches.
  EXPECT_NE(replies[2].find("code search backend: grepapp, sourcegraph, or github (default: the "
                            "configured backend)"),
            std::string::npos);
  EXPECT_NE(replies[2].find("interpret query as a regular expression (grepapp, sourcegraph only)"),
            std::string::npos);
  EXPECT_NE(replies[2].find("docs backend (default: the configured backend); context7 is the "
                            "only implemented backend"),
            std::string::npos);
  EXPECT_NE(replies[2].find("Search library documentation using Context7. Supports resolving a "
                            "library name to a Context7 library ID"),
            std::string::npos);
  // The hits come twice in one answer: as JSON text inside a string, where the quotes are escaped,
  // and as structuredContent, where they are not.
  EXPECT_NE(replies[3].find("\\\"path\\\":\\\"p.go\\\""), std::string::npos) << replies[3];
  EXPECT_NE(replies[3].find("\"structuredContent\":{\"results\":[{"), std::string::npos)
      << replies[3];
  EXPECT_NE(
      replies[4].find("[validation] library requires the context7 backend (got \\\"local\\\")"),
      std::string::npos)
      << replies[4];
  EXPECT_NE(replies[5].find("[validation] repo: repository must be owner/name"), std::string::npos)
      << replies[5];
}

}  // namespace
