/*
 * Exercises the update check end to end with no real network, clock or home folder. CheckFixture
 * turns its members into the Options callbacks, so a test sets a member, calls Make() and reads
 * back the Status, the error and the state file. A new Checker is usually made per call, which
 * means that what one call leaves for the next travels through that file in the temporary cache
 * folder. ReleaseFixture adds a loopback HTTP server and runs FetchLatestRelease against it, alone
 * or plugged in as the scripted lookup. Ages and back-off periods come from moving now_, while the
 * time-out test spends real time.
 */
#include "updatecheck/updatecheck.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "httpx/client.h"
#include "lib/base/fs.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"

namespace quarn::updatecheck {
namespace {

namespace base = lib::base;
namespace testkit = lib::testkit;
using std::chrono::hours;
using std::chrono::milliseconds;

// Doubles as the expected update command: the "source", "manual" and "unknown" kinds answer with
// the release page, so many checks below compare a command with this address.
constexpr const char* kPage = "https://example.test/quarn/releases/latest";

// Builds a status with an update on offer without running a lookup; the fields not set here stay
// empty or zero.
Status Available(std::string latest, std::string command = "") {
  Status s;
  s.available = true;
  s.latest_version = std::move(latest);
  s.command = std::move(command);
  return s;
}

// Dereferences the parse result unchecked, so the text has to be a valid RFC 3339 time.
Time At(const char* rfc3339) {
  return *base::ParseRFC3339(rfc3339);
}

// A checker over a temporary cache folder, a settable clock, a fake
// environment and a scripted release lookup that counts its calls.
class CheckFixture : public ::testing::Test {
 protected:
  // The timestamps in the tests are chosen relative to this start: a state checked at
  // 2026-03-09T10:00:00Z is 23 hours old, one checked at 08:00 that day 25 hours.
  CheckFixture() : now_(At("2026-03-10T09:00:00Z")) {}

  // The callbacks capture this and read the members when called, so a change to now_, env_ or
  // fetch_ also reaches a Checker made earlier. A Checker from here must not outlive the fixture.
  Checker Make() {
    Options o;
    o.getenv = [this](std::string_view n) {
      auto it = env_.find(std::string(n));
      return it == env_.end() ? std::string() : it->second;
    };
    o.now = [this] { return now_; };
    o.cache_dir = [this]() -> Result<std::string> { return cache_dir_; };
    o.home_dir = [this]() -> Result<std::string> { return home_; };
    o.executable = [this]() -> Result<std::string> { return exe_; };
    // A path without an entry in links_ resolves to itself, as a path that is no symbolic link
    // would.
    o.eval_symlinks = [this](const std::string& p) -> Result<std::string> {
      auto it = links_.find(p);
      return it == links_.end() ? p : it->second;
    };
    // Counts before the scripted lookup runs, so failed attempts are included in fetches_. With
    // fetch_ empty the lookup succeeds with v1.5.0.
    o.fetch = [this](const Context& ctx) -> Result<Release> {
      fetches_++;
      if (fetch_) return fetch_(ctx);
      return Release{"v1.5.0", "https://example.test/quarn/releases/tag/v1.5.0"};
    };
    o.release_page = kPage;
    o.install_bin_dir = "/usr/local/bin";
    return Checker(std::move(o));
  }

  std::string StatePath() const { return cache_dir_ + "/quarn/update-check.json"; }
  // An Error converts to true when something failed, hence ASSERT_FALSE for success. A failed
  // ASSERT here leaves just this helper; the calling test carries on.
  void WriteState(const std::string& text) {
    ASSERT_FALSE(base::MkdirAll(cache_dir_ + "/quarn", 0700));
    ASSERT_FALSE(base::WriteFile(StatePath(), text, 0600));
  }
  // A state file that last checked at `checked` (and failed at `failed`).
  void WriteStateAt(const char* checked, const char* failed = "0001-01-01T00:00:00Z",
                    const char* latest = "v1.5.0") {
    // The year 0001 is the zero time and stands for "never". The text leaves out fields the
    // checker itself writes, such as current_version and install_type, so these tests also rely on
    // absent fields being accepted.
    WriteState(std::string(R"({"schema_version":1,"last_checked_at":")") + checked +
               R"(","last_check_failed_at":")" + failed + R"(","latest_version":")" + latest +
               R"(","release_url":"https://example.test/r","update_available":true,)"
               R"("last_notified_at":"0001-01-01T00:00:00Z"})");
  }
  // A missing file reads as "", so a search in the result fails as a normal expectation.
  std::string ReadState() const { return base::ReadFile(StatePath()).value_or(""); }

  // Has to stay ahead of cache_dir_ and home_: members are initialised in declaration order and
  // both call dir_.Join.
  testkit::TempDir dir_;
  std::string cache_dir_ = dir_.Join("cache");
  std::string home_ = dir_.Join("home");
  // Lies outside the known install folders but is named quarn, which makes the default kind
  // "manual".
  std::string exe_ = "/opt/tools/quarn";
  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> links_;
  Time now_;
  int fetches_ = 0;
  std::function<Result<Release>(const Context&)> fetch_;
};

TEST(Versions, NormaliseParseCompare) {
  EXPECT_EQ(normalizeVersion(" 1.5.0 "), "v1.5.0");
  EXPECT_EQ(normalizeVersion("v1.5.0"), "v1.5.0");
  EXPECT_EQ(normalizeVersion("  "), "");
  EXPECT_EQ(parseVersion("1.2.3"), (std::array<uint64_t, 3>{1, 2, 3}));
  EXPECT_EQ(parseVersion("v1.2.3-rc.1+meta"), (std::array<uint64_t, 3>{1, 2, 3}));
  // The last entry is above the largest uint64_t, 18446744073709551615, so an overflowing number
  // has to be refused, not wrapped round.
  for (const char* bad : {"dev", "(devel)", "1.2", "1.2.3.4", "1..3", "v1.2.x", "nightly", "",
                          "1.2.-3", "1.2.99999999999999999999"})
    EXPECT_FALSE(parseVersion(bad)) << bad;
  // v1.10.0 against v1.9.0 shows that parts are compared as numbers, since as text "10" sorts
  // before "9". A side that does not parse gives 0, so "dev" is not older than v9.9.9.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"v1.4.9", "1.5.0", -1},  {"v1.5.0", "v1.4.9", 1}, {"v1.5.0-rc.1", "v1.5.0", 0},
      {"v1.10.0", "v1.9.0", 1}, {"dev", "v9.9.9", 0},    {"v1.0.0", "nightly", 0},
      {"v2.0.0", "v2.0.1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST_F(CheckFixture, InstallKindsAndTheirCommands) {
  // The rows mix letter case, backslashes and an .exe ending, because detection works on a
  // normalised path. quarn-2.exe is "unknown" since its base name is not quarn. The row with a
  // link is found to be Homebrew through the resolved path, as /usr/bin/quarn itself says nothing
  // about it.
  struct Case {
    std::string exe, method, want;
    std::string link = "";
  } cases[] = {
      {home_ + "/.local/bin/quarn", "", "source"},
      {"/usr/local/bin/quarn", "", "source"},  // this build's install folder
      {"/srv/x/.local/bin/quarn.exe", "", "source"},
      {"C:\\Tools\\QUARN.EXE", "", "manual"},
      {"/work/build/quarn", "", "manual"},
      {"C:\\Tools\\quarn-2.exe", "", "unknown"},
      {"/home/linuxbrew/.linuxbrew/CELLAR/Quarn/1.0/bin/quarn", "", "homebrew"},
      {"/usr/bin/quarn", "", "homebrew", "/home/linuxbrew/.linuxbrew/Cellar/quarn/1.0/bin/quarn"},
      {"/usr/bin/quarn", " Homebrew ", "homebrew"},
      {"/usr/bin/quarn", "SOURCE", "source"},
      {"/usr/bin/quarn", "go", "manual"},  // an unknown word means: detect
  };
  for (const auto& c : cases) {
    exe_ = c.exe;
    env_["QUARN_INSTALL_METHOD"] = c.method;
    // Needed because several rows share /usr/bin/quarn: with the Cellar link left over, the last
    // row would come out as "homebrew" and not "manual".
    links_.clear();
    if (!c.link.empty()) links_[c.exe] = c.link;
    EXPECT_EQ(Make().detectInstallType(), c.want) << c.exe;
  }
  exe_ = "/usr/bin/quarn";
  env_.clear();
  Checker c = Make();
  EXPECT_EQ(c.renderCommand("homebrew"), "brew upgrade quarn");
  EXPECT_EQ(c.renderCommand("source"), kPage);
  EXPECT_EQ(c.renderCommand("manual"), kPage);
  EXPECT_EQ(c.renderCommand("unknown"), kPage);
  // The variable is trimmed and overrides the command for all four kinds, Homebrew included.
  env_["QUARN_UPDATE_COMMAND"] = "  sudo apt upgrade quarn ";
  for (const char* kind : {"homebrew", "source", "manual", "unknown"})
    EXPECT_EQ(Make().renderCommand(kind), "sudo apt upgrade quarn");
}

TEST_F(CheckFixture, OptOutVariable) {
  // " Yes " covers trimming and letter case together. Words outside the accepted four, "off" and
  // "0" among them, leave the notifier on.
  for (auto [value, off] : std::vector<std::pair<const char*, bool>>{{" Yes ", true},
                                                                     {"1", true},
                                                                     {"TRUE", true},
                                                                     {"on", true},
                                                                     {"0", false},
                                                                     {"no", false},
                                                                     {"", false},
                                                                     {"off", false}}) {
    env_["QUARN_NO_UPDATE_NOTIFIER"] = value;
    EXPECT_EQ(Make().Disabled(), off) << value;
  }
}

TEST_F(CheckFixture, NoReleaseVersionOrOptOutMeansNoFileAndNoRequest) {
  // None of these parses as three numbers, so there is nothing to compare a release with and
  // GetStatus answers "none" before any lookup. The install kind, command and page are filled in
  // all the same.
  for (const char* running : {"dev", "1.2", "", "v(devel)"}) {
    auto [s, err] = Make().GetStatus(Context(), running, true, milliseconds(400));
    EXPECT_FALSE(err);
    EXPECT_EQ(s.source, "none");
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.release_url, kPage);
    EXPECT_EQ(s.install_type, "manual");
    EXPECT_EQ(s.command, kPage);
  }
  env_["QUARN_NO_UPDATE_NOTIFIER"] = "yes";
  // This old answer holds v1.5.0, which is newer than the running v1.0.0. Getting "none" therefore
  // shows that opting out also bypasses the stored answer.
  WriteStateAt("2020-01-01T00:00:00Z");
  auto [s, err] = Make().GetStatus(Context(), "v1.0.0", true, milliseconds(400));
  EXPECT_EQ(s.source, "none");
  EXPECT_FALSE(s.available);
  // The counter is not reset in this test, so it covers the four odd versions and the opt-out call
  // together.
  EXPECT_EQ(fetches_, 0);
  // latest_version is empty here and is therefore missing from the JSON, while the zero time is
  // still written out.
  EXPECT_EQ(StatusJSON(s),
            R"({"checked_at":"0001-01-01T00:00:00Z","cache_stale":false,"available":false,)"
            R"("install_type":"manual","command":"https://example.test/quarn/releases/latest",)"
            R"("release_url":"https://example.test/quarn/releases/latest","source":"none"})");
  // The variable is still set, so even a status with an update on offer earns no notice.
  EXPECT_FALSE(Make().ShouldNotify(Available("v2.0.0")));
}

TEST_F(CheckFixture, FirstLookupIsLiveAndWritesTheStateFile) {
  fetch_ = [](const Context&) -> Result<Release> {
    return Release{"v1.5.0", "https://example.test/r?a=1&b=2"};
  };
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(s.source, "live");
  EXPECT_TRUE(s.available);
  EXPECT_FALSE(s.cache_stale);
  EXPECT_EQ(s.latest_version, "v1.5.0");
  EXPECT_EQ(s.checked_at, now_);
  EXPECT_EQ(
      Make().FormatNotice(s),
      "A newer quarn is available: v1.5.0\nUpdate: https://example.test/quarn/releases/latest");
  // Compares the whole text, so field order, indentation and the final newline are part of the
  // format. last_notified_version does not appear as long as no notice has been marked.
  EXPECT_EQ(ReadState(), R"({
  "schema_version": 1,
  "current_version": "v1.4.9",
  "last_checked_at": "2026-03-10T09:00:00Z",
  "last_check_failed_at": "0001-01-01T00:00:00Z",
  "latest_version": "v1.5.0",
  "release_url": "https://example.test/r?a=1\u0026b=2",
  "update_available": true,
  "install_type": "manual",
  "update_command": "https://example.test/quarn/releases/latest",
  "last_notified_at": "0001-01-01T00:00:00Z"
}
)");
  EXPECT_EQ(base::Stat(StatePath())->Perm(), 0600u);
  EXPECT_EQ(base::Stat(cache_dir_ + "/quarn")->Perm(), 0700u);

  // Within the day the stored answer is used; with fetching off likewise.
  now_ = now_.Add(hours(23));
  auto [again, err2] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  EXPECT_FALSE(err2);
  // The clock moved 23 hours, one short of renewal, so the count stays at the first lookup.
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(again.source, "cache");
  EXPECT_FALSE(again.cache_stale);
  EXPECT_TRUE(again.available);
  EXPECT_EQ(again.release_url, "https://example.test/r?a=1&b=2");
}

TEST_F(CheckFixture, StaleAnswersAndTheBackOffAfterAFailure) {
  // Three rows are due for renewal and differ in the recorded failure. At 09:00 a failure at 04:00
  // is 5 hours old and blocks the lookup, so the 25-hour-old answer is returned as stale; one at
  // 02:00 is 7 hours old, past the six-hour limit, and the lookup runs.
  struct Case {
    const char *checked, *failed;
    bool fetched, stale;
    std::string source;
  } cases[] = {
      {"2026-03-09T10:00:00Z", "0001-01-01T00:00:00Z", false, false, "cache"},  // 23 h
      {"2026-03-09T08:00:00Z", "2026-03-10T04:00:00Z", false, true, "cache"},   // failed 5 h ago
      {"2026-03-09T08:00:00Z", "2026-03-10T02:00:00Z", true, false, "live"},    // failed 7 h ago
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", true, false, "live"},    // never checked
  };
  for (const auto& c : cases) {
    // Replaces the state left by the previous row, which may have stored a fresh answer.
    WriteStateAt(c.checked, c.failed);
    fetches_ = 0;
    auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
    EXPECT_FALSE(err);
    EXPECT_EQ(fetches_, c.fetched ? 1 : 0) << c.checked << " " << c.failed;
    EXPECT_EQ(s.cache_stale, c.stale) << c.checked;
    EXPECT_EQ(s.source, c.source) << c.checked;
  }
  // Fetching not allowed: the stale answer as it is, no request.
  WriteStateAt("2026-03-01T00:00:00Z");
  fetches_ = 0;
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", false, milliseconds(400));
  EXPECT_EQ(fetches_, 0);
  EXPECT_EQ(s.source, "cache");
  EXPECT_TRUE(s.cache_stale);
}

TEST_F(CheckFixture, FailedLookupRecordsTheFailureAndKeepsTheStoredAnswer) {
  fetch_ = [](const Context&) -> Result<Release> {
    return base::Fail(base::NewError("latest release version is not semver"));
  };
  WriteStateAt("2026-03-08T00:00:00Z");
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  // The lookup's error comes back unchanged, next to a status built from the stored answer.
  EXPECT_EQ(err.Message(), "latest release version is not semver");
  EXPECT_EQ(s.source, "cache");
  EXPECT_TRUE(s.cache_stale);
  // Worked out from the stored v1.5.0 against the running v1.4.9; the failed lookup contributed
  // nothing.
  EXPECT_TRUE(s.available);
  EXPECT_NE(ReadState().find(R"("last_check_failed_at": "2026-03-10T09:00:00Z")"),
            std::string::npos);
  // Within six hours no new attempt.
  now_ = now_.Add(hours(5));
  (void)Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  // Still one after the second call: at 14:00 the failure recorded at 09:00 is 5 hours old, so no
  // new attempt is made.
  EXPECT_EQ(fetches_, 1);

  // Without a usable state nothing is written.
  ASSERT_FALSE(base::Remove(StatePath()));
  // With the file gone the recorded failure is gone too, so this call asks again and fails again.
  // A failure with no stored state is not written down, which means the six-hour pause does not
  // apply in that case.
  auto [none, err2] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  EXPECT_TRUE(err2);
  EXPECT_EQ(none.source, "none");
  EXPECT_FALSE(base::Exists(StatePath()));
  // Without fetching allowed and without state: nothing known.
  auto [quiet, err3] = Make().GetStatus(Context(), "v1.4.9", false, milliseconds(400));
  EXPECT_FALSE(err3);
  EXPECT_EQ(quiet.source, "none");
}

TEST_F(CheckFixture, CorruptStateCountsAsAbsentAndIsReplacedWhole) {
  // The schema 2 entry claims a check one hour ago and v9.0.0; if it were accepted, the answer
  // would come from the cache with no lookup. The others range from broken syntax to valid JSON
  // with a wrong type, an unreadable time or an array at the top.
  const std::string cases[] = {
      "{not json",
      "",
      R"({"schema_version":2,"last_checked_at":"2026-03-10T08:00:00Z","latest_version":"v9.0.0"})",
      R"({"schema_version":"1"})",
      R"({"last_checked_at":"yesterday"})",
      R"([1,2,3])",
      std::string(3u << 20, ' ') + "{}",  // far past any real state file
  };
  for (const auto& text : cases) {
    WriteState(text);
    // Reset per text so that the expected count of one belongs to this text alone.
    fetches_ = 0;
    auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
    EXPECT_FALSE(err) << text.substr(0, 40);
    EXPECT_EQ(fetches_, 1) << text.substr(0, 40);
    EXPECT_EQ(s.source, "live");
    std::string now_text = ReadState();
    EXPECT_TRUE(now_text.starts_with("{\n  \"schema_version\": 1,")) << now_text;
    EXPECT_TRUE(now_text.ends_with("}\n"));
  }
  // A state file without schema_version reads as schema 1.
  WriteState(R"({"last_checked_at":"2026-03-10T08:00:00Z","latest_version":"1.6.0"})");
  fetches_ = 0;
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  EXPECT_EQ(fetches_, 0);
  EXPECT_EQ(s.source, "cache");
  EXPECT_EQ(s.latest_version, "v1.6.0");
}

TEST_F(CheckFixture, WriteFailureGivesTheAnswerWithTheError) {
  // The cache folder is now a plain file, so the quarn folder cannot be created below it and the
  // state cannot be written.
  cache_dir_ = dir_.WriteFile("not-a-folder", "x");
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  EXPECT_TRUE(err);
  // The lookup itself succeeded, which is where available comes from, since no state could be
  // read. The source is "live" only once the answer has been stored.
  EXPECT_EQ(s.source, "cache");
  EXPECT_TRUE(s.available);
  // Neither folder known.
  cache_dir_.clear();
  home_.clear();
  // An empty folder name counts as not known. With the home folder alone known, the path below
  // falls back to .quarn inside it, with a leading dot, where the cache folder uses quarn.
  EXPECT_EQ(Make().cachePath().error().Message(), "cannot determine home or cache directory");
  cache_dir_.clear();
  home_ = dir_.Join("home");
  EXPECT_EQ(*Make().cachePath(), home_ + "/.quarn/update-check.json");
}

TEST_F(CheckFixture, PreReleaseIsNotNewer) {
  // The comparison drops the suffix, so v1.5.0-rc.1 equals the released v1.5.0 and somebody
  // running the release candidate gets no notice.
  auto [s, err] = Make().GetStatus(Context(), "v1.5.0-rc.1", true, milliseconds(400));
  EXPECT_FALSE(err);
  EXPECT_FALSE(s.available);
  EXPECT_EQ(Make().FormatNotice(s), "");
  EXPECT_FALSE(Make().ShouldNotify(s));
}

TEST_F(CheckFixture, NoticeAtMostOnceADayPerVersion) {
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  ASSERT_TRUE(s.available);
  EXPECT_TRUE(Make().ShouldNotify(s));
  ASSERT_FALSE(Make().MarkNotified(s));  // shown at 09:00
  // Eleven hours after the mark the notice is held back; one second past 24 hours it is due again.
  now_ = At("2026-03-10T20:00:00Z");
  EXPECT_FALSE(Make().ShouldNotify(s));
  now_ = At("2026-03-11T09:00:01Z");
  EXPECT_TRUE(Make().ShouldNotify(s));

  // The marks survive the next successful lookup; a newer release is
  // announced at once.
  now_ = At("2026-03-11T08:00:00Z");
  fetch_ = [](const Context&) -> Result<Release> { return Release{"v1.5.1", ""}; };
  // Overwrites the state and with it the earlier mark, so v1.5.0 is marked again next. The
  // ten-day-old check time then forces the lookup that brings v1.5.1.
  WriteStateAt("2026-03-01T00:00:00Z");
  ASSERT_FALSE(Make().MarkNotified(s));
  auto [next, err2] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  ASSERT_EQ(next.source, "live");
  // The lookup rewrites the whole file, so the mark has to be carried over from the old state. It
  // names v1.5.0, which is why v1.5.1 is due at once although a notice was marked at this same
  // moment.
  EXPECT_NE(ReadState().find(R"("last_notified_version": "v1.5.0")"), std::string::npos);
  EXPECT_EQ(next.latest_version, "v1.5.1");
  EXPECT_TRUE(Make().ShouldNotify(next));

  // Marking without a readable state starts a new one.
  ASSERT_FALSE(base::Remove(StatePath()));
  EXPECT_TRUE(Make().ShouldNotify(next));
  // There is no file to update, so the new state takes its latest_version from the status passed
  // in.
  ASSERT_FALSE(Make().MarkNotified(next));
  EXPECT_FALSE(Make().ShouldNotify(next));
  EXPECT_NE(ReadState().find(R"("latest_version": "v1.5.1")"), std::string::npos);
  // Nothing to mark when nothing is available.
  EXPECT_FALSE(Make().MarkNotified(Status{}));
}

TEST_F(CheckFixture, CustomUpdateCommandEverywhere) {
  env_["QUARN_UPDATE_COMMAND"] = " pipx upgrade quarn ";
  // A path inside the Cellar, so the kind stays "homebrew": the variable replaces the command and
  // leaves detection alone.
  exe_ = "/home/linuxbrew/.linuxbrew/Cellar/quarn/1.0/bin/quarn";
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  EXPECT_EQ(s.install_type, "homebrew");
  EXPECT_EQ(s.command, "pipx upgrade quarn");
  EXPECT_EQ(Make().FormatNotice(s),
            "A newer quarn is available: v1.5.0\nUpdate: pipx upgrade quarn");
  EXPECT_NE(ReadState().find(R"("update_command": "pipx upgrade quarn")"), std::string::npos);
}

TEST(Notice, DropsControlCharactersFromOutsideAnswers) {
  // Only getenv is filled in, as formatting a notice needs no other callback here; calling an
  // empty std::function would throw.
  Options o;
  o.getenv = [](std::string_view) { return std::string(); };
  Checker c(o);
  // The bytes c2 9b are the UTF-8 form of U+009B, a C1 control. The literal is split after \x9b
  // because the digits of "31m" would otherwise be read as part of the hex escape. Only the
  // control characters go, so the harmless remainder "]0;owned31m" stays in the text.
  Status s = Available(
      "v1.5.0-\x1b]0;owned\x07\xc2\x9b"
      "31m",
      "see\rhttps://x.test/\x7f");
  EXPECT_EQ(c.FormatNotice(s),
            "A newer quarn is available: v1.5.0-]0;owned31m\nUpdate: seehttps://x.test/");
  // U+00A0, bytes c2 a0, is the first character after the C1 range of U+0080 to U+009F and has to
  // survive, as does the accented letter. Removing single bytes from 80 to 9f would not be the
  // same as removing C1 characters.
  EXPECT_EQ(stripControls("caf\xc3\xa9 \xc2\xa0ok"), "caf\xc3\xa9 \xc2\xa0ok");
}

// ---- the release service on loopback ----

class ReleaseFixture : public CheckFixture {
 protected:
  ReleaseService Service() {
    ReleaseService s;
    // Zero means no overall time-out on the client, so the context handed to the lookup is what
    // ends a slow request.
    s.client = httpx::New(Duration::zero());
    // The extra slash checks how the address is joined: the request still has to arrive at kPath.
    s.api_base = srv_.BaseUrl() + "/";
    s.repository = "owner/name";
    s.release_page = kPage;
    s.user_agent = "quarn/gcc-12.2.0 (linux/amd64)";
    return s;
  }
  // Scripting the same path again replaces the earlier reply, which lets one test go through
  // several answers.
  void Script(testkit::Reply r) { srv_.Get(kPath, std::move(r)); }
  static constexpr const char* kPath = "/repos/owner/name/releases/latest";
  testkit::LoopbackServer srv_;
};

TEST_F(ReleaseFixture, AnswersOfTheReleaseService) {
  // The tag has no leading "v" and gains one in the result; the unrelated assets field is skipped.
  Script(testkit::Reply::Json(
      R"({"tag_name":"1.5.0","html_url":"https://example.test/tag/v1.5.0","assets":[{"x":1}]})"));
  auto r = FetchLatestRelease(Context(), Service());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->latest_version, "v1.5.0");
  EXPECT_EQ(r->release_url, "https://example.test/tag/v1.5.0");
  auto reqs = srv_.RequestsTo(kPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "quarn/gcc-12.2.0 (linux/amd64)");

  // The first row names no page, so release_page is used instead. The last row is 10 bytes over
  // the cap of 2097152 and goes out in chunks of 65536, so the limit has to hold while the body is
  // being read.
  struct Case {
    testkit::Reply reply;
    std::string error;  // "" for success
    std::string url = "";
  } cases[] = {
      {testkit::Reply::Json(R"({"tag_name":"v2.0.0"})"), "", kPage},
      {testkit::Reply::Status(404, "{}"), "release check failed: 404 Not Found"},
      {testkit::Reply::Status(500, "boom"), "release check failed: 500 Internal Server Error"},
      {testkit::Reply::Json(R"({"tag_name":"nightly"})"), "latest release version is not semver"},
      {testkit::Reply::Json(R"({"tag_name":)"), "unexpected end of JSON input"},
      {testkit::Reply::Json(R"(["v1.0.0"])"), "value must be an object, not an array"},
      {testkit::Reply::Json(std::string(kMaxReleaseBodyBytes + 10, ' ')).Chunked(1 << 16),
       "release answer too large"},
  };
  for (auto& c : cases) {
    Script(c.reply);
    auto got = FetchLatestRelease(Context(), Service());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->release_url, c.url);
    } else {
      ASSERT_FALSE(got) << c.error;
      // Looks for the text inside the message, so an error may carry further detail around it.
      EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
    }
  }
}

TEST_F(ReleaseFixture, AHangingServiceIsCutOffAtTheTimeOut) {
  Script(testkit::Reply::Json(R"({"tag_name":"v9.0.0"})").StallHeaders());
  ReleaseService service = Service();
  // Passes on the context it is given, which carries the 400 ms limit set by GetStatus; without it
  // the stalled reply would never be abandoned.
  fetch_ = [service](const Context& ctx) { return FetchLatestRelease(ctx, service); };
  WriteStateAt("2026-03-01T00:00:00Z");
  auto [s, err] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  // Lets the held reply go once the call is over. It comes ahead of the first ASSERT, so a failed
  // check cannot leave the server stalled.
  srv_.Release();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::IsTimeout(err)) << err.Message();
  EXPECT_EQ(s.source, "cache");
  EXPECT_TRUE(s.cache_stale);
  EXPECT_NE(ReadState().find(R"("last_check_failed_at": "2026-03-10T09:00:00Z")"),
            std::string::npos);

  // A body that trickles past the time-out is cut off as well.
  Script(testkit::Reply::Json(R"({"tag_name":"v9.0.0"})" + std::string(4096, ' '))
             .Slow(16, milliseconds(50)));
  // The time-out above was recorded as a failure at 09:00, so the clock has to pass the six-hour
  // pause or no request would be made. At 16 bytes per 50 ms the 4117-byte body needs about 13
  // seconds, far beyond the 400 ms allowed.
  now_ = now_.Add(hours(7));
  auto [s2, err2] = Make().GetStatus(Context(), "v1.4.9", true, milliseconds(400));
  EXPECT_TRUE(base::IsTimeout(err2)) << err2.Message();
  // The stored version survives, although the JSON object with v9.0.0 sits in the first bytes of
  // the cut-off body.
  EXPECT_EQ(s2.latest_version, "v1.5.0");
}

TEST_F(ReleaseFixture, BuiltinServiceNamesTheRepositoryAndHonoursTheAddressSetting) {
  auto getenv = [this](std::string_view n) {
    return n == "QUARN_RELEASE_API_URL" ? srv_.BaseUrl() : "";
  };
  ReleaseService s = BuiltinReleaseService(httpx::New(Duration::zero()), "ua", getenv);
  EXPECT_EQ(s.api_base, srv_.BaseUrl());
  EXPECT_EQ(s.release_page, "https://github.com/quarn/quarn/releases/latest");
  EXPECT_EQ(s.repository, "quarn/quarn");
  // The null client is fine because this service is inspected and not used for a request. The
  // unset address variable gives the public API address.
  ReleaseService d = BuiltinReleaseService(nullptr, "ua", [](std::string_view) { return ""; });
  EXPECT_EQ(d.api_base, "https://api.github.com");
  srv_.Get("/repos/quarn/quarn/releases/latest", testkit::Reply::Json(R"({"tag_name":"v3.1.4"})"));
  auto r = FetchLatestRelease(Context(), s);
  ASSERT_TRUE(r) << r.error().Message();
  // The reply has no html_url, so the page comes from the built-in service even though the request
  // went to loopback.
  EXPECT_EQ(r->release_url, "https://github.com/quarn/quarn/releases/latest");
}

}  // namespace
}  // namespace quarn::updatecheck
