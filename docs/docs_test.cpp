/*
 * Checks the documentation registry, the Context7 client and its health probe without touching the
 * network. The registry tests ask about rows, construction errors and truncation, using a null
 * client where no request is made. The client tests go through a fixture whose fake client answers
 * by exact address, so each expected URL also pins the escaping and parameters of the request.
 * Error messages are compared word for word, so a change of wording in the code has to be made
 * here too.
 */
#include "docs/docs.h"

#include <gtest/gtest.h>

#include "docs/context7.h"
#include "lib/http/fake_client.h"

namespace quarn::docs {
namespace {

namespace http = lib::http;

TEST(DocsRegistry, Questions) {
  using V = std::vector<std::string>;
  EXPECT_EQ(AvailableBackends(), V{"context7"});
  EXPECT_EQ(ProviderNames(), V{"Context7"});
  EXPECT_EQ(LibraryBackends(), V{"context7"});  // no key needed to count
  EXPECT_EQ(LibraryProviderNames(), V{"Context7"});
  EXPECT_TRUE(SupportsLibraries("context7"));
  EXPECT_FALSE(SupportsLibraries("local"));
  // IDs are compared exactly; "Context7" is the display name, not the ID.
  EXPECT_FALSE(SupportsLibraries("Context7"));
  // Neither "local" nor the empty name supports libraries, so both fall back to the first library
  // backend.
  EXPECT_EQ(ResolveBackend("local"), "context7");
  EXPECT_EQ(ResolveBackend(""), "context7");
  EXPECT_EQ(ResolveBackend("context7"), "context7");
  // Lookup still finds a hidden row, although the lists above leave it out.
  ASSERT_NE(Lookup("local"), nullptr);
  EXPECT_TRUE(Lookup("local")->hidden);

  const auto& s = Lookup("context7")->settings.at(0);
  EXPECT_EQ(s.key, "context7_api_key");
  EXPECT_TRUE(s.secret && s.gate_doctor);
}

TEST(DocsRegistry, Construction) {
  Config cfg = settings::Defaults();
  auto local = NewFromConfig(cfg, "local", nullptr);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().Message(), "docs backend \"local\" not yet implemented (use context7)");
  // "local" is a known row that is not usable, which must stay distinct from an unknown name such
  // as "foo" below.
  EXPECT_FALSE(lib::base::Is(local.error(), ErrUnknownBackend));
  EXPECT_EQ(NewFromConfig(cfg, "context7", nullptr).error().Message(),
            "context7: API key not set (get one then: quarn config set context7_api_key <key>)");
  auto foo = NewFromConfig(cfg, "foo", nullptr);
  EXPECT_TRUE(lib::base::Is(foo.error(), ErrUnknownBackend));
  EXPECT_EQ(foo.error().Message(), "unknown docs backend \"foo\" (available: context7)");
  // Calls the placeholder directly, since NewFromConfig refuses the row with its setup text before
  // a search is possible.
  EXPECT_EQ(NewFTS5Local()->Search(Background(), "q", 1).error().Message(),
            "local fts5 backend not yet implemented");

  EXPECT_TRUE(Lookup("context7")->Required(cfg));  // the default docs_backend
  Config keyed = cfg;
  // The default names context7, so it is cleared first; after that only the key can make the row
  // required.
  keyed.docs_backend = "";
  EXPECT_FALSE(Lookup("context7")->Required(keyed));
  keyed.SetProvider("context7_api_key", "c7");
  EXPECT_TRUE(Lookup("context7")->Required(keyed));
  // A null client is enough here because the Context7 constructor only stores it.
  EXPECT_TRUE(NewFromConfig(keyed, "context7", nullptr));
}

TEST(DocsRegistry, TruncateAndJSON) {
  std::vector<Hit> five(5);
  // Zero and negative counts mean no limit, 5 equals the size and 9 exceeds it, so all four leave
  // the five hits alone.
  for (int n : {0, 5, -1, 9}) EXPECT_EQ(Truncate(five, n).size(), 5u);
  EXPECT_EQ(Truncate(five, 2).size(), 2u);
  LibraryMatch m;
  m.id = "/a/b";
  EXPECT_EQ(
      *lib::json::Marshal(m),
      R"({"id":"/a/b","title":"","description":"","totalSnippets":0,"trustScore":0,"versions":null})");
}

// The base class is constructed before the member, so the inherited client is ready when c7 takes
// it.
struct Fixture : http::FakeClient {
  Context7 c7{"c7key", client, "https://c7.test"};
};

// Holds four snippets, two of code and two of info. The first has two code entries, to show that
// only "one" is used; the second has none, to show an empty snippet.
const char* kDocs =
    R"({"codeSnippets":[{"codeTitle":"A","codeId":"u1","codeList":[{"language":"go","code":"one"},{"code":"two"}]},{"codeTitle":"B","codeId":"u2","codeList":[]}],"infoSnippets":[{"pageId":"p1","breadcrumb":"Guide > X","content":"c1"},{"pageId":"p2","breadcrumb":"Y","content":"c2"}]})";

TEST(Context7, SearchResolvesThenFetches) {
  Fixture f;
  f.fake->OnText("https://c7.test/api/v1/search?query=react+hooks",
                 R"({"results":[{"id":"/facebook/react","title":"React"}]})", "application/json");
  // The token count pins the default lookup budget that Search passes on, and the ID's slashes
  // must arrive as %2F.
  f.fake->OnText(
      "https://c7.test/api/v2/"
      "context?libraryId=%2Ffacebook%2Freact&query=react+hooks&type=json&tokens=4000",
      kDocs, "application/json");
  auto r = f.c7.Search(Background(), "react hooks", 3);
  ASSERT_TRUE(r) << r.error().Message();
  // Four hits cut to three: both code snippets, then the first info snippet.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].snippet, "one");
  EXPECT_EQ((*r)[1].snippet, "");
  EXPECT_EQ((*r)[2].title, "Guide > X");
  EXPECT_EQ((*r)[2].breadcrumb, "Guide > X");
  EXPECT_EQ((*r)[2].url, "p1");
  EXPECT_EQ((*r)[0].library, "/facebook/react");
  EXPECT_EQ(f.fake->Requests().at(0).header.Get("Authorization"), "Bearer c7key");
  EXPECT_EQ(f.c7.Search(Background(), "react hooks", 0)->size(), 4u);
}

TEST(Context7, Errors) {
  Fixture f;
  // No docs address is registered for this query, as Search must stop after the empty lookup.
  f.fake->OnText("https://c7.test/api/v1/search?query=zz", R"({"results":[]})");
  EXPECT_EQ(f.c7.Search(Background(), "zz", 3).error().Message(),
            "context7: no library found for \"zz\"");
  f.fake->On("https://c7.test/api/v1/search?query=k", {401, {}, "", {}});
  EXPECT_EQ(f.c7.ResolveLibrary(Background(), "k", 1).error().Message(),
            "context7: invalid API key (set via: quarn config set context7_api_key <key>)");
  f.fake->On("https://c7.test/api/v1/search?query=e", {500, {}, "", {}});
  EXPECT_EQ(f.c7.ResolveLibrary(Background(), "e", 1).error().Message(),
            "context7 resolve returned status 500");

  std::string docs = "https://c7.test/api/v2/context?libraryId=lib&query=q&type=json&tokens=10";
  // Queued answers let the same address reply differently to each of the following calls.
  f.fake->Queue(docs, {404, {}, R"({"error":"no_relevant_snippets"})", {}});
  auto none = f.c7.GetDocs(Background(), "lib", "q", 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Both another error code and a body that is not JSON must end as ErrNotFound.
  for (std::string body : {R"({"error":"library_not_found"})", "not json"}) {
    f.fake->Queue(docs, {404, {}, body, {}});
    auto nf = f.c7.GetDocs(Background(), "lib", "q", 10);
    ASSERT_FALSE(nf);
    EXPECT_TRUE(lib::base::Is(nf.error(), ErrNotFound));
    EXPECT_EQ(nf.error().Message(),
              "context7: library \"lib\" not found (resolve the exact ID with: quarn docs "
              "--resolve <name>)");
  }
}

TEST(Context7, ResolveLimitAndProbe) {
  Fixture f;
  std::string many = R"({"results":[)";
  // Builds eight matches, "/x/0" to "/x/7", with a comma before each but the first.
  for (int i = 0; i < 8; ++i)
    many += std::string(i ? "," : "") + R"({"id":"/x/)" + std::to_string(i) + R"("})";
  many += "]}";
  f.fake->OnText("https://c7.test/api/v1/search?query=x", many);
  EXPECT_EQ(f.c7.ResolveLibrary(Background(), "x", 5)->size(), 5u);
  EXPECT_EQ(f.c7.ResolveLibrary(Background(), "x", 0)->size(), 8u);

  // Runs before an answer for the "go" search is queued, since an empty key must be reported
  // without a request.
  EXPECT_EQ(
      ProbeContext7(Background(), f.client, "https://c7.test", ""),
      (health::Verdict{"no_key",
                       "API key not set (get one then: quarn config set context7_api_key <key>)"}));
  f.fake->Queue("https://c7.test/api/v1/search?query=go", {403, {}, "", {}});
  EXPECT_EQ(ProbeContext7(Background(), f.client, "https://c7.test", "k"),
            (health::Verdict{"unreachable", "returned status 403"}));
  f.fake->Queue("https://c7.test/api/v1/search?query=go", {401, {}, "", {}});
  EXPECT_EQ(ProbeContext7(Background(), f.client, "https://c7.test", "k").status, "misconfigured");
}

}  // namespace
}  // namespace quarn::docs
