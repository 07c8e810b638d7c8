/*
 * Runs a small command tree from end to end and compares the functions it calls and the text it
 * prints with exact expectations. The tree's hooks and actions append to a shared trace, and both
 * output streams point at string buffers, so a test can see the order of calls as well as help,
 * error and completion text. Exec empties the trace and the buffers before it hands the words to
 * the root, so a check sees the last run only. Table tests build a fresh tree for each case, while
 * the help layout and script tests run one tree several times.
 */
#include "lib/cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/base/format.h"

namespace quarn::lib::cli {
namespace {

// A small tree: root (runnable, --json), "search <query>" with flags and a
// rule, "tag" group with "list" and "show", "cache" runnable group.
struct Tree {
  // The hooks and actions capture this, and the root keeps the addresses of out and err, so a Tree
  // must stay where it was built; a moved one would leave them pointing at the old object.
  std::unique_ptr<Command> root = std::make_unique<Command>("app", "Test app");
  std::ostringstream out, err;
  std::vector<std::string> trace;
  BoolFlag json;
  StringFlag backend;  // search's
  IntFlag limit;       // search's

  Tree() {
    root->long_help = "A test application.  \n";
    root->version = "1.0";
    root->version_template = "app {{.Version}}\n";
    // Persistent on the root, so the commands below accept --json too, and their help lists it
    // under Global Flags.
    json = BoolFlag(root->PersistentFlags().Bool("json", 0, false, "output as JSON"));
    root->run = Record("root");
    // c is the command being run, not the root that owns the hook: "search q" leaves "pre:search"
    // in the trace.
    root->persistent_pre_run = [this](Command& c, const Args&) -> Error {
      trace.push_back("pre:" + c.Name());
      return {};
    };
    root->persistent_post_run = [this](Command& c, const Args&) -> Error {
      trace.push_back("post:" + c.Name());
      return {};
    };
    auto& search = root->AddCommand("search <query>", "Search things");
    search.args = MinimumNArgs(1);
    search.run = Record("search", true);
    // Leaves "check" between the persistent hook and the action, so the trace shows the order of
    // the two pre-run hooks.
    search.pre_run = [this](Command&, const Args&) -> Error {
      trace.push_back("check");
      return {};
    };
    auto& backend_flag = search.Flags().String("backend", 'b', "auto", "search backend");
    backend_flag.completions = {"auto", "ddg"};
    backend = StringFlag(backend_flag);
    limit = IntFlag(search.Flags().Int("limit", 'l', 5, "max number of results"));
    search.Flags().Bool("scrape", 0, false, "scrape results");
    search.Flags().StringList("allow", 0, {}, "filters");
    // With a no_opt_default the flag may stand without a value. Help shows this as string[="all"],
    // and completion does not take the word after it for its value.
    search.Flags().String("multi", 0, "", "federated").no_opt_default = "all";
    auto& tag = root->AddCommand("tag", "Bookmarks");
    auto& list = tag.AddCommand("list", "List every tag");
    list.args = NoArgs();
    list.run = Record("list");
    list.example = "  app tag list --json";
    auto& show = tag.AddCommand("show <tag>", "Show a tag");
    show.args = ExactArgs(1);
    show.run = Record("show");
    // Has both an action and a child, unlike tag: "cache x" runs the action with x, while "tag x
    // y" prints help.
    auto& cache = root->AddCommand("cache", "Show cache stats");
    cache.run = Record("cache");
    cache.AddCommand("clear", "Remove all cached pages").run = Record("clear");
    root->SetOut(&out);
    root->SetErr(&err);
  }

  // Records a run; search_flags adds the search command's own flags.
  RunFunc Record(std::string name, bool search_flags = false) {
    // Captures this and not the handles, because the constructor calls Record before it assigns
    // backend and limit; they are read when the action runs. The name is copied, since the lambda
    // outlives this call.
    return [this, name, search_flags](Command&, const Args& a) -> Error {
      std::string t = "run:" + name;
      for (auto& w : a) t += " " + w;
      if (*json) t += " json";
      // changed() keeps the defaults "auto" and 5 out of the trace, so an entry appears only for a
      // flag that was given.
      if (search_flags && backend.changed()) t += " backend=" + *backend;
      if (search_flags && limit.changed()) t += " limit=" + std::to_string(*limit);
      trace.push_back(t);
      // A first word "fail" makes the action itself fail, after its trace entry is written, so the
      // test can tell a failed action from one that did not run.
      if (!a.empty() && a[0] == "fail") return base::NewError("it failed");
      return {};
    };
  }

  Error Exec(std::vector<std::string> args) {
    out.str("");
    err.str("");
    trace.clear();
    return root->ExecuteContext(Background(), args);
  }
  std::string Trace() const {
    std::string s;
    for (auto& t : trace) s += (s.empty() ? "" : "|") + t;
    return s;
  }
};

// Covers how words are divided between command names, flag values and arguments. In {"search",
// "-b", "search", "x"} the second "search" is the value of -b, so only x reaches the action; in
// {"search", "search"} it is an argument.
TEST(Execute, FindsCommandsAndRunsHooksInOrder) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "pre:app|run:root|post:app"},
      {{"search", "q"}, "pre:search|check|run:search q|post:search"},
      // Flags may stand before the command name; the persistent flag works anywhere.
      {{"--json", "search", "q"}, "pre:search|check|run:search q json|post:search"},
      {{"search", "-l", "7", "q", "--json"},
       "pre:search|check|run:search q json limit=7|post:search"},
      {{"search", "-b", "search", "x"}, "pre:search|check|run:search x backend=search|post:search"},
      // Only the first occurrence of the name is the command.
      {{"search", "search"}, "pre:search|check|run:search search|post:search"},
      {{"cache", "x"}, "pre:cache|run:cache x|post:cache"},
      {{"cache", "clear"}, "pre:clear|run:clear|post:clear"},
      // A failing action skips the post-run hook.
      {{"search", "fail"}, "pre:search|check|run:search fail"},
  };
  for (const auto& [args, want] : cases) {
    Tree t;
    (void)t.Exec(args);  // the trace is checked below
    EXPECT_EQ(t.Trace(), want) << (args.empty() ? "" : args[0]);
  }
}

// Compares the whole error stream, so a message printed twice or followed by usage text fails. An
// unknown word at the root ends with the "Run" hint; one refused by NoArgs, as in "tag list x",
// does not.
TEST(Execute, ErrorsArePrintedOnceWithoutUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"serch"},
       "Error: unknown command \"serch\" for \"app\"\n\nDid you mean this?\n\tsearch\n\n"
       "Run 'app --help' for usage.\n"},
      {{"zzzzzz"}, "Error: unknown command \"zzzzzz\" for \"app\"\nRun 'app --help' for usage.\n"},
      // Letter case is ignored.
      {{"CACH"},
       "Error: unknown command \"CACH\" for \"app\"\n\nDid you mean this?\n\tcache\n\n"
       "Run 'app --help' for usage.\n"},
      {{"search"}, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"tag", "show"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"tag", "list", "x"}, "Error: unknown command \"x\" for \"app tag list\"\n"},
      {{"search", "q", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"search", "q", "-l", "x"},
       "Error: invalid argument \"x\" for \"-l, --limit\" flag: \"x\" is not a whole "
       "number\n"},
      {{"search", "fail"}, "Error: it failed\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    EXPECT_TRUE(t.Exec(c.args)) << c.args[0];
    EXPECT_EQ(t.err.str(), c.err);
    // Only this case gets as far as the action, so its hooks do run. In the others the command, a
    // flag or the argument count is refused first, and a "pre:" entry would mean that the check
    // came too late.
    if (c.args.size() == 2 && c.args[1] == "fail") continue;  // the action's own error
    EXPECT_EQ(t.Trace().find("pre:"), std::string::npos)
        << "hooks ran for " << c.args[0] << ": " << t.Trace();
  }
}

TEST(Execute, HelpVersionAndGroupsRunNoHooks) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"-h"},
                                        {"search", "-h"},
                                        {"--version"},
                                        {"-v"},
                                        {"tag"},
                                        {"tag", "x", "y"},
                                        {"search", "q", "-xh"}}) {
    Tree t;
    Error e = t.Exec(args);
    // The word bundles -x and -h; a request for help must not hide the unknown letter beside it.
    if (args.back() == "-xh") {
      EXPECT_TRUE(e);  // -x is unknown: the error wins
      continue;
    }
    EXPECT_FALSE(e) << args[0] << ": " << e.Message();
    EXPECT_EQ(t.Trace(), "") << args[0];
    EXPECT_EQ(t.err.str(), "");
  }
  // The version flag belongs to the root alone: -v prints the filled template there, while the
  // same tree refuses --version after "search".
  Tree t;
  (void)t.Exec({"-v"});  // the output is checked below
  EXPECT_EQ(t.out.str(), "app 1.0\n");
  (void)t.Exec({"search", "--version"});  // the error text is checked below
  EXPECT_EQ(t.err.str(), "Error: unknown flag: --version\n");
}

// Pins blanks as well as words. The trailing blanks of long_help are dropped, each flag block is
// aligned to its own widest entry, and the defaults 5 and "auto" are shown while false and the
// empty string are not. The hidden request commands must not be listed.
TEST(Help, Layout) {
  Tree t;
  ASSERT_FALSE(t.Exec({"--help"}));
  EXPECT_EQ(t.out.str(),
            "A test application.\n\n"
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n\n"
            "Available Commands:\n"
            "  cache       Show cache stats\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  search      Search things\n"
            "  tag         Bookmarks\n\n"
            "Flags:\n"
            "  -h, --help      help for app\n"
            "      --json      output as JSON\n"
            "  -v, --version   version for app\n\n"
            "Use \"app [command] --help\" for more information about a command.\n");
  ASSERT_FALSE(t.Exec({"help", "search"}));
  EXPECT_EQ(t.out.str(),
            "Search things\n\n"
            "Usage:\n"
            "  app search <query> [flags]\n\n"
            "Flags:\n"
            "      --allow strings          filters\n"
            "  -b, --backend string         search backend (default \"auto\")\n"
            "  -h, --help                   help for search\n"
            "  -l, --limit int              max number of results (default 5)\n"
            "      --multi string[=\"all\"]   federated\n"
            "      --scrape                 scrape results\n\n"
            "Global Flags:\n"
            "      --json   output as JSON\n");
  // The example is printed as it stands, so its indent of two blanks comes from the record.
  ASSERT_FALSE(t.Exec({"tag", "list", "--help"}));
  EXPECT_EQ(t.out.str(),
            "List every tag\n\n"
            "Usage:\n"
            "  app tag list [flags]\n\n"
            "Examples:\n"
            "  app tag list --json\n\n"
            "Flags:\n"
            "  -h, --help   help for list\n\n"
            "Global Flags:\n"
            "      --json   output as JSON\n");
}

TEST(Help, UnknownTopicGoesToStandardError) {
  Tree t;
  // An unknown topic is no error of the run, but standard output stays empty, so a reader of a
  // pipe does not take the usage text for help.
  ASSERT_FALSE(t.Exec({"help", "nope"}));
  EXPECT_EQ(t.out.str(), "");
  EXPECT_TRUE(t.err.str().starts_with("Unknown help topic [`nope`]\nUsage:\n  app [flags]\n"))
      << t.err.str();
}

TEST(Completion, Requests) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The last word of a request is the partial word at the cursor and may be empty. After "search
  // q" nothing is known to fit, so directive 0 lets the shell offer files. In the "-" case --limit
  // is absent because the words before already set it.
  const Case cases[] = {
      {{"__complete", "se"}, "search\tSearch things\n:4\n"},
      {{"__complete", ""},
       "cache\tShow cache stats\ncompletion\tGenerate the autocompletion script for the specified "
       "shell\nhelp\tHelp about any command\nsearch\tSearch things\ntag\tBookmarks\n:4\n"},
      {{"__completeNoDesc", "tag", ""}, "list\nshow\n:4\n"},
      {{"__completeNoDesc", "search", "--s"}, "--scrape\n:4\n"},
      {{"__completeNoDesc", "search", "--limit", "3", "-"},
       "--allow\n--backend\n-b\n--help\n-h\n--json\n--multi\n--scrape\n:4\n"},
      {{"__completeNoDesc", "search", "-b", ""}, "auto\nddg\n:4\n"},
      {{"__completeNoDesc", "search", "--backend=d"}, "--backend=ddg\n:4\n"},
      {{"__completeNoDesc", "search", "q", ""}, ":0\n"},
      {{"__completeNoDesc", "help", "ta"}, "tag\n:4\n"},
      {{"__completeNoDesc", "nope", ""}, ":1\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    // Even the ":1" case returns no error; the failure travels in the directive.
    ASSERT_FALSE(t.Exec(c.args));
    EXPECT_EQ(t.out.str(), c.out) << c.args[1];
  }
}

TEST(Completion, ScriptsNameTheProgram) {
  Tree t;
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    ASSERT_FALSE(t.Exec({"completion", shell}));
    // This also matches __completeNoDesc, the request that the bash script makes.
    EXPECT_NE(t.out.str().find("__complete"), std::string::npos) << shell;
    EXPECT_NE(t.out.str().find("app"), std::string::npos) << shell;
  }
}

// "serch" lacks one letter, and a difference in letter case costs nothing. "kitten" becomes
// "sitting" by two replacements and one insertion.
TEST(Levenshtein, Distance) {
  EXPECT_EQ(Levenshtein("serch", "search"), 1);
  EXPECT_EQ(Levenshtein("SEARCH", "search"), 0);
  EXPECT_EQ(Levenshtein("", "abc"), 3);
  EXPECT_EQ(Levenshtein("kitten", "sitting"), 3);
}

}  // namespace
}  // namespace quarn::lib::cli
