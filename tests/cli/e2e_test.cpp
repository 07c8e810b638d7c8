// End-to-end tests of the quarn executable's command line.
#include "lib/testkit/e2e.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "lib/base/context.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/env.h"

namespace {

using quarn::lib::testkit::BinaryOptions;
using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;
using quarn::lib::testkit::TempDir;

// Pins the split between exit codes. A wrong argument count ends with 2, an unknown command or
// flag or a malformed flag value with 1, and a group given a stray word still succeeds. Standard
// error is compared as a whole, so the closing line break and any hint lines are part of what is
// checked.
TEST(CLI, UsageErrorsAndExitCodes) {
  E2EEnv home;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The doctor and version rows share their wording but not their code, so a code cannot be worked
  // out from the message text. In the --allow row the value is read as a CSV record: in a"b the
  // quote is the second character, hence column 2.
  const Case cases[] = {
      {{"serch"},
       1,
       "Error: unknown command \"serch\" for \"quarn\"\n\nDid you mean this?\n\tsearch\n\n"
       "Run 'quarn --help' for usage.\n"},
      {{"search"}, 2, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"config", "set", "backend"}, 2, "Error: accepts 2 arg(s), received 1\n"},
      {{"crawl", "status", "a", "b"}, 2, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"doctor", "x"}, 2, "Error: unknown command \"x\" for \"quarn doctor\"\n"},
      {{"version", "x"}, 1, "Error: unknown command \"x\" for \"quarn version\"\n"},
      {{"search", "q", "--nope"}, 1, "Error: unknown flag: --nope\n"},
      {{"search", "q", "--limit"}, 1, "Error: flag needs an argument: --limit\n"},
      {{"crawl", "x", "--allow", "a\"b"},
       1,
       "Error: invalid argument \"a\\\"b\" for \"--allow\" flag: parse error on line 1, column 2: "
       "bare \" in non-quoted-field\n"},
      {{"tag", "x"}, 0, ""},
      {{"browser"}, 0, ""},
  };
  // The failure messages print args[0], so a row needs at least one word.
  for (const auto& c : cases) {
    BinaryResult r = home.Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0] << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The table looks at the code and standard error only; this run shows that the group's help goes
  // to standard output.
  BinaryResult group = home.Run({"tag", "x"});
  EXPECT_TRUE(group.out.starts_with("Save sources under project or topic labels")) << group.out;
}

TEST(CLI, VersionFlagAndCommand) {
  E2EEnv home;
  BinaryResult flag = home.Run({"--version"});
  EXPECT_EQ(flag.exit_code, 0);
  EXPECT_TRUE(flag.out.starts_with("quarn ")) << flag.out;
  // The first line break is also the last character, so the output is exactly one line. Empty
  // output would make both sides npos and match, which is why the prefix check before it matters.
  EXPECT_EQ(flag.out.find('\n'), flag.out.size() - 1);
  EXPECT_EQ(home.Run({"-v"}).out, flag.out);

  BinaryResult json = home.Run({"version", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  // The JSON is matched by fragments, without spaces after the colons, so the values that differ
  // between builds need not be known here.
  EXPECT_TRUE(json.out.starts_with("{\"arch\":")) << json.out;
  EXPECT_NE(json.out.find("\"update\":{"), std::string::npos);
  EXPECT_NE(json.out.find("\"available\":false"), std::string::npos);
  EXPECT_NE(json.out.find("\"source\":\"none\""), std::string::npos);
}

// Runs quarn with standard output on fd (a descriptor of the test).
BinaryResult QuarnTo(const E2EEnv& home, int fd, const std::vector<std::string>& args) {
  namespace base = quarn::lib::base;
  base::Command cmd;
  // The first element is the executable's own path; the words of the case follow it.
  cmd.argv = {home.Binary()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = home.Env();
  cmd.dir = home.Path();
  // Standard output goes to the caller's descriptor and is not captured, so the returned result
  // has only an exit code and standard error; its out stays empty.
  cmd.out = base::Stdio::ToFd(fd);
  cmd.timeout = std::chrono::seconds(60);
  auto r = base::RunCommand(base::Background(), cmd);
  BinaryResult out;
  out.exit_code = r.exit_code;
  out.err = std::move(r.err_out.data);
  return out;
}

// One policy for output in every style: a reader that has gone ends the
// command quietly with success, any other failed write is exit 1 with one
// line on standard error.
TEST(CLI, OutputThatCannotBeWritten) {
  E2EEnv home;
  // On Linux a write to /dev/full fails with ENOSPC, which gives a repeatable full disk without
  // filling one.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int fds[2];
  // With its read end closed before a command starts, the pipe makes a write fail as it does when
  // a reader such as head has left. Close-on-exec keeps stray copies of these descriptors out of
  // the children; an inherited read end would count as a reader.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // nobody reads
  // The first element names its type because the loop cannot deduce one from a list of bare
  // braces. The empty entry is quarn with no words.
  for (std::vector<std::string> args : {std::vector<std::string>{"version"},
                                        {"version", "--json"},
                                        {"tag", "list"},
                                        {"tag", "list", "--json"},
                                        {"config", "path"},
                                        {},
                                        {"search", "--help"}}) {
    // Only a label for failures, but args[0] must not be touched for the empty entry. A single
    // word appears twice, as in "version version".
    std::string what = args.empty() ? "quarn" : args[0] + " " + args.back();
    BinaryResult r = QuarnTo(home, full, args);
    EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "Error: write /dev/stdout: no space left on device\n") << what;
    // The same words again, now into the pipe without a reader: success and nothing on standard
    // error.
    r = QuarnTo(home, fds[1], args);
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << what;
  }
  ::close(full);
  ::close(fds[1]);
}

TEST(CLI, InvalidConfigurationGatesCommandsThatUseIt) {
  E2EEnv home;
  TempDir dir;
  // The JSON stops after the colon, so the file exists and can be read but does not parse.
  std::string path = dir.WriteFile("config.json", "{\"limit\": ");
  // Set on home, so every later run in this test sees the broken file.
  home.extra = {"QUARN_CONFIG=" + path};
  for (std::vector<std::string> args :
       {std::vector<std::string>{"search", "q"}, {"config"}, {}, {"cache", "x"}}) {
    BinaryResult r = home.Run(args);
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "root" : args[0]);
    // Only the start is compared, because the parser's own detail follows the path.
    EXPECT_TRUE(r.err.starts_with("Error: invalid configuration:\nconfig file " + path)) << r.err;
  }
  // These must succeed outright, not merely avoid the message: a broken file must not take away
  // the version, the help or the completion script.
  for (std::vector<std::string> args : {std::vector<std::string>{"version"},
                                        {"help"},
                                        {"completion", "bash"},
                                        {"--version"},
                                        {"search", "--help"}}) {
    BinaryResult r = home.Run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << "\n" << r.err;
    EXPECT_EQ(r.err.find("invalid configuration"), std::string::npos) << args[0];
  }
  // The configuration commands that repair a broken file are not gated
  // (config set then reads the file itself; its own tests cover that).
  for (std::vector<std::string> args :
       {std::vector<std::string>{"config", "path"}, {"config", "init"}}) {
    BinaryResult r = home.Run(args);
    // Only the absence of the gate's message is checked; the exit code of these two commands is
    // left open here.
    EXPECT_EQ(r.err.find("invalid configuration"), std::string::npos) << args[1] << ": " << r.err;
  }
  // The argument rule is checked before the gate.
  BinaryResult r = home.Run({"search"});
  EXPECT_EQ(r.exit_code, 2);
  // The gate and the argument rule both end with 2, so only the text tells which of them answered.
  EXPECT_EQ(r.err, "Error: requires at least 1 arg(s), only received 0\n");
}

TEST(CLI, HelpMatchesGoldenTexts) {
  E2EEnv home;
  // The last row reaches its page through the help command instead of the --help flag.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--help"}, "root.txt"},
      {{"scrape", "--help"}, "scrape.txt"},
      {{"help", "tag", "show"}, "tag_show.txt"},
  };
  for (const auto& [args, file] : cases) {
    BinaryResult r = home.Run(args);
    EXPECT_EQ(r.exit_code, 0);
    // A golden file that cannot be read counts as empty text, so it shows up as a mismatch with
    // the printed help and not as a skipped case.
    EXPECT_EQ(r.out,
              quarn::lib::base::ReadFile(std::string(QUARN_SOURCE_DIR "/tests/cli/golden/") + file)
                  .value_or(""))
        << file;
  }
}

// The help's piped-input example, run by bash with cat in the place of the
// command, hands over one URL a line.
TEST(CLI, ScrapeHelpPipeExampleGivesOneURLALine) {
  E2EEnv home;
  BinaryResult help = home.Run({"scrape", "--help"});
  ASSERT_EQ(help.exit_code, 0);
  const std::string label = "Stdin pipe:";
  size_t at = help.out.find(label);
  ASSERT_NE(at, std::string::npos) << help.out;
  // Takes the rest of the label's own line: the start is moved past the label, and the length is
  // the distance from there to the line break.
  std::string line =
      help.out.substr(at + label.size(), help.out.find('\n', at) - at - label.size());
  const std::string command = "| quarn scrape";
  size_t cmd_at = line.find(command);
  ASSERT_NE(cmd_at, std::string::npos) << line;
  // The pipe sign and whatever stands before it stay as printed, so bash runs the example's own
  // producer. An example whose escapes did not become real line breaks would fail the comparison
  // below.
  line.replace(cmd_at, command.size(), "| cat");
  quarn::lib::base::Command sh{.argv = {"bash", "-c", line}};
  auto run = quarn::lib::base::RunCommand(quarn::lib::base::Background(), sh);
  ASSERT_TRUE(run.Ok()) << run.error.Message();
  EXPECT_EQ(run.out.data, "url1\nurl2\n") << line;
}

// Writes the completion script of one shell and asks the shell for the
// candidates of partial command lines.
class ShellCompletion : public ::testing::Test {
 protected:
  E2EEnv home;
  // Holds the script and is also the shell's working folder, so files written here are what file
  // name completion finds.
  TempDir dir;

  std::string Script(const std::string& shell) {
    BinaryResult r = home.Run({"completion", shell});
    EXPECT_EQ(r.exit_code, 0);
    // Returns the path of the written script, which the tests pass to the shell as an argument.
    return dir.WriteFile("quarn." + shell, r.out);
  }
  // Runs the shell with the executable's folder first on PATH.
  BinaryResult Shell(const std::string& shell, const std::vector<std::string>& args) {
    // Has to come before Options() is taken from home, or the shell would run with the earlier
    // path.
    home.path = quarn::lib::base::filepath::Dir(home.Binary()) + ":/usr/bin:/bin";
    BinaryOptions options = home.Options();
    // Replaces the folder chosen by home, so that relative names such as urls.txt complete against
    // the test's own files.
    options.dir = dir.Path();
    return quarn::lib::testkit::RunBinary("/usr/bin/" + shell, args, options);
  }
};

TEST_F(ShellCompletion, Bash) {
  std::string script = Script("bash");
  dir.WriteFile("urls.txt", "https://example.com/\n");
  // For --backend=dd the candidate is the bare ddg: bash breaks words at the equals sign by
  // default, so a reply replaces only the part after it.
  const std::pair<std::string, std::string> cases[] = {
      // Positional words of scrape complete file names; group words do not.
      {"quarn scrape ur", "urls.txt\n"},
      {"quarn tag ur", "\n"},  // no candidate: printf prints one empty line
      {"quarn se", "search\n"},
      {"quarn tag ", "add\nlist\nremove\nshow\n"},
      {"quarn crawl --de", "--deny\n--depth\n"},
      {"quarn search --backend=dd", "ddg\n"},
      {"quarn --json completion f", "fish\n"},
  };
  for (const auto& [line, want] : cases) {
    // Outside interactive completion bash does not fill the COMP variables, so the command sets
    // them. After the -c text, "bash" becomes $0, the script $1 and the line $2. The cursor is put
    // at the end: "quarn se" gives COMP_POINT 8. Reading "quarn tag " into COMP_WORDS yields just
    // two words, so the final blank is visible only in COMP_LINE.
    BinaryResult r = Shell("bash", {"--norc", "-c",
                                    "source \"$1\"; COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}; "
                                    "read -r -a COMP_WORDS <<<\"$COMP_LINE\"; __quarn_complete; "
                                    "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                    "bash", script, line});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, want) << line;
  }
}

TEST_F(ShellCompletion, Zsh) {
  // The loop below rebuilds zsh's completion state by hand. "quarn se" splits into two words, so
  // CURRENT is 2; "quarn mcp " gets an empty third word for its final blank, so CURRENT is 3 and
  // the candidates are those after mcp.
  std::string script = Script("zsh");
  // One shell for every case: compinit is slow. The script must register
  // itself with compdef once compinit has run.
  BinaryResult r =
      Shell("zsh", {"-f", "-c",
                    "autoload -U compinit && compinit -u -D; source \"$1\"; "
                    "[[ ${_comps[quarn]} == _quarn ]] || print 'not registered'; "
                    "for line in 'quarn se' 'quarn mcp ' 'quarn docs --re'; do "
                    "words=(${(z)line}); [[ $line == *' ' ]] && words+=(''); CURRENT=${#words}; "
                    "__quarn_candidates; print -rl -- $reply; print -- --; done",
                    "zsh", script});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A "--" line closes each case's candidates. The text "not registered" would land in this same
  // output and break the match.
  EXPECT_EQ(r.out,
            "search:Search the web and return results\n--\n"
            "serve:Start the MCP server over stdio\n--\n"
            "--resolve:resolve library name instead of searching\n--\n");
}

TEST_F(ShellCompletion, Fish) {
  std::string script = Script("fish");
  const std::pair<std::string, std::string> cases[] = {
      {"quarn se", "search\tSearch the web and return results\n"},
      {"quarn config ",
       "init\tCreate a default config file\npath\tPrint the config file path\n"
       "set\tSet a config value\n"},
      {"quarn code -", ""},  // checked below: flags with descriptions
  };
  // Fish prints each candidate with a tab and its description. Its -c arguments start at $argv[1],
  // with no placeholder for a program name as in bash and zsh.
  for (const auto& [line, want] : cases) {
    BinaryResult r =
        Shell("fish", {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]", script, line});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // An empty expectation does not mean empty output here; it selects the search for one flag
    // line in a longer list.
    if (want.empty()) {
      EXPECT_NE(r.out.find("--regex\tinterpret query as a regular expression"), std::string::npos)
          << r.out;
      continue;
    }
    EXPECT_EQ(r.out, want) << line;
  }
}

}  // namespace
