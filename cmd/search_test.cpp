/*
 * Checks the search command on three levels without a network: the name parsing helpers alone,
 * whole command lines that must be refused, and the exact text of each layout. The refusals go
 * through Exec, which builds a fresh command tree and captures its exit code and both streams. The
 * layout tests call the printing functions on the shared hits in kHits and compare every byte. The
 * last test feeds canned searchers to runBackendSearch to see which failures are warned.
 */
#include "cmd/search.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/exit.h"
#include "cmd/root.h"
#include "lib/testkit/capture.h"

namespace quarn::cmd {
namespace {

using search::BackendError;
using Hit = search::Hit;

struct Outcome {
  int code;
  std::string out, err;
};

// Runs one command line in process. s is declared before root because the search action keeps a
// reference to it, so it must be destroyed after the tree. The returned error is turned into the
// code the process would exit with.
Outcome Exec(std::vector<std::string> args) {
  const Startup s = BuiltinStartup();
  auto root = NewRootCommand(s);
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  Error e = root->ExecuteContext(Background(), args);
  return {ExitCode(e, Background()), out.str(), err.str()};
}

TEST(SearchNames, ParseAndBackendListShape) {
  struct ParseCase {
    std::string value;
    std::vector<std::string> want;
  };
  // Repeats are dropped by exact spelling, so "Brave" and "brave" both stay while the second "exa"
  // goes. "all" gets no special meaning at this stage.
  const ParseCase parse[] = {
      {"brave,,brave", {"brave"}},
      {"", {}},
      {",", {}},
      {" exa , Brave,exa ,brave", {"exa", "Brave", "brave"}},
      {"all", {"all"}},
  };
  for (const auto& c : parse) EXPECT_EQ(parseMultiNames(c.value), c.want) << c.value;

  struct ShapeCase {
    std::string query;
    bool want;
  };
  // The trailing comma in "brave," leaves an empty piece, which is no backend. "auto,brave" is
  // false because auto isn't among the names looked up.
  const ShapeCase shape[] = {
      {"brave,exa", true},   {" brave , exa ", true},      {"brave", false},
      {"auto,brave", false}, {"espresso, grinder", false}, {"brave,", false},
  };
  for (const auto& c : shape) EXPECT_EQ(looksLikeBackendList(c.query), c.want) << c.query;
}

// Every refusal happens before any backend is asked, so none of these
// touches the network.
TEST(SearchCommand, RefusedSelections) {
  // Only a prefix is compared, so the rows on unknown backends can stop after "auto, " and needn't
  // follow the list of names.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // prefix after "Error: "
  };
  // Code 2 marks a command line that is wrong in itself: clashing flags, unknown names, a bad
  // limit. Code 5 marks a well-formed one whose backend can't serve, such as brave without a key
  // or auto as a federation member. The code and docs rows show that the limit check is shared.
  const Case cases[] = {
      {{"search", "--multi", "--random", "q"}, 2, "--multi and --random are mutually exclusive"},
      {{"search", "--random=ddg", "--multi=ddg", "q"},
       2,
       "--multi and --random are mutually exclusive"},
      {{"search", "--multi=ddg", "-b", "auto", "q"},
       2,
       "--multi and --backend are mutually exclusive"},
      {{"search", "-b", "ddg", "--random", "q"},
       2,
       "--random and --backend are mutually exclusive"},
      {{"search", "--multi=all,brave", "q"},
       2,
       "--multi: \"all\" cannot be combined with other backend names"},
      {{"search", "--random= brave, all", "q"},
       2,
       "--random: \"all\" cannot be combined with other backend names"},
      {{"search", "--multi", "brave,exa"},
       2,
       "--multi needs '=' for a backend list: did you mean --multi=brave,exa?"},
      {{"search", "--random", "ddg, searxng"},
       2,
       "--random needs '=' for a backend list: did you mean --random=ddg, searxng?"},
      {{"search", "--multi=ALL", "q"}, 2, "unknown search backend \"ALL\" (available: auto, "},
      {{"search", "-b", "nosuch", "q"}, 2, "unknown search backend \"nosuch\" (available: auto, "},
      // The limit setting's own check, as for the file and the environment.
      {{"search", "-l", "-3", "q"}, 2, "--limit: must be a positive integer, got \"-3\""},
      {{"search", "-l", "0", "--multi=all", "q"},
       2,
       "--limit: must be a positive integer, got \"0\""},
      {{"code", "-l", "-1", "q"}, 2, "--limit: must be a positive integer, got \"-1\""},
      {{"docs", "-l", "0", "q"}, 2, "--limit: must be a positive integer, got \"0\""},
      {{"search", "--multi=auto", "q"}, 5, "\"auto\" is not a federation member"},
      {{"search", "--random=brave", "q"}, 5, "brave: API key not set"},
      {{"search", "-b", "brave", "q"}, 5, "brave: API key not set"},
  };
  for (const auto& c : cases) {
    Outcome r = Exec(c.args);
    // The first argument after the command plus the query, enough to find the failing row.
    std::string label = c.args[1] + " " + c.args.back();
    EXPECT_EQ(r.code, c.code) << label << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.err)) << label << ": " << r.err;
    // Standard output stays empty on a refusal, so a script reading results sees nothing.
    EXPECT_EQ(r.out, "") << label;
  }
}

// The first hit mixes tab, newline, double space, em space and no-break space, so the plain layout
// can be seen to keep them and the minimal one to fold them. The second has no description and two
// backends, for the omitted line and the joined column.
const std::vector<Hit> kHits = {
    {"Tab\tand\nnew  line", "https://a.example/1", "", "one\u2003two\u00a0 three", "", {"brave"}},
    {"Plain", "https://b.example/2", "", "", "", {"brave", "exa"}},
};

TEST(SearchOutput, SingleBackendStyles) {
  struct Case {
    searchStyle style;
    std::vector<Hit> hits;
    std::string want;
  };
  const Case cases[] = {
      {{.json = false},
       kHits,
       "---\nquery: q\nbackend: exa\nresult_count: 2\n---\n"
       "Tab\tand\nnew  line\n  https://a.example/1\n  one\u2003two\u00a0 three\n\n"
       "Plain\n  https://b.example/2\n\n"},
      {{.minimal = true},
       kHits,
       "https://a.example/1\tTab and new line\tone two three\n"
       "https://b.example/2\tPlain\t\n"},
      // JSON wins over minimal; an empty list is [].
      {{.json = true, .minimal = true}, {}, "[]\n"},
      {{.json = true},
       {{"<b>", "https://c.example/?a=1&b=2", "", "", "", {}}},
       "[{\"title\":\"\\u003cb\\u003e\",\"url\":\"https://c.example/?a=1\\u0026b=2\"}]\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // An Error tests true when it holds a failure, so false means the printing succeeded.
    EXPECT_FALSE(printResults(out, c.style, "q", "exa", c.hits));
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(SearchOutput, SelectorLayouts) {
  const std::vector<BackendError> failed = {{"tavily", lib::base::NewError("HTTP 500")},
                                            {"ddg", lib::base::NewError("blocked")}};
  std::ostringstream multi;
  // Two of the four members failed, and they sit between the others, so the backends line must
  // skip them and keep the order: brave, exa.
  printMultiPlain(multi, "q", kHits, failed, {"brave", "tavily", "exa", "ddg"});
  EXPECT_EQ(multi.str(),
            "---\nquery: q\nbackends: brave, exa\nfailed: tavily (HTTP 500), ddg (blocked)\n"
            "result_count: 2\n---\n"
            "Tab\tand\nnew  line\n  https://a.example/1\n  one\u2003two\u00a0 three\n"
            "  found in: brave\n\n"
            "Plain\n  https://b.example/2\n  found in: brave, exa\n\n");

  std::ostringstream minimal;
  // The fourth column joins backends with a bare comma. "Plain" is followed by two tabs, one on
  // each side of its empty description.
  EXPECT_FALSE(printMultiResults(minimal, {.minimal = true}, "q", kHits, {}, {"brave", "exa"}));
  EXPECT_EQ(minimal.str(),
            "https://a.example/1\tTab and new line\tone two three\tbrave\n"
            "https://b.example/2\tPlain\t\tbrave,exa\n");

  std::ostringstream random;
  // The hit names two backends, yet no "found in" line is expected: the random layout shows only
  // the backend that answered.
  printRandomPlain(random, "q", "exa", {kHits[1]}, {failed[0]});
  EXPECT_EQ(random.str(),
            "---\nquery: q\nbackend: exa\nfailed: tavily (HTTP 500)\nresult_count: 1\n---\n"
            "Plain\n  https://b.example/2\n\n");
  std::ostringstream clean;
  // No hits and no failures leave the header alone, with a count of 0 and no failed line.
  printRandomPlain(clean, "q", "exa", {}, {});
  EXPECT_EQ(clean.str(), "---\nquery: q\nbackend: exa\nresult_count: 0\n---\n");
}

// Stands in for the automatic chain: it returns whatever the test last put in answer, and through
// SearchSelect also the backend and the failures.
struct FakeSelecting : search::SelectingSearcher {
  search::Selection answer;
  search::Result<std::vector<Hit>> Search(const Context&, const std::string&, int) const override {
    return answer.results;
  }
  search::Selection SearchSelect(const Context&, const std::string&, int) const override {
    return answer;
  }
};

// Derives from the plain Searcher, so it has no way to report a backend or earlier failures.
struct FakePlain : search::Searcher {
  search::Result<std::vector<Hit>> Search(const Context&, const std::string&, int) const override {
    return std::vector<Hit>{kHits[1]};
  }
};

TEST(SearchCommand, ChainFailuresAreWarnedEvenWhenTheSearchFails) {
  FakeSelecting chain;
  chain.answer.failures = {{"brave", lib::base::NewError("HTTP 429")},
                           {"exa", lib::base::NewError("timeout")}};
  chain.answer.results = {kHits[1]};
  chain.answer.backend = "ddg";
  {
    lib::testkit::TextCapture cap;
    backendAnswer got = runBackendSearch(Background(), chain, "q", 5, cap.Sink());
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.backend, "ddg");
    EXPECT_EQ(got.results.size(), 1u);
    // The warnings come in the order of the failures and in plain form, as runBackendSearch
    // doesn't use JSON.
    EXPECT_EQ(cap.Text(), "warn: brave: HTTP 429\nwarn: exa: timeout\n");
  }
  // The failures are left in place while the results and backend are cleared, so the second run
  // differs only in how the search ended.
  chain.answer.results.clear();
  chain.answer.backend.clear();
  chain.answer.err = lib::base::NewError("all backends failed");
  {
    lib::testkit::TextCapture cap;
    backendAnswer got = runBackendSearch(Background(), chain, "q", 5, cap.Sink());
    EXPECT_TRUE(got.err);
    // One line for each of the two failures; the final error is returned in the answer and adds no
    // third line.
    EXPECT_EQ(cap.Lines().size(), 2u);
  }
  // A plain searcher reports no backend and warns nothing.
  lib::testkit::TextCapture cap;
  backendAnswer got = runBackendSearch(Background(), FakePlain{}, "q", 5, cap.Sink());
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.backend, "");
  EXPECT_EQ(cap.Text(), "");
}

}  // namespace
}  // namespace quarn::cmd
