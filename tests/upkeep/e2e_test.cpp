// End-to-end tests of quarn doctor, cache and browser: the built executable
// with every configured surface a loopback fake (SearXNG, Sourcegraph, the
// pages to cache) or a local file, and a second process holding the cache.
#include "lib/testkit/e2e.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/kv/helper_process_testing.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/server.h"

namespace {

namespace json = quarn::lib::json;
using quarn::lib::kv::testing::HelperProcess;
using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;
using quarn::lib::testkit::LoopbackServer;
using quarn::lib::testkit::Reply;

const char* kPage =
    "<html><head><title>Brewing notes</title></head><body><article><h1>Brewing</h1>"
    "<p>Grinding beans right before brewing keeps the aroma that makes a cup worth "
    "drinking, and a burr grinder gives an even size.</p></article></body></html>";

json::Value ParseJSON(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

std::vector<std::string> Lines(const std::string& text) {
  auto lines = quarn::lib::base::Split(text, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool HasLineStarting(const std::string& text, const std::string& prefix) {
  for (const auto& l : Lines(text))
    if (l.starts_with(prefix)) return true;
  return false;
}

class Upkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.tags_path.clear();  // the tag index in its default place, which the stats name
    fake.Get("/search", Reply::Json(R"({"query":"quarn","results":[]})"));
    fake.Get("/", Reply::Html("<html><body>sourcegraph</body></html>"));
    fake.Get("/page", Reply::Html(kPage));
  }

  BinaryResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    return dir.Run(args, env);
  }
  // A configuration file whose every surface that the doctor requires is a
  // loopback fake or a local file.
  void WriteConfig(const std::string& extra = "") const {
    std::string cfg = R"({"backend":"searxng","searxng_url":")" + fake.BaseUrl() +
                      R"(","code_backend":"sourcegraph","sourcegraph_url":")" + fake.BaseUrl() +
                      R"(","docs_backend":"local")" + extra + "}";
    dir.WriteFile("config/quarn/config.json", cfg);
  }
  std::string DB() const { return dir.Join("cache/quarn/cache.db"); }

  E2EEnv dir;
  LoopbackServer fake;
};

TEST_F(Upkeep, DoctorPassesWhenEveryConfiguredSurfaceAnswers) {
  std::string jar = dir.WriteFile("cookies.txt",
                                  "# Netscape HTTP Cookie File\n"
                                  "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n");
  std::string extra = R"(,"cookie_file":")" + jar + "\"";
  // Chromium as root needs --no-sandbox: the wrapper script is the fix the
  // doctor gives for it.
  bool browser =
      quarn::lib::testkit::RunBinary("/bin/sh", {"-c", "test -x /usr/bin/chromium"}).exit_code == 0;
  if (browser) {
    // The scrape warning says the same once; the error points back at it.
    BinaryResult scrape = Run({"scrape", "--no-cache", "--force-browser", fake.Url("/page")},
                              {"QUARN_BROWSER=chromium"});
    EXPECT_EQ(scrape.exit_code, 5);
    auto err = Lines(scrape.err);
    ASSERT_EQ(err.size(), 2u) << scrape.err;
    EXPECT_TRUE(
        err[0].starts_with("warn: browser init failed: chromium refuses to start as root "
                           "without --no-sandbox; "))
        << err[0];
    EXPECT_EQ(err[1],
              "Error: --force-browser: the configured browser did not start (see the warning "
              "above)");
    std::string wrapper = dir.WriteFile(
        "bin/chromium-no-sandbox", "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox \"$@\"\n", 0755);
    extra += R"(,"browser":")" + wrapper + "\"";
  }
  WriteConfig(extra);

  BinaryResult r = Run({"doctor"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "---");
  EXPECT_TRUE(lines[1].starts_with("checks: ")) << lines[1];
  // An ok check without detail ends right after "ms".
  bool searxng = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find_last_not_of(' ') + 1, l.size()) << "trailing blanks: " << l;
    if (l.starts_with("search   searxng (default)      ok  ")) {
      searxng = true;
      EXPECT_TRUE(l.ends_with("ms")) << l;
    }
  }
  EXPECT_TRUE(searxng) << r.out;
  EXPECT_TRUE(HasLineStarting(r.out, "code     sourcegraph (default)  ok  ")) << r.out;
  EXPECT_TRUE(HasLineStarting(r.out, "cookies  jar                    ok  ")) << r.out;
  EXPECT_NE(r.out.find("configured (1 cookies, 0 expired)"), std::string::npos);
  EXPECT_TRUE(HasLineStarting(r.out, "cache    sqlite                 ok  ")) << r.out;
  if (browser) {
    EXPECT_TRUE(HasLineStarting(r.out, "browser  " + dir.Join("bin/chromium-no-sandbox"))) << r.out;
  }
  // Other backends without keys are not required, so they do not block.
  EXPECT_TRUE(HasLineStarting(r.out, "problems: ")) << r.out;
  EXPECT_NE(r.out.find(" (0 blocking)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("search   auto"), std::string::npos);  // no chain summary
  EXPECT_GE(fake.RequestsTo("/search").size(), 1u);

  BinaryResult js = Run({"--json", "doctor"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  EXPECT_TRUE(js.out.starts_with("[\n  {\n    \"surface\": \"search\",")) << js.out;
  json::Value list = ParseJSON(js.out);
  ASSERT_TRUE(list.IsArray());
  for (const auto& c : list.Items()) {
    EXPECT_TRUE(c.GetInt64("latency_ms").has_value());
    EXPECT_FALSE(c.Find("required"));
  }
}

TEST_F(Upkeep, DoctorFailsWhenARequiredSurfaceFails) {
  fake.Get("/search", Reply::Status(500, "broken"));
  WriteConfig(R"(,"cookie_file":")" + dir.Join("missing-cookies.txt") + "\"");
  BinaryResult r = Run({"doctor"});
  EXPECT_EQ(r.exit_code, 5) << r.out;
  EXPECT_EQ(r.err, "Error: doctor: 2 blocking problem(s) found\n");
  EXPECT_NE(r.out.find(" (2 blocking)\n---\n"), std::string::npos) << r.out;
  EXPECT_TRUE(HasLineStarting(r.out, "search   searxng (default)      unreachable")) << r.out;
  EXPECT_TRUE(HasLineStarting(r.out, "cookies  jar                    misconfigured")) << r.out;
  EXPECT_NE(r.out.find("cannot load cookie file: "), std::string::npos);

  // JSON: the array only, and still exit 5; the two rows that block say so.
  BinaryResult js = Run({"doctor", "--json"});
  EXPECT_EQ(js.exit_code, 5);
  json::Value list = ParseJSON(js.out);
  ASSERT_TRUE(list.IsArray());
  EXPECT_EQ(js.out.find("checks:"), std::string::npos);
  std::vector<std::string> blocking;
  for (const auto& c : list.Items())
    if (c.Find("blocking") && c.Find("blocking")->AsBool())
      blocking.push_back(*c.GetString("surface") + "/" + *c.GetString("backend"));
  EXPECT_EQ(blocking, (std::vector<std::string>{"search/searxng", "cookies/jar"})) << js.out;

  // With "auto" the chain summary comes first, marked as the default, and
  // the default configuration blocks on docs/context7 without a key.
  dir.WriteFile("config/quarn/config.json", "{}");
  r = Run({"doctor"});
  EXPECT_EQ(r.exit_code, 5);
  auto lines = Lines(r.out);
  size_t first = 0;
  while (first < lines.size() && lines[first] != "---") first++;
  while (++first < lines.size() && lines[first] != "---") {
  }
  ASSERT_LT(first + 1, lines.size()) << r.out;
  EXPECT_TRUE(lines[first + 1].starts_with("search   auto (default)  ")) << lines[first + 1];
  EXPECT_TRUE(HasLineStarting(r.out, "docs     context7 (default)     no_key")) << r.out;

  EXPECT_EQ(Run({"doctor", "extra"}).exit_code, 2);
}

// A damaged cache or tag index is named as doctor names it, never taken for
// another process's lock; clear then resets the cache.
TEST_F(Upkeep, DamagedFilesAreDiagnosedNotCalledBusy) {
  ASSERT_EQ(Run({"scrape", fake.Url("/page")}).exit_code, 0);
  const std::string tags = dir.Join("config/quarn/tags.db");
  std::filesystem::create_directories(std::filesystem::path(tags).parent_path());
  std::string noise(8192, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xff);
  { std::ofstream(DB(), std::ios::binary | std::ios::trunc) << noise; }
  { std::ofstream(tags, std::ios::binary | std::ios::trunc) << noise; }

  BinaryResult js = Run({"cache", "--json"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  json::Value v = ParseJSON(js.out);
  EXPECT_EQ(v.GetBool("locked"), false) << js.out;
  EXPECT_EQ(v.GetString("problem").value_or(""),
            "unreadable: open cache db: file is not a database (remove " + DB() + " to reset it)")
      << js.out;
  const json::Value* t = v.Find("tags");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetBool("locked"), false) << js.out;
  EXPECT_EQ(t->GetString("problem").value_or(""),
            "tag index unreadable: open tag index: file is not a database (move " + tags +
                " aside to start a new tag index; its bookmarks stay in that file)")
      << js.out;
  BinaryResult plain = Run({"cache"});
  EXPECT_EQ(plain.out.find("in use by another process"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\nnote: cache unreadable: "), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\nnote: tag index unreadable: "), std::string::npos) << plain.out;

  BinaryResult cleared = Run({"cache", "clear"});
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  js = Run({"cache", "--json"});
  EXPECT_NE(js.out.find("\"entries\":0,"), std::string::npos) << js.out;
  EXPECT_EQ(js.out.find("\"problem\":\"unreadable"), std::string::npos) << js.out;
}

// Clear replaces a cache file that is not a database, and names a folder
// that stands in its place without touching it.
TEST_F(Upkeep, CacheClearOfSomethingElseInTheCacheFilePlace) {
  std::filesystem::create_directories(std::filesystem::path(DB()).parent_path());
  { std::ofstream(DB()) << "this is not a database file, and it is long enough to have a header"; }
  BinaryResult cleared = Run({"cache", "clear"});
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "cache cleared\n");
  ASSERT_EQ(Run({"scrape", fake.Url("/page")}).exit_code, 0);
  EXPECT_NE(Run({"cache"}).out.find("\nentries: 1\n"), std::string::npos);

  std::filesystem::remove(DB());
  std::filesystem::create_directory(DB());
  BinaryResult folder = Run({"cache", "clear"});
  EXPECT_EQ(folder.exit_code, 5);
  EXPECT_EQ(folder.err, "Error: cannot clear the cache: " + DB() +
                            " is a directory, not a cache file; move it away and try again\n");
  EXPECT_TRUE(std::filesystem::is_directory(DB()));
}

// The tag commands say a tag index held by another process is busy, as the
// cache commands say it of the cache.
TEST_F(Upkeep, TagIndexHeldElsewhereIsBusy) {
  const std::string tags = dir.Join("config/quarn/tags.db");
  ASSERT_EQ(Run({"tag", "add", "t", "https://a.example/"}).exit_code, 0);
  {
    HelperProcess holder(QUARN_KV_LOCK_HELPER, {"hold", tags, "write", "60000"});
    ASSERT_TRUE(holder.ok());
    BinaryResult busy = Run({"tag", "list"});
    EXPECT_EQ(busy.exit_code, 5);
    EXPECT_EQ(busy.err,
              "Error: list bookmarks: tag index is busy in another process; try again: open tag "
              "index: timeout\n");
    holder.Kill();
  }
}

TEST_F(Upkeep, CacheStatisticsAndClear) {
  WriteConfig(R"(,"cache_ttl":"90m")");
  BinaryResult empty = Run({"cache", "--json"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out,
            R"({"path":")" + DB() +
                R"(","entries":0,"size_bytes":0,"size":"0 B","ttl":"90m","locked":false,)"
                R"("tags":{"path":")" +
                dir.Join("config/quarn/tags.db") +
                R"(","count":0,"entries":0,"locked":false}})"
                "\n");

  ASSERT_EQ(Run({"scrape", fake.Url("/page")}).exit_code, 0);
  BinaryResult plain = Run({"cache"});
  ASSERT_EQ(plain.exit_code, 0);
  EXPECT_TRUE(plain.out.starts_with("---\npath: " + DB() + "\nentries: 1\nsize: ")) << plain.out;
  EXPECT_NE(plain.out.find("\nttl: 90m\ntags_path: "), std::string::npos) << plain.out;
  EXPECT_TRUE(plain.out.ends_with("\ntags: 0\ntag_entries: 0\n---\n")) << plain.out;

  {
    // Another process holds the file beyond the lock wait: statistics say
    // so, and clear refuses without removing anything.
    HelperProcess holder(QUARN_KV_LOCK_HELPER, {"hold", DB(), "write", "60000"});
    ASSERT_TRUE(holder.ok());
    BinaryResult busy = Run({"cache", "--json"});
    ASSERT_EQ(busy.exit_code, 0);
    json::Value v = ParseJSON(busy.out);
    EXPECT_TRUE(v.Find("entries") && v.Find("entries")->IsNull()) << busy.out;
    EXPECT_EQ(v.GetBool("locked"), true);
    EXPECT_GT(v.GetInt64("size_bytes").value_or(0), 0);
    BinaryResult busy_plain = Run({"cache"});
    EXPECT_NE(busy_plain.out.find("\nnote: cache in use by another process\n"), std::string::npos);
    EXPECT_EQ(busy_plain.out.find("\nentries: "), std::string::npos);

    BinaryResult refused = Run({"cache", "clear"});
    EXPECT_EQ(refused.exit_code, 5);
    EXPECT_TRUE(refused.err.starts_with("Error: cache is busy in another process; try again: "))
        << refused.err;
    holder.Kill();
  }
  plain = Run({"cache"});
  EXPECT_NE(plain.out.find("\nentries: 1\n"), std::string::npos) << plain.out;

  // Clearing while other processes read the cache: a reader holding its
  // transaction for a while and a stream of statistics runs.
  std::atomic<int> reads{0}, failed_reads{0};
  std::jthread readers([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      BinaryResult s = Run({"cache", "--json"});
      ++reads;
      if (s.exit_code != 0) ++failed_reads;
    }
  });
  {
    HelperProcess reader(QUARN_KV_LOCK_HELPER, {"hold", DB(), "read", "600"});
    ASSERT_TRUE(reader.ok());
    BinaryResult cleared = Run({"cache", "clear"});
    EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_EQ(cleared.err, "cache cleared\n");
    EXPECT_EQ(cleared.out, "");
    EXPECT_EQ(reader.Wait(), 0);
  }
  BinaryResult again = Run({"--json", "cache", "clear"});
  readers.request_stop();
  readers.join();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"cleared\":true}\n");
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(failed_reads.load(), 0);
  plain = Run({"cache", "--json"});
  EXPECT_NE(plain.out.find("\"entries\":0,"), std::string::npos) << plain.out;
}

TEST_F(Upkeep, BrowserStatusAndInstall) {
  BinaryResult unset = Run({"browser", "status"});
  EXPECT_EQ(unset.exit_code, 0);
  EXPECT_EQ(unset.out, "browser_config: (not set)\nstatus: disabled\n");

  BinaryResult missing = Run({"browser", "status"}, {"QUARN_BROWSER=quarn-no-such-browser"});
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_TRUE(missing.out.starts_with("browser_config: quarn-no-such-browser\nstatus: error ("))
      << missing.out;

  if (::geteuid() == 0 &&
      quarn::lib::testkit::RunBinary("/bin/sh", {"-c", "test -x /usr/bin/chromium"}).exit_code ==
          0) {
    // As root chromium refuses to start without --no-sandbox: the status
    // says so and gives the fix, which then works.
    BinaryResult refused = Run({"browser", "status"}, {"QUARN_BROWSER=chromium"});
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_TRUE(refused.out.starts_with(
        "browser_config: chromium\nbrowser_path: /usr/bin/chromium\nstatus: error (chromium "
        "refuses to start as root without --no-sandbox; run quarn as a non-root user"))
        << refused.out;
    std::string wrapper =
        dir.WriteFile("bin/wrap", "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox \"$@\"\n", 0755);
    BinaryResult fixed = Run({"browser", "status"}, {"QUARN_BROWSER=" + wrapper});
    EXPECT_EQ(fixed.out,
              "browser_config: " + wrapper + "\nbrowser_path: " + wrapper + "\nstatus: ok\n");
  }

  // This build pins no browser to download: the message names the
  // distribution's package and the setting to point at it.
  BinaryResult install = Run({"browser", "install"});
  EXPECT_EQ(install.exit_code, 1);
  EXPECT_TRUE(
      install.err.starts_with("Error: install failed: this build of quarn has no pinned "
                              "browser to download"))
      << install.err;
  EXPECT_NE(install.err.find("apt install chromium"), std::string::npos);
  EXPECT_NE(install.err.find("quarn config set browser chromium"), std::string::npos);
  EXPECT_EQ(install.err.find("Downloading"), std::string::npos);
  EXPECT_EQ(install.out, "");
}

// The browser folders in tmp, and whether a running process names one.
std::vector<std::string> BrowserFolders(const std::string& tmp) {
  std::vector<std::string> out;
  auto entries = quarn::lib::base::ReadDir(tmp);
  if (entries)
    for (const auto& e : *entries)
      if (e.name.starts_with("quarn-browser-")) out.push_back(tmp + "/" + e.name);
  return out;
}
// Whether a running process names the folder: on the command line of a
// browser (as its profile) when as_profile is set, on any when not.
bool NamedByAProcess(const std::string& folder, bool as_profile = false) {
  const std::string named = (as_profile ? "--user-data-dir=" : "") + folder + "/";
  auto procs = quarn::lib::base::ReadDir("/proc");
  if (!procs) return false;
  for (const auto& p : *procs) {
    auto cmdline = quarn::lib::base::ReadFile("/proc/" + p.name + "/cmdline");
    if (cmdline && cmdline->find(named) != std::string::npos) return true;
  }
  return false;
}

// A run killed outright while its browser renders leaves the browser's
// folder in TMPDIR; the next run that starts the browser removes it.
TEST_F(Upkeep, ABrowserFolderLeftByAKilledRunGoesAtTheNextLaunch) {
  if (::geteuid() != 0 ||
      quarn::lib::testkit::RunBinary("/bin/sh", {"-c", "test -x /usr/bin/chromium"}).exit_code != 0)
    GTEST_SKIP() << "needs chromium, run as root through the --no-sandbox wrapper";
  std::string wrapper =
      dir.WriteFile("bin/wrap", "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox \"$@\"\n", 0755);
  const std::string tmp = dir.Join("tmp");
  ASSERT_FALSE(quarn::lib::base::MkdirAll(tmp, 0700));
  const std::vector<std::string> env = {"QUARN_BROWSER=" + wrapper, "TMPDIR=" + tmp};
  // The page loads a script that never comes: the render goes on until killed.
  fake.Get("/stall.js", Reply::Text("").StallHeaders());
  fake.Get("/render", Reply::Html("<html><head><script src=\"/stall.js\"></script></head>"
                                  "<body>" +
                                  std::string(kPage) + "</body></html>"));

  quarn::lib::base::Command cmd;
  cmd.argv = {dir.Binary(), "scrape", "--no-cache", "--force-browser", fake.Url("/render")};
  cmd.env = dir.Env(env);
  cmd.dir = dir.Path();
  auto run = quarn::lib::base::Process::Start(quarn::lib::base::Background(), cmd);
  ASSERT_TRUE(run) << run.error().Message();
  // Killed once its browser runs.
  std::vector<std::string> left;
  for (int i = 0; i < 600 && (left.size() != 1 || !NamedByAProcess(left[0], true)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = BrowserFolders(tmp);
  }
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(NamedByAProcess(left[0], true));
  ::kill((*run)->Pid(), SIGKILL);
  (void)(*run)->Wait();  // killed on purpose
  fake.Release();
  // Its browser ends once the pipe closes; its crash handler lingers.
  for (int i = 0; i < 300 && NamedByAProcess(left[0], true); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(NamedByAProcess(left[0], true));
  EXPECT_EQ(BrowserFolders(tmp), left);

  BinaryResult next = Run({"scrape", "--no-cache", "--force-browser", fake.Url("/page")}, env);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.out.find("Brewing"), std::string::npos) << next.out;
  EXPECT_TRUE(BrowserFolders(tmp).empty());
  EXPECT_FALSE(NamedByAProcess(left[0])) << "the lingering helpers go with the folder";
}

}  // namespace
