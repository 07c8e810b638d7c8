/*
 * Runs whole command lines in-process and compares exit code, standard output and standard error,
 * and also calls the configuration gate, the default marking and the version texts directly. Each
 * command-line case starts from a Startup, usually BuiltinStartup() with a few fields replaced,
 * which a new tree then reads. Fields must be set before the tree is built, and the record must
 * outlive it. Cases that touch files take their environment from a HomeRecord, so that they work
 * in its home.
 */
#include "cmd/root.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "cmd/exec_testing.h"
#include "cmd/exit.h"
#include "lib/testkit/env.h"

namespace quarn::cmd {
namespace {

TEST(Gate, InvalidConfigurationStopsOnlyCommandsThatUseIt) {
  // "config init" and "config set" below write the configuration file.
  lib::testkit::HomeRecord home;
  Startup broken = BuiltinStartup();
  broken.env = home.Env();
  broken.load_error = lib::base::NewError("config file /x/config.json: invalid character 'x'");
  // configGate puts the load error after "invalid configuration:\n", and the leading "Error: " is
  // added when the error is printed; the whole text is compared, so a second message would fail
  // too.
  const std::string gate =
      "Error: invalid configuration:\nconfig file /x/config.json: invalid character 'x'\n";
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // The empty argument list is the bare root command, which is gated like the others. "tag list"
  // is stopped here while plain "tag" appears among the open cases below.
  const Case gated[] = {
      {{"search", "q"}, 2}, {{"config"}, 2}, {{}, 2}, {{"cache", "x"}, 2}, {{"tag", "list"}, 2}};
  for (const auto& c : gated) {
    Outcome r = Exec(c.args, broken);
    EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "root" : c.args[0]);
    EXPECT_EQ(r.err, gate);
  }
  // These run normally (the not-built actions answer 1 with their own text).
  const std::vector<std::string> open[] = {{"version"},
                                           {"help"},
                                           {"completion", "bash"},
                                           {"config", "path"},
                                           {"config", "init"},
                                           {"config", "set", "limit", "3"},
                                           {"--version"},
                                           {"tag"},
                                           {"search", "--help"}};
  for (const auto& args : open) {
    Outcome r = Exec(args, broken);
    // Only the absence of the gate's text is checked, not the exit code, because some of these
    // commands may fail for reasons of their own.
    EXPECT_EQ(r.err.find("invalid configuration"), std::string::npos) << args[0] << " " << r.err;
  }
  // The argument rule wins over the gate.
  Outcome r = Exec({"search"}, broken);
  // The gate would also exit with 2, so the code alone cannot tell which check ran first; the
  // error text below decides it.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Error: requires at least 1 arg(s), only received 0\n");
}

TEST(Gate, CommandUsesConfig) {
  const Startup s = BuiltinStartup();
  auto root = NewRootCommand(s);
  auto find = [&](std::vector<std::string> path) { return root->Find(path).cmd; };
  // The root has no parent, so commandUsesConfig compares an empty parent name and "quarn" matches
  // none of its exceptions.
  EXPECT_TRUE(commandUsesConfig(*root));
  EXPECT_TRUE(commandUsesConfig(*find({"config"})));
  EXPECT_FALSE(commandUsesConfig(*find({"config", "set"})));
  // "zsh" is exempt through its parent's name, "completion"; "set" above needs both its own name
  // and the parent "config" to match.
  EXPECT_FALSE(commandUsesConfig(*find({"completion", "zsh"})));
  EXPECT_FALSE(commandUsesConfig(*find({"help"})));
  // "init" and "status" elsewhere are ordinary commands.
  EXPECT_TRUE(commandUsesConfig(*find({"crawl", "status"})));
  EXPECT_TRUE(commandUsesConfig(*find({"browser", "install"})));
}

TEST(Tree, ArgumentRulesAndCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The exit code differs between commands for the same kind of mistake: an unknown word after
  // "doctor" or "extract" gives 2, but after "version", "tag list" or "mcp serve" it gives 1. "tag
  // x", "browser" and "mcp" succeed with nothing on standard error.
  const Case cases[] = {
      {{"search"}, 2, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"config", "set", "backend"}, 2, "Error: accepts 2 arg(s), received 1\n"},
      {{"crawl", "status", "a", "b"}, 2, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"crawl"}, 2, "Error: accepts 1 arg(s), received 0\n"},
      {{"tag", "add", "t"}, 2, "Error: requires at least 2 arg(s), only received 1\n"},
      {{"doctor", "x"}, 2, "Error: unknown command \"x\" for \"quarn doctor\"\n"},
      {{"extract", "x"}, 2, "Error: unknown command \"x\" for \"quarn extract\"\n"},
      {{"version", "x"}, 1, "Error: unknown command \"x\" for \"quarn version\"\n"},
      {{"tag", "list", "x"}, 1, "Error: unknown command \"x\" for \"quarn tag list\"\n"},
      {{"mcp", "serve", "x"}, 1, "Error: unknown command \"x\" for \"quarn mcp serve\"\n"},
      {{"search", "q", "--limit", "x"},
       1,
       "Error: invalid argument \"x\" for \"-l, --limit\" flag: \"x\" is not a whole "
       "number\n"},
      {{"tag", "x"}, 0, ""},
      {{"browser"}, 0, ""},
      {{"mcp"}, 0, ""},
  };
  for (const auto& c : cases) {
    Outcome r = Exec(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(Tree, FlagDefaultsComeFromTheStartupState) {
  Startup s = BuiltinStartup();
  // These fields are copied from config when the record is constructed, so a later change to
  // s.config would not reach them; the test sets the fields themselves.
  s.backend = "searxng";
  s.limit = 12;
  s.searxng_url = "http://127.0.0.1:9999";
  Outcome r = Exec({"search", "--help"}, s);
  EXPECT_NE(r.out.find("(default \"searxng\")"), std::string::npos);
  EXPECT_NE(r.out.find("max number of results (default 12)"), std::string::npos);
  EXPECT_NE(r.out.find("SearXNG instance URL (default \"http://127.0.0.1:9999\")"),
            std::string::npos);
}

// Two trees live side by side, and each action reads the state its own tree
// was built from when it runs, not the one built last.
TEST(Tree, EachTreeRunsOnItsOwnStartupState) {
  lib::testkit::HomeRecord home;
  Startup broken = BuiltinStartup();
  broken.env = home.Env();
  broken.load_error = lib::base::NewError("config file /x/config.json: bad");
  // A backend unlike the built-in one makes a mix-up visible: if the clean tree read this record,
  // its overview would mark sourcegraph instead of grepapp.
  broken.code_backend = "sourcegraph";
  Startup clean = BuiltinStartup();
  clean.env = home.Env();
  auto gated = NewRootCommand(broken);
  auto open = NewRootCommand(clean);
  // Takes a finished tree, so one tree can run several times. The streams are local to the call,
  // so they must be set again before each execution.
  auto run = [](Command& root, std::vector<std::string> args) {
    std::ostringstream out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    Error e = root.ExecuteContext(Background(), args);
    return Outcome{ExitCode(e, Background()), out.str(), err.str()};
  };
  Outcome r = run(*open, {});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  code        grepapp (default), sourcegraph, github\n"),
            std::string::npos);
  // The clean tree was built last and has just run; a state shared between trees would let this
  // run pass the gate with 0.
  r = run(*gated, {});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Error: invalid configuration:\nconfig file /x/config.json: bad\n");
  r = run(*open, {"config"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"code_backend\": \"grepapp\""), std::string::npos) << r.out;
}

TEST(Root, OverviewMarksConfiguredDefaults) {
  Outcome r = Exec({});
  EXPECT_EQ(r.code, 0);
  // Matching across the line break also fixes the order: the mcp row must directly follow extract.
  EXPECT_NE(r.out.find("  extract     Convert piped HTML to clean markdown\n  mcp "),
            std::string::npos);
  // Names are padded to ten columns and followed by two spaces, hence six spaces after "search".
  // "auto" is put in front by selectableBackends and is not in the registry list.
  EXPECT_NE(r.out.find("  search      auto (default), brave, ddg,"), std::string::npos);
  EXPECT_NE(r.out.find("  code        grepapp (default), sourcegraph, github\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  docs        context7 (default)\n"), std::string::npos);

  Startup s = BuiltinStartup();
  s.backend = "ddg";
  s.docs_backend = "local";  // hidden: nothing is marked
  r = Exec({}, s);
  EXPECT_NE(r.out.find("  search      auto, brave, ddg (default), searxng,"), std::string::npos);
  // The line break right after the name proves that no " (default)" follows.
  EXPECT_NE(r.out.find("  docs        context7\n"), std::string::npos);
}

TEST(Root, JoinWithDefault) {
  EXPECT_EQ(joinWithDefault({"a", "b"}, "b"), "a, b (default)");
  // The comparison is exact, so a default that differs in case marks nothing.
  EXPECT_EQ(joinWithDefault({"a", "b"}, "B"), "a, b");
  EXPECT_EQ(joinWithDefault({}, "a"), "");
}

TEST(Version, Texts) {
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    const char* name;
    BuildStamps stamps;
    BuildInfo info;
    std::string version, short_version, ua;
  };
  // A stamped version wins over the build info; a "dev" or empty stamp gives way to a recorded
  // version, except "(devel)". Only "dev" gets the commit's first seven digits in the short text.
  // The User-Agent form drops the "v" and falls back to "dev" for pseudo versions and those with a
  // plus sign.
  const Case cases[] = {
      {"dev with commit",
       {"dev", "", ""},
       {true, "(devel)", {{"vcs.revision", commit}}},
       "dev",
       "dev (0123456)",
       "dev"},
      {"recorded release", {"dev", "", ""}, {true, "v1.4.0", {}}, "v1.4.0", "v1.4.0", "1.4.0"},
      {"pseudo version",
       {"", "", ""},
       {true, "v0.0.0-20240101120000-abcdef123456", {}},
       "v0.0.0-20240101120000-abcdef123456",
       "v0.0.0-20240101120000-abcdef123456",
       "dev"},
      {"plus sign",
       {"dev", "", ""},
       {true, "v1.4.0+dirty", {}},
       "v1.4.0+dirty",
       "v1.4.0+dirty",
       "dev"},
      {"stamped",
       {"v2.0.1", "abc", "2026-01-01T00:00:00Z"},
       {true, "(devel)", {{"vcs.revision", commit}}},
       "v2.0.1",
       "v2.0.1",
       "2.0.1"},
      {"no build info", {"dev", "", ""}, {}, "dev", "dev", "dev"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionInfo(c.stamps, c.info).version, c.version) << c.name;
    EXPECT_EQ(shortVersion(c.stamps, c.info), c.short_version) << c.name;
    EXPECT_EQ(userAgentVersion(c.stamps, c.info), c.ua) << c.name;
  }
  // With no stamped date, the date comes from vcs.time.
  EXPECT_EQ(
      versionInfo({"dev", "", ""}, {true, "(devel)", {{"vcs.revision", commit}, {"vcs.time", "t"}}})
          .date,
      "t");
}

TEST(Version, PseudoVersions) {
  // The time part needs exactly 14 digits: 20240101120000 passes, while 2024010112000 has 13 and
  // fails. A "0." may stand before it, but "1." may not.
  const std::pair<const char*, bool> cases[] = {
      {"1.2.3-20240101120000-abcdef", true},
      {"1.2.4-0.20240101120000-abcdef", true},
      {"1.2.3-rc.1", false},
      {"1.2.3-beta-2", false},
      {"1.2.3", false},
      {"1.2.4-1.20240101120000-abc", false},
      {"1.2.3-2024010112000-abc", false},
  };
  for (auto [v, want] : cases) EXPECT_EQ(isPseudoVersion(v), want) << v;
}

TEST(Version, Report) {
  VersionInfo v{"dev", "0123456789abcdef", ""};
  UpdateReport none;
  none.json = R"({"available":false,"source":"none"})";
  std::string plain = versionReport(v, none, false);
  EXPECT_TRUE(plain.starts_with("quarn dev\n  commit: 0123456789abcdef\n  gcc:    ")) << plain;
  UpdateReport avail = none;
  avail.available = true;
  avail.latest_version = "v9.9.9";
  avail.release_url = "https://example.com/r";
  // The command field is empty here, so the release address takes its place on the "command:"
  // line.
  EXPECT_TRUE(versionReport(v, avail, false)
                  .ends_with("\nUpdate available: v9.9.9\n  command: https://example.com/r\n"));
  std::string json = versionReport({"dev", "<&>", ""}, none, true);
  EXPECT_TRUE(json.starts_with("{\"arch\":")) << json;
  EXPECT_NE(json.find("\"commit\":\"\\u003c\\u0026\\u003e\""), std::string::npos) << json;
  EXPECT_NE(
      json.find(",\"update\":{\"available\":false,\"source\":\"none\"},\"version\":\"dev\"}\n"),
      std::string::npos);
}

// Notices of commands without output of their own go to the start-up
// record's warning sink, not straight to standard error.
TEST(Tree, NoticesGoToTheHandedWarningSink) {
  lib::testkit::HomeRecord home;
  std::mutex mu;
  std::string said;
  Startup s = BuiltinStartup();
  s.env = home.Env();
  // The sink appends, under a lock because it may be called from worker threads, and holds
  // references to mu and said, which are therefore declared before the record.
  s.deps.warn = [&](std::string_view text) {
    std::lock_guard lock(mu);
    said += text;
  };
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"config", "init"}, "created " + home.ConfigDir() + "/quarn/config.json\n"},
      {{"config", "set", "limit", "7"}, "set limit = 7\n"},
      {{"crawl", "status"}, "No crawls found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // All rows share one sink, so the text of the previous row must go first.
    said.clear();
    Outcome got = Exec(c.args, s);
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(said, c.want);
    // An empty standard error shows that the notice went to the sink alone and was not printed
    // twice.
    EXPECT_EQ(got.err, "");
  }
}

}  // namespace
}  // namespace quarn::cmd
