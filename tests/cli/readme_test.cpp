// The README's exit-code table and the limits and names it states, row by
// row through the built executable, against pages on a loopback server.
// Interruption (6) and a reader that went away (0) have their own tests in
// tests/search and tests/cli/e2e_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/testkit/binary.h"
#include "lib/testkit/e2e.h"
#include "lib/testkit/server.h"

namespace {

using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;
using quarn::lib::testkit::LoopbackServer;
using quarn::lib::testkit::Reply;

constexpr const char* kPage =
    "<html><head><title>Mill notes</title></head><body><article><h1>Mill notes</h1>"
    "<p>The mill by the river ground corn for the whole valley until the flood of that "
    "spring carried its wheel away, and the stones now sit in the yard.</p></article>"
    "</body></html>";

class ReadmeClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.Get("/page", Reply::Html(kPage));
    srv.Get("/gone", Reply::Status(404, "gone"));
    srv.Get("/broken", Reply::Status(500, "broken"));
  }
  std::string U(const std::string& path) const { return srv.Url(path); }

  struct Case {
    std::string row;  // what the README says, in short
    std::vector<std::string> args;
    int code;
    std::string err_start;  // empty: not checked
    std::vector<std::string> env = {};
  };
  void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      BinaryResult r = home.Run(c.args, c.env);
      EXPECT_EQ(r.exit_code, c.code) << c.row << "\n" << r.err;
      if (!c.err_start.empty()) {
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.row << "\n" << r.err;
      }
    }
  }

  E2EEnv home;
  LoopbackServer srv;
};

TEST_F(ReadmeClaims, ExitCodeTable) {
  Check({
      // 0
      {"success", {"tag", "list"}, 0, ""},
      // 1: usage errors, a flag value not of the flag's type, words after
      // version, mcp serve and tag list, browser install without a pinned
      // build.
      {"unknown command", {"serch"}, 1, "Error: unknown command \"serch\""},
      {"unknown flag", {"search", "q", "--nope"}, 1, "Error: unknown flag: --nope"},
      {"flag without its value", {"search", "q", "--limit"}, 1, "Error: flag needs an argument"},
      {"--limit x", {"search", "q", "--limit", "x"}, 1, "Error: invalid argument \"x\""},
      {"--max-chars abc",
       {"scrape", U("/page"), "--max-chars", "abc"},
       1,
       "Error: invalid argument \"abc\""},
      {"--concurrency x",
       {"crawl", U("/page"), "--concurrency", "x"},
       1,
       "Error: invalid argument \"x\""},
      {"words after version", {"version", "x"}, 1, "Error: unknown command \"x\""},
      {"words after mcp serve", {"mcp", "serve", "x"}, 1, "Error: unknown command \"x\""},
      {"words after tag list", {"tag", "list", "x"}, 1, "Error: unknown command \"x\""},
      {"browser install", {"browser", "install"}, 1, "Error: install failed: "},
      // 2: argument counts (doctor and extract take no words), values out
      // of range, configuration, URLs, patterns and selectors.
      {"too few arguments", {"search"}, 2, "Error: requires at least 1 arg(s)"},
      {"words after doctor", {"doctor", "extra"}, 2, "Error: unknown command \"extra\""},
      {"words after extract", {"extract", "extra"}, 2, "Error: unknown command \"extra\""},
      {"--limit 0", {"search", "q", "--limit", "0"}, 2, "Error: --limit: "},
      {"--concurrency 0 for several URLs",
       {"scrape", U("/page"), U("/gone"), "--concurrency", "0"},
       2,
       "Error: --concurrency must be at least 1\n"},
      {"--concurrency 257 for several URLs",
       {"scrape", U("/page"), U("/gone"), "--concurrency", "257"},
       2,
       "Error: --concurrency must be at most 256\n"},
      {"crawl --concurrency 257",
       {"crawl", U("/page"), "--concurrency", "257"},
       2,
       "Error: --concurrency must be at most 256\n"},
      {"bad configuration",
       {"search", "q"},
       2,
       "Error: invalid configuration:\n",
       {"QUARN_LIMIT=0"}},
      {"scrape URL not http", {"scrape", "ftp://example.com/"}, 2, "Error: invalid URL: "},
      {"crawl URL not http", {"crawl", "ftp://example.com/"}, 2, ""},
      {"bookmark URL not http", {"tag", "add", "t", "ftp://example.com/"}, 2, ""},
      {"--deny that does not compile", {"crawl", U("/page"), "--deny", "("}, 2, ""},
      {"--select that does not compile",
       {"scrape", U("/page"), "--select", "a["},
       2,
       "Error: selector extraction failed: "},
      // 3
      {"page answered with 404", {"scrape", U("/gone")}, 3, "Error: scrape failed: "},
      {"selector that matches nothing", {"scrape", U("/page"), "--select", "nav"}, 3, ""},
      {"crawl that does not exist",
       {"crawl", "status", "nosuch"},
       3,
       "Error: crawl nosuch not found: invalid crawl id"},
      {"crawl to stop that does not exist",
       {"crawl", "stop", "nosuch"},
       3,
       "Error: crawl nosuch not found: invalid crawl id"},
      {"tag entry that does not exist", {"tag", "remove", "nosuch"}, 3, ""},
      // 4
      {"other HTTP error", {"scrape", U("/broken")}, 4, "Error: scrape failed: "},
      {"service address that is not a URL",
       {"search", "q", "-b", "searxng", "--searxng-url", "notaurl"},
       4,
       "Error: search failed: "},
      // 5
      {"missing browser",
       {"scrape", U("/page"), "--force-browser"},
       5,
       "Error: --force-browser: no browser configured; install the chromium package"},
  });
  // A file that already exists.
  ASSERT_EQ(home.Run({"config", "init"}).exit_code, 0);
  Check({{"config init twice", {"config", "init"}, 5, "Error: config already exists: "}});
}

// The words that are ignored, and the groups that print their help.
TEST_F(ReadmeClaims, WordsIgnoredAndGroupsThatPrintHelp) {
  for (std::vector<std::string> args : {std::vector<std::string>{"cache", "extra"},
                                        {"config", "path", "extra"},
                                        {"browser", "status", "extra"},
                                        {"config", "get", "backend"},
                                        {"tag", "x"},
                                        {"browser", "x"},
                                        {"mcp", "x"},
                                        {"completion", "nosh"}}) {
    BinaryResult r = home.Run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << " " << args[1] << "\n" << r.err;
    EXPECT_EQ(r.err, "") << args[0] << " " << args[1];
  }
  // config get prints the whole configuration.
  BinaryResult get = home.Run({"config", "get", "backend"});
  EXPECT_TRUE(get.out.starts_with("{\n  \"config_path\": ")) << get.out;
  // config path is plain also with --json.
  BinaryResult path = home.Run({"config", "path", "--json"});
  EXPECT_EQ(path.out, home.Join("config/quarn/config.json") + "\n");
}

// One URL is not a batch: --concurrency is not checked for it.
TEST_F(ReadmeClaims, SingleURLScrapeIgnoresConcurrency) {
  for (const char* n : {"0", "257"}) {
    BinaryResult r = home.Run({"scrape", U("/page"), "--concurrency", n});
    EXPECT_EQ(r.exit_code, 0) << n << "\n" << r.err;
    EXPECT_NE(r.out.find("title: Mill notes\n"), std::string::npos) << r.out;
  }
}

// A word that is neither a URL nor a file says both.
TEST_F(ReadmeClaims, NeitherURLNorFile) {
  BinaryResult r = home.Run({"scrape", "nosuchfile.txt"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "Error: invalid URL: only absolute http and https URLs are supported: "
            "\"nosuchfile.txt\"; did you mean https://nosuchfile.txt? (no file named "
            "\"nosuchfile.txt\" exists either)\n");
}

}  // namespace
