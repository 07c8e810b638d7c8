/*
 * Checks the passive notice by running commands and comparing what lands on standard error, how
 * often the lookup ran and what the cache file records. Each Run builds a new checker and a new
 * UpdateNotice, so between runs the update state survives only in the cache folder. The last test
 * runs no command and checks how a status turns into report texts.
 */
#include "cmd/update.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cmd/exec_testing.h"
#include "lib/base/fs.h"
#include "lib/testkit/env.h"

namespace quarn::cmd {
namespace {

namespace base = lib::base;
namespace testkit = lib::testkit;

// The real command tree with the notice wired to a checker over a temporary
// cache folder, a fixed clock, a fake environment and a counted lookup.
class NoticeTest : public ::testing::Test {
 protected:
  std::shared_ptr<const updatecheck::Checker> MakeChecker() {
    updatecheck::Options o;
    o.getenv = [this](std::string_view n) { return Env(n); };
    // A clock that stands still keeps two runs on the same day, which the once-a-day test depends
    // on.
    o.now = [] { return *base::ParseRFC3339("2026-03-10T09:00:00Z"); };
    o.cache_dir = [this]() -> Result<std::string> { return dir_.Path(); };
    o.home_dir = [this]() -> Result<std::string> { return dir_.Path(); };
    o.executable = []() -> Result<std::string> { return std::string("/opt/quarn"); };
    // The counter tells a run that did a lookup from one that answered from the cache.
    o.fetch = [this](const Context&) -> Result<updatecheck::Release> {
      fetches_++;
      // Newer than the v1.4.9 that Run gives as the running version, so a notice is due unless a
      // rule holds it back.
      return updatecheck::Release{"v1.5.0", ""};
    };
    o.release_page = "https://example.test/releases/latest";
    return std::make_shared<const updatecheck::Checker>(std::move(o));
  }
  std::string Env(std::string_view n) const {
    auto it = env_.find(std::string(n));
    return it == env_.end() ? "" : it->second;
  }

  Outcome Run(std::vector<std::string> args) {
    notice_ = std::make_shared<UpdateNotice>(
        UpdateNoticeOptions{MakeChecker(), "v1.4.9", [this](std::string_view n) { return Env(n); },
                            [this](int fd) { return fd == 2 && terminal_; }});
    Startup s = BuiltinStartup();
    // Both hooks hold the same notice, since emit prints what prepare stored in it.
    s.prepare_notice = [n = notice_](Command& c, bool json) { n->prepareUpdateNotice(c, json); };
    s.print_notice = [n = notice_](Command& c) { n->emitUpdateNotice(c); };
    return Exec(std::move(args), s);
  }
  // A file that cannot be read counts as not marked.
  bool Marked() const {
    auto text = base::ReadFile(dir_.Join("quarn/update-check.json"));
    return text && text->find("\"last_notified_version\": \"v1.5.0\"") != std::string::npos;
  }

  testkit::TempDir dir_;
  std::map<std::string, std::string> env_;
  bool terminal_ = true;
  int fetches_ = 0;
  std::shared_ptr<UpdateNotice> notice_;
};

constexpr const char* kNotice =
    "A newer quarn is available: v1.5.0\nUpdate: https://example.test/releases/latest\n";

TEST_F(NoticeTest, FollowsASuccessfulCommandOnceADay) {
  Outcome r = Run({});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("quarn \u2014 web search")) << r.out;
  EXPECT_EQ(r.err, kNotice);
  EXPECT_EQ(fetches_, 1);
  EXPECT_TRUE(Marked());
  // Shown: the same day stays quiet, without another lookup.
  r = Run({});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fetches_, 1);
}

TEST_F(NoticeTest, AFailedCommandPrintsNothingAndLeavesTheNoticeDue) {
  Outcome r = Run({"search", "q", "--backend", "nosuch"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("Error: unknown search backend")) << r.err;
  EXPECT_EQ(r.err.find("newer quarn"), std::string::npos);
  EXPECT_FALSE(Marked());
  // The next successful command still shows the notice, because the failed one did not record it
  // as shown.
  EXPECT_EQ(Run({}).err, kNotice);
}

// Each case starts without cached state, so only its arguments, environment and terminal flag
// decide whether the notice appears.
TEST_F(NoticeTest, SkipRules) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool terminal;
    bool shown;
  } cases[] = {
      {{}, {}, false, false},          // standard error not a terminal
      {{"--json"}, {}, true, false},   // JSON output
      {{"version"}, {}, true, false},  // shows the status itself
      {{"help"}, {}, true, false},
      {{"tag"}, {}, true, false},  // a group without an action
      {{}, {{"CI", " True "}}, true, false},
      {{}, {{"CI", "1"}}, true, false},
      {{}, {{"CI", "yes"}}, true, true},  // not a CI marker
      {{}, {{"QUARN_NO_UPDATE_NOTIFIER", "on"}}, true, false},
      {{}, {{"QUARN_CRAWL_WORKER", "c1"}}, true, false},  // the background crawl worker
      {{"__complete", "se"}, {}, true, false},            // the shells' completion request
  };
  for (const auto& c : cases) {
    env_ = c.env;
    terminal_ = c.terminal;
    fetches_ = 0;
    // Without this the CI=yes case, which shows the notice, would leave its mark behind, and the
    // cases after it would stay quiet even if their own rules were broken.
    ASSERT_FALSE(base::RemoveAll(dir_.Join("quarn")));
    Outcome r = Run(c.args);
    std::string what = c.args.empty() ? "quarn" : c.args[0];
    EXPECT_EQ(r.code, 0) << what;
    EXPECT_EQ(r.err.find("newer quarn") != std::string::npos, c.shown) << what << r.err;
    // A skipped notice must not cost a lookup either, so the rules have to be tested before
    // GetStatus is called.
    EXPECT_EQ(fetches_, c.shown ? 1 : 0) << what;
  }
  // `mcp serve` speaks the protocol on its streams.
  env_.clear();
  terminal_ = true;
  const Startup s = BuiltinStartup();
  auto root = NewRootCommand(s);
  // The environment is empty and every descriptor is a terminal, so the command alone decides the
  // results below.
  UpdateNotice n(
      {MakeChecker(), "v1.4.9", [](std::string_view) { return ""; }, [](int) { return true; }});
  EXPECT_TRUE(n.shouldSkipPassiveUpdateNotice(root->Find({"mcp", "serve"}).cmd));
  // The counter-check: an ordinary command passes the rules, so the result for `mcp serve` does
  // not come from the set-up.
  EXPECT_FALSE(n.shouldSkipPassiveUpdateNotice(root->Find({"scrape"}).cmd));
  EXPECT_TRUE(n.shouldSkipPassiveUpdateNotice(nullptr));
}

TEST(UpdateReport, CarriesTheWholeStatus) {
  updatecheck::Status s;
  s.available = true;
  s.latest_version = "v2.0.0\x1b[2J";
  s.install_type = "source";
  s.command = "https://example.test/r";
  s.release_url = "https://example.test/r";
  s.source = "cache";
  UpdateReport r = updateReport(s);
  EXPECT_EQ(r.json, R"({"checked_at":"0001-01-01T00:00:00Z","cache_stale":false,"available":true,)"
                    R"("latest_version":"v2.0.0\u001b[2J","install_type":"source",)"
                    R"("command":"https://example.test/r","release_url":"https://example.test/r",)"
                    R"("source":"cache"})");
  // Only the escape byte itself is removed; the printable [2J after it stays.
  EXPECT_EQ(r.latest_version, "v2.0.0[2J");
  EXPECT_TRUE(versionReport({"v1.0.0", "", ""}, r, false)
                  .ends_with("\nUpdate available: v2.0.0[2J\n  command: https://example.test/r\n"));
  EXPECT_EQ(updateCheckUserAgent(),
            "quarn/" + toolchainVersion() + " (" + buildOS() + "/" + buildArch() + ")");
}

}  // namespace
}  // namespace quarn::cmd
