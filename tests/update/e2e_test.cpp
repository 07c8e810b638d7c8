// End-to-end tests of the update check: a release-stamped quarn against a
// fake release service on 127.0.0.1, with standard error on a
// pseudo-terminal where the notice needs one.
#include "lib/testkit/e2e.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/base/fs.h"
#include "lib/base/time.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/server.h"

namespace {

namespace base = quarn::lib::base;
namespace testkit = quarn::lib::testkit;
using testkit::BinaryOptions;
using testkit::BinaryResult;

constexpr const char* kReleasePath = "/repos/quarn/quarn/releases/latest";
constexpr const char* kReleasePage = "https://github.com/quarn/quarn/releases/latest";
const std::string kNotice =
    std::string("A newer quarn is available: v9.9.9\nUpdate: ") + kReleasePage + "\n";

class UpdateE2E : public ::testing::Test {
 protected:
  UpdateE2E() {
    home_.quiet_update = false;
    home_.tags_path.clear();
    home_.extra = {"QUARN_RELEASE_API_URL=" + srv_.BaseUrl()};
  }
  // Runs the stamped build with a whole environment of its own: a fresh
  // home, the fake release service, no CI marker.
  BinaryResult Run(const std::vector<std::string>& args, bool terminal,
                   std::vector<std::string> extra_env = {}, std::string binary = QUARN_BINARY) {
    BinaryOptions o;
    o.env = home_.Env(extra_env);
    o.stderr_terminal = terminal;
    // A bound for a run that hangs, far above any run on a loaded machine;
    // no expectation depends on how long a run takes.
    o.timeout = std::chrono::seconds(120);
    BinaryResult r = testkit::RunBinary(binary, args, o);
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  std::string StatePath() const { return home_.CacheDir() + "/quarn/update-check.json"; }
  std::string State() const { return base::ReadFile(StatePath()).value_or(""); }
  void Seed(const base::Time& checked, const std::string& latest = "v9.9.9") {
    ASSERT_FALSE(base::MkdirAll(home_.CacheDir() + "/quarn", 0700));
    ASSERT_FALSE(base::WriteFile(StatePath(),
                                 R"({"schema_version":1,"last_checked_at":")" +
                                     checked.RFC3339Nano() + R"(","latest_version":")" + latest +
                                     R"(","update_available":true})",
                                 0600));
  }
  void SeedFresh() { Seed(base::Now()); }
  // The failure time the state file records; empty when it records none.
  std::string FailedAt() const {
    const std::string key = "\"last_check_failed_at\": \"";
    std::string st = State();
    size_t at = st.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return st.substr(at, st.find('"', at) - at);
  }
  bool Marked() const {
    return State().find("\"last_notified_version\": \"v9.9.9\"") != std::string::npos;
  }

  testkit::E2EEnv home_;
  testkit::LoopbackServer srv_;
};

TEST_F(UpdateE2E, NoticeFollowsASuccessfulCommandInATerminalOnceADay) {
  SeedFresh();
  BinaryResult r = Run({}, true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("quarn \u2014 web search")) << r.out;
  EXPECT_EQ(r.err, kNotice);
  EXPECT_TRUE(Marked()) << State();
  EXPECT_EQ(base::Stat(StatePath())->Perm(), 0600u);
  EXPECT_EQ(srv_.RequestCount(), 0u);  // a fresh answer needs no lookup

  EXPECT_EQ(Run({}, true).err, "");
}

TEST_F(UpdateE2E, NoNoticeWhereItWouldNotBeSeenOrAfterAFailure) {
  SeedFresh();
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    std::vector<std::string> env;
    int code;
    std::string err;
  } cases[] = {
      {{}, false, {}, 0, ""},  // standard error is a pipe
      {{"--json"}, true, {}, 0, ""},
      {{}, true, {"CI= True "}, 0, ""},
      {{}, true, {"QUARN_NO_UPDATE_NOTIFIER=yes"}, 0, ""},
      {{}, true, {"QUARN_CRAWL_WORKER=c0ffee"}, 0, ""},
      {{"mcp", "serve"}, true, {}, 0, ""},
      {{"version"}, true, {}, 0, ""},
      {{"tag"}, true, {}, 0, ""},
      {{"search", "q", "--backend", "nosuch"}, true, {}, 2, ""},
  };
  for (const auto& c : cases) {
    BinaryResult r = Run(c.args, c.terminal, c.env);
    std::string what = c.args.empty() ? "quarn" : c.args[0];
    EXPECT_EQ(r.exit_code, c.code) << what << r.err;
    EXPECT_EQ(r.err.find("newer quarn"), std::string::npos) << what << ": " << r.err;
  }
  EXPECT_FALSE(Marked());
  // /dev/null is not a terminal.
  BinaryOptions o;
  o.env = home_.Env();
  EXPECT_EQ(testkit::RunBinary("/bin/sh", {"-c", home_.Binary() + " 2>/dev/null"}, o).exit_code, 0);
  EXPECT_FALSE(Marked());
  // Still due for the next successful command.
  EXPECT_EQ(Run({}, true).err, kNotice);
  EXPECT_EQ(srv_.RequestCount(), 0u);
}

TEST_F(UpdateE2E, VersionAsksTheReleaseServiceAndShowsTheWholeStatus) {
  srv_.Get(
      kReleasePath,
      testkit::Reply::Json(R"({"tag_name":"1.5.0","html_url":"https://example.test/tag/v1.5.0"})"));
  BinaryResult r = Run({"version"}, false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("quarn v1.4.9\n")) << r.out;
  EXPECT_TRUE(
      r.out.ends_with(std::string("\nUpdate available: v1.5.0\n  command: ") + kReleasePage + "\n"))
      << r.out;
  auto reqs = srv_.RequestsTo(kReleasePath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Accept"), "application/vnd.github+json");
  EXPECT_TRUE(reqs[0].Header("User-Agent").starts_with("quarn/")) << reqs[0].Header("User-Agent");
  EXPECT_NE(reqs[0].Header("User-Agent").find(" (linux/"), std::string::npos);

  BinaryResult j = Run({"version", "--json"}, false);
  EXPECT_NE(j.out.find(std::string(R"("update":{"checked_at":")")), std::string::npos) << j.out;
  EXPECT_NE(
      j.out.find(std::string(R"("cache_stale":false,"available":true,"latest_version":"v1.5.0",)"
                             R"("install_type":"manual","command":")") +
                 kReleasePage +
                 R"(","release_url":"https://example.test/tag/v1.5.0","source":"cache"})"),
      std::string::npos)
      << j.out;
  EXPECT_EQ(srv_.RequestCount(), 1u);  // once a day
  // The version command shows the status but never records a notice.
  EXPECT_EQ(State().find("last_notified_version"), std::string::npos);
}

TEST_F(UpdateE2E, BadReleaseServicesNeverFailOrHoldUpTheCommand) {
  struct Case {
    const char* name;
    testkit::Reply reply;
  } cases[] = {
      {"hang", testkit::Reply::Json(R"({"tag_name":"v9.9.9"})").StallHeaders()},
      {"500", testkit::Reply::Status(500, "oops")},
      {"malformed", testkit::Reply::Json(R"({"tag_name":"v9.9)")},
      {"huge",
       testkit::Reply::Json(R"({"tag_name":"v9.9.9","body":")" + std::string(8u << 20, 'x') + "\"}")
           .Chunked(1 << 16)},
  };
  for (auto& c : cases) {
    srv_.Get(kReleasePath, c.reply);
    ASSERT_FALSE(base::RemoveAll(home_.CacheDir() + "/quarn"));
    BinaryResult v = Run({"version"}, true);
    EXPECT_EQ(v.exit_code, 0) << c.name;
    EXPECT_EQ(v.out.find("Update available"), std::string::npos) << c.name << v.out;
    BinaryResult r = Run({}, true);
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_TRUE(r.out.starts_with("quarn \u2014")) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_FALSE(base::Exists(StatePath())) << c.name;  // nothing known, nothing written
    srv_.Release();
  }

  // With a day-old answer on file a failed lookup is recorded, and the next
  // commands use the stored answer for six hours without asking again. The
  // notice's lookup has a short budget: on a loaded machine it can run out
  // before the request is even sent, which is recorded as a failure too, and
  // a request can reach the server after the command has ended. So what is
  // checked is the state file, which tells both apart from a new lookup.
  srv_.Get(kReleasePath, testkit::Reply::Status(500, "oops"));
  Seed(base::Now().Add(-std::chrono::hours(30)));
  EXPECT_EQ(Run({}, true).err, "");
  const std::string failed = FailedAt();
  EXPECT_FALSE(failed.empty()) << State();
  EXPECT_NE(failed, "0001-01-01T00:00:00Z") << State();
  EXPECT_EQ(Run({}, true).err, kNotice);
  EXPECT_EQ(FailedAt(), failed);  // no second lookup was made

  // A corrupt state file counts as none and never fails the command. A
  // lookup that completes within its budget replaces the file whole and the
  // notice follows; one that runs out leaves the file as it was. (That the
  // replacement is whole whatever the timing is the checker's own test.)
  srv_.Get(kReleasePath, testkit::Reply::Json(R"({"tag_name":"v9.9.9"})"));
  const std::string corrupt = "{\"schema_version\":1,\"last_checked_at\":";
  ASSERT_FALSE(base::WriteFile(StatePath(), corrupt, 0600));
  BinaryResult r = Run({}, true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("quarn \u2014")) << r.out;
  if (r.err.empty()) {
    EXPECT_EQ(State(), corrupt);
  } else {
    EXPECT_EQ(r.err, kNotice);
    EXPECT_TRUE(
        State().starts_with("{\n  \"schema_version\": 1,\n  \"current_version\": \"v1.4.9\","))
        << State();
    EXPECT_TRUE(Marked());
  }
}

TEST_F(UpdateE2E, InstallKindOfABuildInstalledFromSource) {
  std::string bin = home_.Home() + "/.local/bin";
  ASSERT_FALSE(base::MkdirAll(bin, 0755));
  auto data = base::ReadFile(home_.Binary());
  ASSERT_TRUE(data);
  ASSERT_FALSE(base::WriteFile(bin + "/quarn", *data, 0755));
  BinaryResult r =
      Run({"version", "--json"}, false, {"QUARN_NO_UPDATE_NOTIFIER=1"}, bin + "/quarn");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(
      r.out.find(std::string(R"("available":false,"install_type":"source","command":")") +
                 kReleasePage + R"(","release_url":")" + kReleasePage + R"(","source":"none"})"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(srv_.RequestCount(), 0u);
  EXPECT_FALSE(base::Exists(StatePath()));

  BinaryResult custom = Run({"version", "--json"}, false,
                            {"QUARN_NO_UPDATE_NOTIFIER=1", "QUARN_UPDATE_COMMAND=make install"});
  EXPECT_NE(custom.out.find(R"("install_type":"manual","command":"make install")"),
            std::string::npos)
      << custom.out;
}

}  // namespace
