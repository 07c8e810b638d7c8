// End-to-end tests of quarn search: the built executable against a fake
// SearXNG and a fake degoog on the loopback address, whose results point at
// pages served by the same loopback server.
#include "lib/testkit/e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "extract/post.h"
#include "lib/base/fs.h"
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

const char* kShortPage =
    "<html><head><title>Short page</title></head><body><article><h1>Coffee notes</h1>"
    "<p>Grinding beans right before brewing keeps the aroma that makes a cup worth "
    "drinking, and a burr grinder gives an even size.</p><p>Water just off the boil "
    "extracts the oils without burning them.</p></article></body></html>";

std::string LongPage() {
  std::string p = "<html><head><title>Long page</title></head><body><article><h1>River log</h1>";
  for (int k = 0; k < 20; k++)
    p += "<p>The ferry crossed the river again at dawn while the traders waited on the "
         "landing stage with their baskets of bread and fish.</p>";
  return p + "</article></body></html>";
}

json::Value ParseJSON(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Starts quarn, waits until the server has seen n requests (the last one
// held open), interrupts it and returns the exit code.
int InterruptedRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const LoopbackServer& srv, size_t n, const std::string& out_path = "/dev/null") {
  return quarn::lib::testkit::InterruptedRun(quarn::lib::testkit::QuarnBinary(), args,
                                             {.env = env, .stdout_path = out_path}, srv, n);
}

class SearchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Get("/short", Reply::Html(kShortPage));
    site.Get("/long", Reply::Html(LongPage()));
    site.Get("/missing", Reply::Status(404, "not here"));
    // SearXNG's JSON answer, in the shape an instance sends (extra members
    // ignored): a hit that scrapes, one that fails, one long page.
    site.Get("/search", Reply::Json(R"({"query":"coffee","number_of_results":3,"results":[)"
                                    R"({"url":")" +
                                    site.Url("/short") +
                                    R"(","title":"Short\tresult","content":"about  coffee",)"
                                    R"("engine":"wikipedia","score":1.5},)"
                                    R"({"url":")" +
                                    site.Url("/missing") +
                                    R"(","title":"Gone","content":""},)"
                                    R"({"url":")" +
                                    site.Url("/long") +
                                    R"(","title":"Long result","content":"river"}],)"
                                    R"("answers":[],"suggestions":[]})"));
    dir.extra = {"QUARN_DEGOOG_URL=" + degoog.BaseUrl()};
    degoog.Get("/api/search", Reply::Json(R"({"results":[{"title":"Short from degoog","url":")" +
                                          site.Url("/short") + R"(","snippet":"coffee"}]})"));
  }

  std::vector<std::string> Env() const { return dir.Env(); }
  BinaryResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    return dir.Run(args, env);
  }
  BinaryResult Searx(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"search", "-b", "searxng", "--searxng-url", site.BaseUrl()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  std::string U(const std::string& path) const { return site.Url(path); }

  E2EEnv dir;
  LoopbackServer site;
  LoopbackServer degoog;
};

TEST_F(SearchCommand, ThreeStylesThroughSearxng) {
  BinaryResult plain = Searx({"coffee"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out,
            "---\nquery: coffee\nbackend: searxng\nresult_count: 3\n---\n"
            "Short\tresult\n  " +
                U("/short") + "\n  about  coffee\n\nGone\n  " + U("/missing") +
                "\n\nLong result\n  " + U("/long") + "\n  river\n\n");
  auto asked = site.RequestsTo("/search");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "q=coffee&format=json&pageno=1");
  // Every word is part of the query, joined by single spaces.
  BinaryResult words = Searx({"coffee", "burr  grinder"});
  ASSERT_EQ(words.exit_code, 0) << words.err;
  EXPECT_TRUE(words.out.starts_with("---\nquery: coffee burr  grinder\n")) << words.out;
  asked = site.RequestsTo("/search");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].query, "q=coffee+burr++grinder&format=json&pageno=1");

  BinaryResult minimal = Searx({"coffee", "--minimal"});
  ASSERT_EQ(minimal.exit_code, 0) << minimal.err;
  EXPECT_EQ(minimal.out, U("/short") + "\tShort result\tabout coffee\n" + U("/missing") +
                             "\tGone\t\n" + U("/long") + "\tLong result\triver\n");

  BinaryResult js = Searx({"coffee", "--minimal", "--json"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  json::Value list = ParseJSON(js.out);
  ASSERT_TRUE(list.IsArray());
  ASSERT_EQ(list.Items().size(), 3u);
  EXPECT_EQ(list.Items()[0].GetString("description"), "about  coffee");
  EXPECT_FALSE(list.Items()[1].Find("description"));
  EXPECT_EQ(site.RequestsTo("/short").size(), 0u);  // no page fetched without --scrape
}

TEST_F(SearchCommand, ScrapeFetchesEveryResultPage) {
  BinaryResult plain = Searx({"coffee", "--scrape", "--max-chars", "100"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err,
            "warn: failed to scrape " + U("/missing") + ": HTTP 404 for " + U("/missing") + "\n");
  // No header; the first block opens the output, the third (the failed
  // second counts) is preceded by an empty line.
  std::string first = "---\nurl: " + U("/short") + "\ntitle: Short page\nwords: ";
  ASSERT_TRUE(plain.out.starts_with(first)) << plain.out;
  size_t third = plain.out.find("\n\n---\nurl: " + U("/long") + "\ntitle: Long page\nwords: ");
  ASSERT_NE(third, std::string::npos) << plain.out;
  // The cut body ends with the marker, and words counts it.
  std::string block = plain.out.substr(third + 2);
  size_t body_at = block.find("\n---\n", 4) + 5;
  std::string body = block.substr(body_at, block.size() - body_at - 1);
  EXPECT_TRUE(body.ends_with("\n\n[truncated]")) << body;
  EXPECT_NE(block.find("\nwords: " + std::to_string(quarn::extract::WordCount(body)) + "\n---\n"),
            std::string::npos)
      << block;

  BinaryResult minimal = Searx({"coffee", "--scrape", "--minimal"});
  ASSERT_EQ(minimal.exit_code, 0) << minimal.err;
  // The third column is the body's first line, a heading here.
  auto lines = quarn::lib::base::Split(minimal.out, "\n");
  ASSERT_EQ(lines.size(), 3u) << minimal.out;
  EXPECT_TRUE(lines[0].starts_with(U("/short") + "\tShort page\t#")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" Coffee notes")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(U("/long") + "\tLong page\t#")) << lines[1];
  EXPECT_EQ(lines[2], "");

  BinaryResult js = Searx({"coffee", "--scrape", "--json", "--trim"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  json::Value list = ParseJSON(js.out);
  ASSERT_EQ(list.Items().size(), 3u);
  EXPECT_NE(list.Items()[0].GetString("content")->find("burr grinder"), std::string::npos);
  EXPECT_EQ(list.Items()[0].GetString("title"), "Short\tresult");  // the search's record
  EXPECT_FALSE(list.Items()[1].Find("content"));                   // the failed page stays as found
}

// Without --tag each scraped page refreshes its URL's bookmarks once: by its
// cache write when it was fetched, by the recorder when it came from the
// cache. A tag index that cannot be opened shows each refresh as a warning.
TEST_F(SearchCommand, EachScrapedPageRefreshesItsBookmarksOnce) {
  ASSERT_FALSE(quarn::lib::base::MkdirAll(dir.Join("tags.db"), 0700));
  for (const char* what : {"fetched pages", "cached pages"}) {
    BinaryResult r = Searx({"coffee", "--scrape", "--minimal"});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    size_t warnings = 0;
    for (size_t at = r.err.find("bookmark update failed"); at != std::string::npos;
         at = r.err.find("bookmark update failed", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, 2u) << what << ": " << r.err;  // the two pages that scrape
  }
}

TEST_F(SearchCommand, TagRecordsSearchThenFetchedPage) {
  BinaryResult r = Searx({"coffee", "--scrape", "--tag", "brew", "--minimal"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  BinaryResult show = Run({"tag", "show", "brew", "--json"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  json::Value view = ParseJSON(show.out);
  ASSERT_TRUE(view.Find("pages"));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : view.Find("pages")->Items())
    got.emplace_back(*p.GetString("url"), *p.GetString("title"));
  ASSERT_EQ(got.size(), 3u);
  for (const auto& [url, title] : got) {
    if (url == U("/short")) {
      EXPECT_EQ(title, "Short page");
    } else if (url == U("/missing")) {
      EXPECT_EQ(title, "Gone");  // the search's title stays
    }
  }

  BinaryResult bad = Searx({"coffee", "--tag", " x"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(site.RequestsTo("/search").size(), 1u);  // refused before searching
}

TEST_F(SearchCommand, FailingBackends) {
  // One backend failing is exit 4.
  degoog.Get("/api/search", Reply::Status(500, "boom"));
  BinaryResult one = Run({"search", "-b", "degoog", "coffee"});
  EXPECT_EQ(one.exit_code, 4);
  EXPECT_TRUE(one.err.starts_with("Error: search failed: ")) << one.err;
  EXPECT_EQ(one.out, "");

  // The automatic chain warns about the member that failed, names the one
  // that answered, and succeeds.
  BinaryResult chain = Run({"search", "coffee", "--searxng-url", site.BaseUrl()},
                           {"QUARN_SEARCH_ORDER=degoog,searxng"});
  ASSERT_EQ(chain.exit_code, 0) << chain.err;
  EXPECT_TRUE(chain.err.starts_with("warn: degoog: ")) << chain.err;
  EXPECT_EQ(std::count(chain.err.begin(), chain.err.end(), '\n'), 1);
  EXPECT_TRUE(chain.out.starts_with("---\nquery: coffee\nbackend: searxng\n")) << chain.out;

  // Federated: the failed member is warned about, named on the failed line
  // and missing from the backends line.
  BinaryResult multi =
      Run({"search", "--multi=searxng, degoog,searxng", "--searxng-url", site.BaseUrl(), "coffee"});
  ASSERT_EQ(multi.exit_code, 0) << multi.err;
  EXPECT_TRUE(multi.err.starts_with("warn: degoog: ")) << multi.err;
  EXPECT_TRUE(multi.out.starts_with("---\nquery: coffee\nbackends: searxng\nfailed: degoog ("))
      << multi.out;
  EXPECT_NE(multi.out.find("\nresult_count: 3\n---\n"), std::string::npos);
  EXPECT_NE(multi.out.find("  found in: searxng\n"), std::string::npos);

  // With --json every result names the backend that answered, and each
  // failed member is one JSON line on standard error.
  for (std::vector<std::string> how : {std::vector<std::string>{"--multi=searxng,degoog"}, {}}) {
    std::vector<std::string> args = {"search", "--json", "--searxng-url", site.BaseUrl(), "coffee"};
    args.insert(args.end(), how.begin(), how.end());
    BinaryResult js = Run(args, {"QUARN_SEARCH_ORDER=degoog,searxng"});
    ASSERT_EQ(js.exit_code, 0) << js.err;
    json::Value list = ParseJSON(js.out);
    ASSERT_EQ(list.Items().size(), 3u) << js.out;
    for (const auto& hit : list.Items()) {
      const json::Value* names = hit.Find("backends");
      ASSERT_TRUE(names && names->Items().size() == 1) << js.out;
      EXPECT_EQ(names->Items()[0].AsString(), "searxng");
    }
    json::Value warned = ParseJSON(js.err);
    EXPECT_EQ(warned.Find("warning")->GetString("backend"), "degoog") << js.err;
    EXPECT_EQ(warned.Find("warning")->GetString("code"), "backend_failed") << js.err;
  }

  // Random: whichever order was drawn, searxng answers; a failed line
  // appears exactly when degoog was tried first.
  for (int k = 0; k < 4; k++) {
    BinaryResult rnd =
        Run({"search", "--random=searxng,degoog", "--searxng-url", site.BaseUrl(), "coffee"});
    ASSERT_EQ(rnd.exit_code, 0) << rnd.err;
    bool failed_first = rnd.err.starts_with("warn: degoog: ");
    std::string head = "---\nquery: coffee\nbackend: searxng\n";
    EXPECT_TRUE(rnd.out.starts_with(head)) << rnd.out;
    EXPECT_EQ(rnd.out.find("failed: degoog (") == head.size(), failed_first) << rnd.out;
  }

  // Every member failing is exit 4 without warning lines.
  site.Get("/search", Reply::Status(500, "down"));
  for (std::string flag : {"--multi=searxng,degoog", "--random=degoog,searxng"}) {
    BinaryResult all = Run({"search", flag, "--searxng-url", site.BaseUrl(), "coffee"});
    EXPECT_EQ(all.exit_code, 4) << flag;
    EXPECT_TRUE(all.err.starts_with("Error: search failed: ")) << all.err;
    EXPECT_EQ(std::count(all.err.begin(), all.err.end(), '\n'), 1) << all.err;
  }
}

TEST_F(SearchCommand, FederatedMinimalAndJSONCarryBackends) {
  BinaryResult minimal = Run(
      {"search", "--multi=searxng,degoog", "--searxng-url", site.BaseUrl(), "coffee", "--minimal"});
  ASSERT_EQ(minimal.exit_code, 0) << minimal.err;
  EXPECT_NE(minimal.out.find(U("/short") + "\tShort result\tabout coffee\tdegoog,searxng\n"),
            std::string::npos)
      << minimal.out;
  BinaryResult js = Run({"search", "--multi=searxng,degoog", "--searxng-url", site.BaseUrl(),
                         "coffee", "--json", "-l", "2"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  json::Value list = ParseJSON(js.out);
  ASSERT_EQ(list.Items().size(), 2u);
  for (const auto& hit : list.Items()) EXPECT_TRUE(hit.Find("backends")) << js.out;
}

TEST_F(SearchCommand, InterruptDuringSearchAndDuringScrape) {
  // An interrupt while the search waits ends the run as cancelled.
  LoopbackServer held;
  held.Get("/search", Reply::Json("{\"results\":[]}").StallHeaders());
  EXPECT_EQ(InterruptedRun({"search", "-b", "searxng", "--searxng-url", held.BaseUrl(), "q"}, Env(),
                           held, 1),
            6);
  held.Release();

  // During --scrape the page that completed is printed and the run ends as
  // cancelled, not as a success.
  LoopbackServer slow;
  slow.Get("/search", Reply::Json(R"({"results":[{"title":"t","url":")" + slow.Url("/done") +
                                  R"("},{"title":"u","url":")" + slow.Url("/page") + R"("}]})"));
  slow.Get("/done", Reply::Html(kShortPage));
  slow.Get("/page", Reply::Html(kShortPage).StallHeaders());
  std::string out = ::testing::TempDir() + "/search-interrupted.out";
  EXPECT_EQ(
      InterruptedRun({"search", "-b", "searxng", "--searxng-url", slow.BaseUrl(), "--scrape", "q"},
                     Env(), slow, 3, out),
      6);
  slow.Release();
  std::string text = quarn::lib::base::ReadFile(out).value_or("");
  EXPECT_NE(text.find("url: " + slow.Url("/done") + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(slow.Url("/page")), std::string::npos) << text;
}

}  // namespace
