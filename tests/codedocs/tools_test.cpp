// The MCP code and docs tools against scripted backends: the grepapp and
// Sourcegraph clients and the documentation client are replaced by a fake
// transport, so nothing leaves the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "code/grepapp.h"
#include "docs/context7.h"
#include "lib/http/fake_client.h"
#include "lib/json/json.h"
#include "lib/mcp/schema.h"
#include "lib/testkit/env.h"
#include "mcp/server.h"
#include "settings/config.h"

namespace quarn::mcp {
namespace {

namespace http = lib::http;
// Configured as the Sourcegraph address in Srv(). It needs no real host because the requests go to
// the fake transport, and it reappears in the not-found message.
const std::string kSG = "https://sg.test";
const std::string kC7 = std::string(docs::kContext7Base);

// grepapp's answer: one MCP tool result whose text blocks are the hits.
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
  // The blank line ends the event. With no repositories the content array is empty, which is how
  // the tests script an answer without hits.
  return "event: message\r\ndata: " + w.Take() + "\r\n\r\n";
}

// Holds what one server needs. The server is declared last and so destroyed first, while the home
// and the fake client that it was given still exist.
class ToolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The pointer stays null until Srv() or the test itself has built a server.
    if (srv_) srv_->Close();
  }
  // Builds a server on the fake client and keeps it in srv_. A further call replaces the server,
  // so a reference from an earlier call must not be used afterwards.
  Server& Srv(bool with_key = true) {
    auto cfg = settings::Defaults().WithEnvironment(home_.Env());
    // A small limit that the tests can recognise: it shows up as display=4 in a request whose
    // input sets no limit, and it leaves the three documentation hits of kDocsBody uncut.
    cfg.limit = 4;
    cfg.SetProvider("sourcegraph_url", kSG);
    if (with_key) cfg.SetProvider("context7_api_key", "c7key");
    ServerHooks hooks;
    // Code and docs share one fake client, so a single request count covers both tools.
    hooks.deps.code = net_.client;
    hooks.deps.docs = net_.client;
    auto s = NewServer(std::make_shared<settings::Config>(cfg), "dev", std::move(hooks));
    EXPECT_TRUE(s) << s.error().Message();
    srv_ = std::move(*s);
    return *srv_;
  }
  // Gives a failed result as the text the tool reports, with the error's kind in brackets first. A
  // success becomes "<ok>", which matches none of the expected texts and so fails the comparison.
  template <class T>
  static std::string Err(const Result<T>& r) {
    return r ? "<ok>" : toolErrorText(r.error());
  }
  // Reads the bookmarks from the current server's index. A read error is recorded as a test
  // failure and gives an empty list, so the caller's own count check still runs.
  std::vector<cache::TaggedPage> Tagged(const std::string& tag) {
    auto t = srv_->tagIndex().Tagged(tag);
    EXPECT_TRUE(t) << t.error().Message();
    return t ? *t : std::vector<cache::TaggedPage>{};
  }

  lib::testkit::HomeRecord home_;
  http::FakeClient net_;
  std::unique_ptr<Server> srv_;
};

// Sets the query alone. With no backend named, the tests below get grepapp, and with no limit the
// configured one applies.
CodeInput Code(std::string query) {
  CodeInput in;
  in.query = std::move(query);
  return in;
}

TEST_F(ToolTest, CodeInputAndBackendErrors) {
  auto& s = Srv();
  struct Case {
    CodeInput in;
    std::string want;
  };
  // Starts from a valid query and lets each case change just the fields under test, so the
  // expected error can come from nothing else.
  auto with = [](auto setup) {
    CodeInput i = Code("q");
    setup(i);
    return i;
  };
  const Case cases[] = {
      {Code(""), "[validation] query is required"},
      {with([](CodeInput& i) { i.tag = " t"; }), "[validation] tag name"},
      {with([](CodeInput& i) { i.repo = "owner"; }),
       "[validation] repo: repository must be owner/name"},
      {with([](CodeInput& i) { i.backend = "nope"; }),
       "[validation] unknown code backend \"nope\" (available: grepapp, sourcegraph, github)"},
      {with([](CodeInput& i) {
         // Two things are wrong in this case, the missing token and the regexp option, so it fixes
         // the order of the two checks.
         i.backend = "github";
         i.options.Set(ops::kCode.regexp, true);
       }),
       "[precondition] "},  // no token: the setup text comes before the regexp check
  };
  for (const auto& c : cases) {
    auto r = s.handleCode(Background(), c.in);
    // rfind with position 0 can match only at the start, which makes this a prefix test. A want of
    // "[precondition] " therefore checks the kind and leaves the wording open.
    EXPECT_EQ(Err(r).rfind(c.want, 0), 0u) << Err(r);
  }
  // Each of these errors has to be found before a request is sent.
  EXPECT_EQ(net_.fake->RequestCount(), 0u);
}

TEST_F(ToolTest, CodeRegexpAndMissingRepositoryErrorsNameAlternatives) {
  auto cfg = settings::Defaults().WithEnvironment(home_.Env());
  // With a token set, the call gets past the setup error of the test above and reaches the regexp
  // check. Srv() sets no such token, hence the server built by hand.
  cfg.SetProvider("github_token", "ghp-test");
  auto built = NewServer(std::make_shared<settings::Config>(cfg), "dev");
  ASSERT_TRUE(built);
  srv_ = std::move(*built);
  CodeInput in = Code("a.*b");
  in.backend = "github";
  in.options.Set(ops::kCode.regexp, true);
  EXPECT_EQ(Err(srv_->handleCode(Background(), in)),
            "[validation] backend \"github\" does not support regexp (try backend=grepapp or "
            "backend=sourcegraph)");

  auto& s = Srv();
  // The handler answers any address with HTTP status 200 and an alert, so the not-found error has
  // to come from reading the stream. The hint then names the two other backends, not the one that
  // failed.
  net_.fake->SetHandler([](const http::Request& req) {
    return Result<http::Response>(http::FakeTransport::MakeResponse(
        req, {200, {}, "event: alert\ndata: {\"title\":\"No repositories found\"}\n", {}}));
  });
  CodeInput pinned = Code("foo");
  pinned.backend = "sourcegraph";
  pinned.repo = "https://www.github.com/o/r.git/";
  auto r = s.handleCode(Background(), pinned);
  EXPECT_EQ(Err(r),
            "[not_found] code search failed: repository not found: o/r is not on https://sg.test "
            "(try backend=grepapp or backend=github)");
  // The cause must survive beneath the added text, so that callers can test for it without
  // comparing messages.
  EXPECT_TRUE(lib::base::Is(r.error(), code::ErrRepoNotFound));
}

TEST_F(ToolTest, CodeWarningsAndBookmarks) {
  auto& s = Srv();
  // A literal qualifier on grepapp, with hits: one validation warning.
  net_.fake->Queue(std::string(code::kGrepAppEndpoint), {200, {}, GrepStream({"o/r", "o/r"}), {}});
  // Only "repo:o/r" and "Lang:go" are named in the warning: "lang:" has no value, "path:/src" is
  // passed over, and the capital in "Lang" makes no difference. Both go into one warning, not one
  // each.
  CodeInput in = Code("repo:o/r lang: path:/src Lang:go parse");
  in.tag = "reading";
  auto r = s.handleCode(Background(), in);
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->warnings,
            std::vector<std::string>{
                "[validation] grepapp searched \"repo:o/r\" \"Lang:go\" as literal code, not as "
                "a filter: use the repo/lang options, or a backend that reads qualifiers "
                "(backend=sourcegraph, backend=github)"});
  auto tagged = Tagged("reading");
  ASSERT_EQ(tagged.size(), 1u);  // both hits share one URL
  // The title has no line number, as the scripted text blocks give none.
  EXPECT_EQ(tagged[0].title, "o/r src/a.go");

  // A pinned repository with no hits on the partial index: success with a
  // not-found warning; the configured limit applies when limit is 0.
  net_.fake->Queue(std::string(code::kGrepAppEndpoint), {200, {}, GrepStream({}), {}});
  CodeInput pinned = Code("foo");
  // An address without a scheme is accepted too and appears in the warning as o/missing.
  pinned.repo = "github.com/o/missing";
  auto p = s.handleCode(Background(), pinned);
  ASSERT_TRUE(p) << Err(p);
  EXPECT_TRUE(p->results.empty());
  EXPECT_EQ(p->warnings, std::vector<std::string>{
                             "[not_found] no results in o/missing: grepapp indexes a subset of "
                             "public repositories and may not have it (try backend=sourcegraph "
                             "or backend=github)"});
  // An empty hit list is still written out as an array; the docs tool, by contrast, leaves empty
  // lists out.
  EXPECT_NE(lib::json::Marshal(*p)->find("\"results\":[]"), std::string::npos);
}

TEST_F(ToolTest, CodeOnQualifierBackendHasNoWarning) {
  auto& s = Srv();
  net_.fake->SetHandler([](const http::Request& req) {
    return Result<http::Response>(http::FakeTransport::MakeResponse(
        req, {200,
              {},
              "event: matches\ndata: "
              "[{\"type\":\"content\",\"repository\":\"o/r\",\"path\":\"p.go\",\"lineMatches\":[{"
              "\"line\":\"x\",\"lineNumber\":3}]}]\n",
              {}}));
  });
  // The same kind of qualifier that draws a warning on grepapp draws none here, because this
  // backend reads it as a filter. The scripted stream has no done event, and its hit must still
  // count.
  CodeInput in = Code("repo:o/r parse");
  in.backend = "sourcegraph";
  auto r = s.handleCode(Background(), in);
  ASSERT_TRUE(r) << Err(r);
  EXPECT_TRUE(r->warnings.empty());
  ASSERT_EQ(r->results.size(), 1u);
  // The configured limit reaches the backend.
  EXPECT_NE(net_.fake->Requests().at(0).url.String().find("display=4"), std::string::npos);
}

TEST_F(ToolTest, Schemas) {
  auto code = lib::mcp::InputSchema<CodeInput>({});
  ASSERT_TRUE(code);
  auto text = lib::json::Marshal(*code);
  // The bracket closes right after "query", so this also checks that no other field is required.
  EXPECT_NE(text->find("\"required\":[\"query\"]"), std::string::npos) << *text;
  auto& s = Srv();
  auto names = s.registeredTools();
  EXPECT_NE(std::find(names.begin(), names.end(), "code"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "docs"), names.end());
}

// Two code snippets and one info snippet, each with its own address: three hits, and three
// bookmarks when a tag is given.
const char* kDocsBody =
    R"({"codeSnippets":[{"codeTitle":"A","codeId":"https://d.test/a","codeList":[{"code":"one"}]},{"codeTitle":"B","codeId":"https://d.test/b","codeList":[{"code":"two"}]}],"infoSnippets":[{"pageId":"https://d.test/c","breadcrumb":"Guide > C","content":"three"}]})";

// Builds the address under which a documentation reply is scripted. Parameter order and escaping
// have to agree with what the client sends; "/facebook/react" becomes "%2Ffacebook%2Freact".
std::string DocsURL(const std::string& lib, const std::string& query, int tokens) {
  return kC7 + "/api/v2/context?libraryId=" + lib::url::QueryEscape(lib) +
         "&query=" + lib::url::QueryEscape(query) + "&type=json&tokens=" + std::to_string(tokens);
}

DocsInput Docs(std::string query) {
  DocsInput in;
  in.query = std::move(query);
  return in;
}

TEST_F(ToolTest, DocsModes) {
  auto& s = Srv();
  net_.fake->OnText(kC7 + "/api/v1/search?query=react",
                    R"({"results":[{"id":"/facebook/react","title":"React","totalSnippets":9}]})",
                    "application/json");
  // resolve through context7 even when "local" is asked; library and tokens ignored.
  DocsInput res = Docs("react");
  res.options.Set(ops::kDocs.resolve, true);
  res.backend = "local";
  res.options.Set(ops::kDocs.library, "/x/y");
  auto m = s.handleDocs(Background(), res);
  ASSERT_TRUE(m) << Err(m);
  ASSERT_EQ(m->matches.size(), 1u);
  // The ignored backend and library must not leave a warning behind either.
  EXPECT_TRUE(m->results.empty() && m->warnings.empty());
  EXPECT_EQ(lib::json::Marshal(*m)->rfind("{\"matches\":", 0), 0u);

  // library mode: tokens 0 means 4000, limit 0 keeps every hit, 2 keeps two.
  net_.fake->OnText(DocsURL("/facebook/react", "hooks", 4000), kDocsBody, "application/json");
  DocsInput lib = Docs("hooks");
  lib.options.Set(ops::kDocs.library, "/facebook/react");
  lib.tag = "docs";
  auto all = s.handleDocs(Background(), lib);
  ASSERT_TRUE(all) << Err(all);
  EXPECT_EQ(all->results.size(), 3u);
  lib.limit = 2;
  // The tag is cleared so that the second call stores nothing, and the three bookmarks counted
  // below come from the first call.
  lib.tag = "";
  EXPECT_EQ(s.handleDocs(Background(), lib)->results.size(), 2u);
  auto tagged = Tagged("docs");
  ASSERT_EQ(tagged.size(), 3u);
  std::vector<std::string> titles;
  for (const auto& t : tagged) titles.push_back(t.title);
  // The title joins the library id and the snippet's title. It is searched for in the list, so the
  // order of the bookmarks does not matter.
  EXPECT_NE(std::find(titles.begin(), titles.end(), "/facebook/react A"), titles.end());

  // an unknown library is not_found.
  net_.fake->On(DocsURL("/no/such", "q", 10), {404, {}, R"({"error":"library_not_found"})", {}});
  DocsInput missing = Docs("q");
  missing.options.Set(ops::kDocs.library, "/no/such");
  missing.options.Set(ops::kDocs.tokens, 10);
  auto nf = s.handleDocs(Background(), missing);
  EXPECT_EQ(Err(nf).rfind("[not_found] docs fetch failed: context7: library \"/no/such\"", 0), 0u)
      << Err(nf);

  // search mode: the query resolves to one library, cut by the configured limit.
  net_.fake->OnText(kC7 + "/api/v1/search?query=state+hooks",
                    R"({"results":[{"id":"/facebook/react","title":"React"}]})",
                    "application/json");
  // This mode takes two requests: the search gives the library id, and that id goes into the
  // second address with the same query. The three hits are below the limit of 4, so all are kept.
  net_.fake->OnText(DocsURL("/facebook/react", "state hooks", 4000), kDocsBody, "application/json");
  auto found = s.handleDocs(Background(), Docs("state hooks"));
  ASSERT_TRUE(found) << Err(found);
  EXPECT_EQ(found->results.size(), 3u);

  // no hits: an empty object.
  net_.fake->OnText(kC7 + "/api/v1/search?query=empty",
                    R"({"results":[{"id":"/e/e","title":"E"}]})", "application/json");
  // The library is found but has no snippets, so this is a success, not a not-found error.
  net_.fake->OnText(DocsURL("/e/e", "empty", 4000), R"({"codeSnippets":[],"infoSnippets":[]})",
                    "application/json");
  auto none = s.handleDocs(Background(), Docs("empty"));
  ASSERT_TRUE(none) << Err(none);
  EXPECT_EQ(*lib::json::Marshal(*none), "{}");
}

TEST_F(ToolTest, DocsErrors) {
  // Without a key, the validation cases also show that input is checked before credentials, and
  // the last three cases reach the missing key in search, resolve and library mode.
  auto& s = Srv(/*with_key=*/false);
  struct Case {
    DocsInput in;
    std::string want;
  };
  auto with = [](auto setup) {
    DocsInput i = Docs("q");
    setup(i);
    return i;
  };
  const Case cases[] = {
      {Docs(""), "[validation] query is required"},
      {with([](DocsInput& i) {
         i.options.Set(ops::kDocs.resolve, true);
         i.tag = "t";
       }),
       "[validation] tag cannot be combined with resolve: library matches have no URL to "
       "bookmark"},
      {with([](DocsInput& i) {
         // The same backend gives a different kind of error in the two cases that name it:
         // validation when a library is set, precondition when it stands alone. The library check
         // must therefore come first.
         i.options.Set(ops::kDocs.library, "/a/b");
         i.backend = "local";
       }),
       "[validation] library requires the context7 backend (got \"local\")"},
      {with([](DocsInput& i) { i.backend = "nope"; }),
       "[validation] unknown docs backend \"nope\" (available: context7)"},
      {with([](DocsInput& i) { i.backend = "local"; }),
       "[precondition] docs backend \"local\" not yet implemented (use context7)"},
      {with([](DocsInput&) {}), "[precondition] context7: API key not set"},
      {with([](DocsInput& i) { i.options.Set(ops::kDocs.resolve, true); }), "[precondition] "},
      {with([](DocsInput& i) { i.options.Set(ops::kDocs.library, "/a/b"); }), "[precondition] "},
  };
  for (const auto& c : cases) {
    auto r = s.handleDocs(Background(), c.in);
    EXPECT_EQ(Err(r).rfind(c.want, 0), 0u) << Err(r) << "\nwant: " << c.want;
  }
  // No case may reach the network, including those whose input is valid and lack only the key.
  EXPECT_EQ(net_.fake->RequestCount(), 0u);
}

}  // namespace
}  // namespace quarn::mcp
