/*
 * Tests the health checks from the small helpers up to whole runs. Planning and the chain summary
 * are tested as plain functions of configuration and rows, the runner with hand-made probes, and
 * whole runs through HTTP clients whose answers come from lambdas in the test. Checks of the
 * cache, the tag index and the cookie file work on folders made for the test, so they write real
 * files and real databases there. The timing tests wait in real time, up to about ten seconds, and
 * a few tests skip themselves when they do not run as root.
 */
#include "doctor/doctor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cache/cache.h"
#include "cache/testenv_testing.h"
#include "code/code.h"
#include "config/config.h"
#include "doctor/checks.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/http/fake_client.h"
#include "lib/kv/helper_process_testing.h"
#include "lib/testkit/env.h"
#include "scrape/browser.h"
#include "search/search.h"

namespace quarn::doctor {
namespace {

using namespace std::chrono_literals;
using lib::testkit::HomeRecord;
using lib::testkit::TempDir;

// The configuration comes back by value, so each test may change its copy without touching another
// test.
settings::Config Defaults() {
  return config::Defaults();
}

// Leaves detail empty, latency at 0 and required false, so a row made here never blocks until a
// test sets required itself.
Check Made(std::string surface, std::string backend, std::string status) {
  Check c;
  c.surface = std::move(surface);
  c.backend = std::move(backend);
  c.status = std::move(status);
  return c;
}

// Returns a pointer into the caller's vector, which must outlive it and must not be reassigned
// while it is in use. No match gives nullptr, so callers assert on it before they read a field.
const Check* Find(const std::vector<Check>& checks, std::string_view surface,
                  std::string_view backend) {
  for (const auto& c : checks)
    if (c.surface == surface && c.backend == backend) return &c;
  return nullptr;
}

using lib::http::AnsweringClient;

// Dependencies whose three registries share client.
httpx::Deps Through(const lib::http::ClientPtr& client) {
  // With one shared client a test cannot tell which registry sent a request; a test that needs to
  // know fills the three fields itself.
  httpx::Deps d;
  d.search = d.code = d.docs = client;
  return d;
}

// Fails each request at the transport, with no HTTP status at all. The tests that use it only plan
// checks and call no probe, so they assert nothing about its error.
lib::http::ClientPtr RefusingClient() {
  return AnsweringClient([](const lib::http::Request&) -> Result<lib::http::Response> {
    return Fail(lib::base::NewError("connection refused"));
  });
}

TEST(FormatBytes, Table) {
  struct Case {
    int64_t n;
    const char* want;
  };
  // The unit is chosen before rounding: 1048575 is below 1 MiB, so it stays in KB and its 1023.999
  // prints as "1024.0 KB". In the last row 104858 is just over a tenth of 1048576, which gives
  // 5.1.
  for (const auto& c : std::vector<Case>{{0, "0 B"},
                                         {-5, "-5 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KB"},
                                         {1536, "1.5 KB"},
                                         {1048575, "1024.0 KB"},
                                         {1048576, "1.0 MB"},
                                         {5 * 1048576 + 104858, "5.1 MB"}})
    EXPECT_EQ(formatBytes(c.n), c.want) << c.n;
}

TEST(Check, BadAndJSON) {
  EXPECT_FALSE(Made("s", "b", "ok").Bad());
  EXPECT_FALSE(Made("s", "b", "skipped").Bad());
  // A status is bad by exclusion: whatever is neither "ok" nor "skipped" counts, even an unknown
  // word such as "weird".
  for (const char* s : {"no_key", "unreachable", "misconfigured", "weird"})
    EXPECT_TRUE(Made("s", "b", s).Bad()) << s;
  // Required but "ok", so blocking must come out false. The empty detail must vanish from the
  // JSON, and the "<" in the backend must be written as an escape.
  Check c{"search", "a<b", "ok", "", 12, true};
  EXPECT_EQ(
      *lib::json::Marshal(c),
      R"({"surface":"search","backend":"a\u003cb","status":"ok","latency_ms":12,"blocking":false})");
  // Blocking: required and bad; a bad row that is not required does not block.
  c.detail = "x";
  // The row is now both required and bad, so blocking turns true, and the filled detail appears
  // between status and latency_ms.
  c.status = "unreachable";
  EXPECT_EQ(
      *lib::json::Marshal(c),
      R"({"surface":"search","backend":"a\u003cb","status":"unreachable","detail":"x","latency_ms":12,"blocking":true})");
  c.required = false;
  EXPECT_FALSE(c.Blocking());
}

TEST(AutoChain, Summary) {
  auto check = [](std::string backend, std::string status) {
    return Made("search", std::move(backend), std::move(status));
  };
  // Row "d" is healthy but belongs to the code surface, which lets the test show that the summary
  // counts search rows only.
  std::vector<Check> checks = {check("a", "unreachable"), check("b", "ok"), check("c", "ok"),
                               Made("code", "d", "ok")};
  // "a" failed, so "b", the first healthy one in chain order, is named as serving; "b" and "c"
  // make 2 of 3.
  EXPECT_EQ(summarizeAutoChain({"a", "b", "c"}, checks),
            (health::Verdict{"ok", "b serving, 2 of 3 providers healthy (a \u2192 b \u2192 c)"}));
  // A healthy check of another surface, or no check at all, does not count.
  EXPECT_EQ(
      summarizeAutoChain({"a", "d", "x"}, checks),
      (health::Verdict{"unreachable", "no provider in the chain answered (a \u2192 d \u2192 x)"}));
  // An empty chain is a configuration problem, not an outage: nobody was asked, so the status
  // differs from that of a chain in which nobody answered.
  EXPECT_EQ(summarizeAutoChain({}, checks),
            (health::Verdict{"misconfigured", "no usable providers in the fallback chain"}));
}

TEST(AutoChain, PrependedOnlyForAuto) {
  std::vector<Check> checks = {Made("search", "ddg", "ok")};
  auto cfg = Defaults();
  // A named backend leaves no chain to sum up, so the list keeps its single row.
  cfg.backend = "ddg";
  EXPECT_EQ(withAutoChainCheck(cfg, checks).size(), 1u);

  cfg.backend = "auto";
  auto got = withAutoChainCheck(cfg, checks);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].backend, "auto");
  EXPECT_EQ(got[0].latency_ms, 0);
  EXPECT_TRUE(got[0].required);
  EXPECT_EQ(got[0].status, "ok");
  // Only "ddg" has a healthy row here, hence 1. The total is left open so that the test does not
  // depend on the length of the default chain.
  EXPECT_TRUE(got[0].detail.starts_with("ddg serving, 1 of ")) << got[0].detail;

  // A search_order of backends that cannot be used, and one naming "auto".
  cfg.search_order = {"Brave", "tavily"};
  // The detail repeats the names as they were configured, with the capital B of "Brave", so users
  // recognise their own setting.
  got = withAutoChainCheck(cfg, checks);
  EXPECT_EQ(got[0].status, "misconfigured");
  EXPECT_EQ(got[0].detail, "no usable providers in search_order (Brave \u2192 tavily)");
  cfg.search_order = {"auto"};
  // "auto" inside its own order is an invalid value, told apart from an order that is merely
  // unusable by the start of the detail.
  got = withAutoChainCheck(cfg, checks);
  EXPECT_EQ(got[0].status, "misconfigured");
  EXPECT_TRUE(got[0].detail.starts_with("invalid search_order: ")) << got[0].detail;
}

TEST(PlanChecks, OrderRequiredAndTimeouts) {
  // Sets up separate reasons for a row to be required: brave is selected but has no key, tavily
  // has a key but is not selected, and sourcegraph is the selected code backend.
  auto cfg = Defaults();
  cfg.backend = "brave";  // required without a key
  cfg.SetProvider("tavily_api_key", std::string("tv-key"));
  cfg.code_backend = "sourcegraph";
  auto planned = planChecks(cfg, Through(RefusingClient()));

  std::vector<std::string> order;
  for (const auto& s : planned) order.push_back(s.surface + "/" + s.backend);
  // The search and code rows are read from the registries, so a new backend there needs no change
  // here. The docs row and the local rows are spelled out, which pins their place at the end.
  std::vector<std::string> want;
  for (const auto& id : search::AvailableBackends()) want.push_back("search/" + id);
  for (const auto& p : code::Providers()) want.push_back("code/" + p.id);
  want.push_back("docs/context7");  // the hidden row is left out
  for (std::string s :
       {"browser/none", "pdf/built-in", "cookies/jar", "cache/sqlite", "tags/sqlite"})
    want.push_back(s);
  EXPECT_EQ(order, want);

  for (const auto& s : planned) {
    SCOPED_TRACE(s.surface + "/" + s.backend);
    // These three backends carry a minimum of ten seconds of their own; 0 in the other rows means
    // that the caller's time-out applies unchanged.
    bool ten = s.surface == "search" &&
               (s.backend == "searxng" || s.backend == "serpbase" || s.backend == "serply");
    EXPECT_EQ(s.min_timeout, ten ? Duration(10s) : Duration(0));
    // Any row not covered by this expression must be optional, so a bad verdict there would not
    // block.
    bool required = (s.surface == "search" && (s.backend == "brave" || s.backend == "tavily")) ||
                    (s.surface == "code" && s.backend == "sourcegraph") || s.surface == "docs" ||
                    s.surface == "cache";
    EXPECT_EQ(s.required, required);
    EXPECT_TRUE(s.probe);
  }

  // With "auto" a row is required only for a key; a configured docs key
  // keeps context7 required under another docs backend; a browser and a
  // cookie file are required once set.
  cfg.backend = "auto";
  cfg.docs_backend = "local";
  cfg.SetProvider("context7_api_key", std::string("c7"));
  cfg.browser = "no-such-browser";
  cfg.cookie_file = "/nowhere/cookies.txt";
  planned = planChecks(cfg, Through(RefusingClient()));
  // Reads planned by reference, so it searches the plan made just above; the pointers it returns
  // hold until planned is assigned again.
  auto planned_of = [&](std::string_view surface, std::string_view backend) -> const plannedCheck* {
    for (const auto& s : planned)
      if (s.surface == surface && s.backend == backend) return &s;
    return nullptr;
  };
  // The same brave row was required above because it was selected. Under "auto" and without a key
  // it no longer is, while the tavily key still makes its row required.
  EXPECT_FALSE(planned_of("search", "brave")->required);
  EXPECT_TRUE(planned_of("search", "tavily")->required);
  EXPECT_TRUE(planned_of("docs", "context7")->required);
  EXPECT_TRUE(planned_of("browser", "no-such-browser")->required);
  EXPECT_TRUE(planned_of("cookies", "jar")->required);
  EXPECT_FALSE(planned_of("tags", "sqlite")->required);
}

TEST(RunPlanned, ConcurrentOrderedAndBounded) {
  // Each probe notes the time its context leaves it and waits for the
  // context to end; the slots keep the planned order although the later ones end
  // first, and every probe runs at once.
  std::atomic<int> running{0};
  // The highest number of waiters seen inside their probes at the same moment. It proves that the
  // probes overlap, which the order of the results cannot show.
  std::atomic<int> peak{0};
  auto waiter = [&](const Context& ctx) {
    int now = ++running;
    // Raises peak to now without a lock. A failed exchange loads the current peak into p, so the
    // loop ends either when this thread has stored its value or when another has stored one at
    // least as high.
    for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    // A context without a deadline would give about 0 milliseconds here, which the lower bound on
    // the slow row below would catch.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ctx.Deadline().value_or(lib::base::Clock::now()) - lib::base::Clock::now());
    (void)lib::base::SleepFor(ctx, 60s);  // ends with the deadline
    --running;
    return health::Verdict{"unreachable", std::to_string(left.count())};
  };
  // The first field is the minimum time-out, the fourth is required. The last probe returns at
  // once and does not touch the counters, which is why the expected peak is 2 and not 3.
  std::vector<plannedCheck> planned = {
      {2s, "search", "slow", true, waiter},
      {0ms, "search", "fast", false, waiter},
      {0ms, "cache", "sqlite", true,
       [](const Context&) {
         return health::Verdict{"ok", "x"};
       }},
  };
  // With 500ms passed in, the first probe gets its minimum of 2s, since that is larger, and the
  // second, with a minimum of 0, gets the 500ms.
  auto got = runPlanned(Background(), planned, 500ms);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].backend, "slow");
  EXPECT_EQ(got[1].backend, "fast");
  EXPECT_EQ(got[2].backend, "sqlite");
  EXPECT_EQ(peak.load(), 2);
  // The minimum time-out raises the deadline; the others get the time-out.
  EXPECT_GT(std::stoi(got[0].detail), 1000) << got[0].detail;
  // The upper bound is exact because time can only have passed since the deadline was set. The
  // latency bounds below sit a little under 2000 and 500 to leave room for timer slack.
  EXPECT_LE(std::stoi(got[1].detail), 500) << got[1].detail;
  EXPECT_GE(got[0].latency_ms, 1900);
  EXPECT_GE(got[1].latency_ms, 450);
  EXPECT_TRUE(got[0].required);
  EXPECT_FALSE(got[1].required);
  EXPECT_EQ(got[2].detail, "x");

  // A cancelled caller ends every backend probe; each still has a verdict.
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  // Cancelled before the run starts, so the waiters' sleeps end at once instead of after 10s. The
  // slots must still all be filled.
  cancel();
  got = runPlanned(ctx, planned, 10s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].status, "unreachable");
}

TEST(Run, KeyPoolVerdictPerKeyWithoutTheKeys) {
  HomeRecord home;
  auto cfg = Defaults().WithEnvironment(home.Env());
  cfg.backend = "brave";
  cfg.SetProvider("brave_api_key", std::string("good-key-111"));
  // The single key comes first in the pool and the list follows it, so the bad key is the second
  // of three, which is the "key 2 of 3" expected below.
  cfg.SetProvider("brave_api_keys", std::vector<std::string>{"bad-key-222", "good-key-333"});
  auto client = AnsweringClient([](const lib::http::Request& req) -> Result<lib::http::Response> {
    if (req.url.host == "api.search.brave.com") {
      // The answer depends only on the key in the header, so the one 401 must come from the probe
      // that used the bad key. The other two keys answer 200, yet the row as a whole is
      // misconfigured.
      int status = req.header.Get("X-Subscription-Token") == "bad-key-222" ? 401 : 200;
      return lib::http::FakeTransport::MakeResponse(req, {status, {}, "{}", {}});
    }
    return Fail(lib::base::NewError("dial " + req.url.String() + ": connection refused"));
  });
  auto checks = doctor::Run(Background(), cfg, 1s, Through(client));
  const Check* brave = Find(checks, "search", "brave");
  ASSERT_NE(brave, nullptr);
  EXPECT_EQ(brave->status, "misconfigured");
  EXPECT_TRUE(brave->detail.starts_with("key 2 of 3: ")) << brave->detail;
  EXPECT_TRUE(brave->required);
  // Looks through the details of all rows, not just brave's, because a key in any of them would
  // reach the output.
  for (const auto& c : checks) {
    for (const char* key : {"good-key-111", "bad-key-222", "good-key-333"})
      EXPECT_EQ(c.detail.find(key), std::string::npos) << c.surface << "/" << c.backend;
  }
  // Not "auto": no chain summary; the order ends with the local checks.
  EXPECT_EQ(checks.front().backend, "brave");
  EXPECT_EQ(checks.back().surface, "tags");
}

TEST(Run, NonPositiveTimeoutIsThreeSeconds) {
  HomeRecord home;
  auto cfg = Defaults().WithEnvironment(home.Env());
  cfg.backend = "ddg";
  // Notes how much time each host's request had left, then answers only
  // when the request's context ends.
  std::mutex mu;
  // Probes run on threads of their own and write here at the same time, so each access takes mu.
  std::map<std::string, int64_t> left;
  auto client = AnsweringClient([&](const lib::http::Request& req) -> Result<lib::http::Response> {
    auto d = req.ctx.Deadline();
    {
      // The inner block releases the lock before the sleep. Held any longer, it would make the
      // other probes wait their turn, and they would note far less time than they were given.
      std::lock_guard lock(mu);
      // A request without a deadline is noted as -1, which fails the lower bounds below.
      left[req.url.Hostname()] =
          d ? std::chrono::duration_cast<std::chrono::milliseconds>(*d - lib::base::Clock::now())
                  .count()
            : -1;
    }
    (void)lib::base::SleepFor(req.ctx, 30s);
    return Fail(lib::base::NewError("no answer"));
  });
  // 0s must turn into 3s for ddg, while searxng keeps its larger minimum of 10s. The whole call
  // therefore takes about ten seconds.
  auto checks = doctor::Run(Background(), cfg, 0s, Through(client));
  std::lock_guard lock(mu);
  ASSERT_TRUE(left.contains("html.duckduckgo.com"));
  EXPECT_GT(left["html.duckduckgo.com"], 0);
  EXPECT_LE(left["html.duckduckgo.com"], 3000);
  ASSERT_TRUE(left.contains("localhost"));  // searxng's default address
  EXPECT_GT(left["localhost"], 3000);
  EXPECT_LE(left["localhost"], 10000);
  const Check* ddg = Find(checks, "search", "ddg");
  ASSERT_NE(ddg, nullptr);
  // Close to the full three seconds: the probe really waited for its deadline and was not cut off
  // early.
  EXPECT_GE(ddg->latency_ms, 2900);
  EXPECT_EQ(ddg->status, "unreachable");
  const Check* searxng = Find(checks, "search", "searxng");
  ASSERT_NE(searxng, nullptr);
  EXPECT_GE(searxng->latency_ms, 9900);
}

// Each registry's probes go through that registry's client.
TEST(Run, EachRegistryProbesThroughItsOwnClient) {
  HomeRecord home;
  auto cfg = Defaults().WithEnvironment(home.Env());
  cfg.backend = "ddg";
  cfg.SetProvider("context7_api_key", std::string("c7"));  // the docs probe asks only with a key
  std::mutex mu;
  std::map<std::string, std::set<std::string>> hosts;  // client name -> hosts asked
  auto recording = [&](std::string name) {
    // name is captured by value because the client lives on after recording has returned; mu and
    // hosts belong to the test and outlive the run.
    return AnsweringClient([&, name](const lib::http::Request& req) -> Result<lib::http::Response> {
      std::lock_guard lock(mu);
      hosts[name].insert(req.url.Hostname());
      return Fail(lib::base::NewError("connection refused"));
    });
  };
  httpx::Deps deps;
  deps.search = recording("search");
  deps.code = recording("code");
  deps.docs = recording("docs");
  (void)doctor::Run(Background(), cfg, 1s, deps);  // only the hosts asked matter here
  std::lock_guard lock(mu);
  EXPECT_TRUE(hosts["search"].contains("html.duckduckgo.com"));
  EXPECT_TRUE(hosts["code"].contains("mcp.grep.app"));
  EXPECT_TRUE(hosts["docs"].contains("context7.com"));
  // Checks the reverse as well: a marker host may show up only under its own client, so a probe
  // sent through two clients fails here. The lookups above have already created all three names,
  // so none is passed over.
  for (const auto& [name, asked] : hosts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name == "search", asked.contains("html.duckduckgo.com"));
    EXPECT_EQ(name == "code", asked.contains("mcp.grep.app"));
    EXPECT_EQ(name == "docs", asked.contains("context7.com"));
  }
}

// The PDF row says when poppler-data's character maps are missing, and
// names the package; it never blocks.
TEST(Local, PDFReader) {
  TempDir data;
  // The folder is still empty, so all four collections are reported, in a fixed order and in one
  // sentence.
  health::Verdict missing = checkPDFReader(false, data.Path());
  EXPECT_EQ(missing.status, health::StatusMisconfigured);
  EXPECT_EQ(missing.detail,
            "poppler-data is not installed (no Adobe-CNS1, Adobe-GB1, Adobe-Japan1, Adobe-Korea1 "
            "character maps in " +
                data.Path() +
                "): Chinese, Japanese and Korean PDFs whose fonts need them come out without "
                "their text; install the Debian package poppler-data");
  // Empty files are enough, so the check goes by what is present and not by content. Each
  // collection needs an entry in both folders: a directory under cMap and a file under
  // cidToUnicode.
  for (std::string c : {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Korea1"}) {
    data.WriteFile("cMap/" + c + "/map", "");
    data.WriteFile("cidToUnicode/" + c, "");
  }
  EXPECT_EQ(
      checkPDFReader(false, data.Path()),
      (health::Verdict{health::StatusOK,
                       "character maps for Chinese, Japanese and Korean fonts in " + data.Path()}));
  // With an external converter the maps do not matter, so even a folder that does not exist gives
  // "skipped" instead of a fault.
  EXPECT_EQ(checkPDFReader(true, "/nowhere").status, health::StatusSkipped);

  auto cfg = Defaults();
  cfg.external_pdf_to_md_converter_command = "conv {input}";
  for (const auto& s : planChecks(cfg, Through(RefusingClient())))
    if (s.surface == "pdf") {
      EXPECT_EQ(s.backend, "external");
      EXPECT_FALSE(s.required);
    }
}

TEST(Local, CookieFile) {
  TempDir dir;
  EXPECT_EQ(checkCookieFile("", lib::base::Environment()),
            (health::Verdict{"skipped",
                             "not configured (cookie injection disabled; "
                             "optional)"}));
  auto missing = checkCookieFile(dir.Join("absent.txt"), lib::base::Environment());
  EXPECT_EQ(missing.status, "misconfigured");
  EXPECT_TRUE(missing.detail.starts_with("cannot load cookie file: ")) << missing.detail;
  EXPECT_TRUE(missing.detail.ends_with(" (fix the path or re-export cookies.txt)"));
  std::string jar = dir.WriteFile("cookies.txt",
                                  "# Netscape HTTP Cookie File\n"
                                  ".example.com\tTRUE\t/\tFALSE\t0\tsid\tabc\n"
                                  ".example.com\tTRUE\t/\tFALSE\t4102444800\tlong\tdef\n"
                                  ".example.com\tTRUE\t/\tFALSE\t1000\told\tghi\n");
  // Expiry 0 marks a session cookie, which counts as live, and 4102444800 lies in the year 2100.
  // Only the cookie with expiry 1000 is past, so the result is 2 live and 1 expired.
  EXPECT_EQ(checkCookieFile(jar, lib::base::Environment()),
            (health::Verdict{"ok", "configured (2 cookies, 1 expired)"}));
  // Lines whose cookie cannot be sent are counted, the first named.
  std::string bad = dir.WriteFile("bad.txt",
                                  ".example.com\tTRUE\t/\tFALSE\t0\tsid\tabc\n"
                                  ".example.com\tTRUE\t/\tFALSE\t0\tnul\ta\x01b\n"
                                  ".example.com\tTRUE\t/\tFALSE\t0\tsemi\tv;x=y\n");
  // The first line is good, the next two are skipped, and only the first skipped one is explained.
  // A hex escape takes in every hex digit that follows, so "\x01b" is the single byte 0x1b, a
  // control byte.
  EXPECT_EQ(checkCookieFile(bad, lib::base::Environment()),
            (health::Verdict{"ok",
                             "configured (1 cookies, 0 expired, 2 lines skipped: line 2 its value "
                             "holds a control byte)"}));
}

TEST(Local, CacheAndTags) {
  HomeRecord home;
  std::string db = home.CacheDir() + "/quarn/cache.db";
  std::string tags = home.ConfigDir() + "/quarn/tags.db";

  // No database exists yet, and that is a healthy state: the check only has to show that the
  // folder can be written.
  EXPECT_EQ(checkCache(home.Env()),
            (health::Verdict{"ok", "writable, empty (no cache database yet at " + db + ")"}));
  EXPECT_TRUE(lib::base::Exists(home.CacheDir() + "/quarn"));  // the folder was made
  EXPECT_EQ(checkTags(home.Env()),
            (health::Verdict{"skipped", "not configured (no bookmarks saved yet; " + tags + ")"}));

  auto pages = cache::Cache::New(home.Env(), 1h);
  ASSERT_TRUE(pages);
  scrape::Page page;
  page.url = "https://example.com/a";
  page.title = "A";
  page.markdown = "# A\n\nSome text.";
  pages.Put("https://example.com/a", page, "http");
  auto index = cache::NewTagIndex(home.Env(), 1h, pages);
  // The call returns an error value, so false means success here, as in the other ASSERT_FALSE
  // lines around file operations.
  ASSERT_FALSE(index.TagResult("reading", "https://example.com/a", "https://example.com/a", "A",
                               "the first page"));

  auto c = checkCache(home.Env());
  EXPECT_EQ(c.status, "ok");
  // The size depends on how SQLite lays out the file, so only the entry count and the unit are
  // pinned.
  EXPECT_TRUE(c.detail.starts_with("1 entries, ")) << c.detail;
  EXPECT_TRUE(c.detail.ends_with(" KB")) << c.detail;
  EXPECT_EQ(checkTags(home.Env()), (health::Verdict{"ok", tags + ": 1 tag, 1 entry"}));

  // No temporary file of the writability probe is left behind.
  auto names = lib::base::ReadDir(home.CacheDir() + "/quarn");
  ASSERT_TRUE(names);
  for (const auto& e : *names) EXPECT_FALSE(e.name.starts_with(".doctor-")) << e.name;

  {
    // Both files held by another process beyond the lock wait, and beyond
    // every wait of the checks below however slow the machine (the holders
    // are killed when the checks are done).
    lib::kv::testing::HelperProcess cache_holder(QUARN_KV_LOCK_HELPER,
                                                 {"hold", db, "write", "30000"});
    lib::kv::testing::HelperProcess tags_holder(QUARN_KV_LOCK_HELPER,
                                                {"hold", tags, "write", "30000"});
    // Both holders must be up before the checks run; otherwise the checks could find the files
    // free and report an ordinary "ok" row.
    ASSERT_TRUE(cache_holder.ok());
    ASSERT_TRUE(tags_holder.ok());
    c = checkCache(home.Env());
    EXPECT_EQ(c.status, "ok");
    EXPECT_TRUE(c.detail.starts_with("busy in another process (")) << c.detail;
    // Held elsewhere is no fault, for the tag index as for the cache.
    EXPECT_EQ(checkTags(home.Env()),
              (health::Verdict{"ok", "busy in another process (" + tags + ")"}));
    cache_holder.Kill();
    tags_holder.Kill();
  }

  // A cache folder that cannot be made: XDG_CACHE_HOME under a regular file.
  std::string file = home.Root() + "/plain-file";
  // A regular file in the place of a parent folder stops root too, which permission bits would not
  // do.
  ASSERT_FALSE(lib::base::WriteFile(file, "x", 0644));
  home.Set("XDG_CACHE_HOME", file + "/cache");
  c = checkCache(home.Env());
  EXPECT_EQ(c.status, "misconfigured");
  EXPECT_TRUE(c.detail.starts_with("cannot resolve cache path: ")) << c.detail;
}

// The local checks try a write the way the commands make one: a lock path
// that is a folder and a read-only tag folder fail every write, while reads
// still work. Nothing stored changes.
TEST(Local, CacheAndTagsThatTakeNoWrite) {
  HomeRecord home;
  std::string db = home.CacheDir() + "/quarn/cache.db";
  auto pages = cache::Cache::New(home.Env(), 1h);
  ASSERT_TRUE(pages);
  scrape::Page page;
  page.url = "https://example.com/a";
  page.markdown = "# A";
  pages.Put("https://example.com/a", page, "http");
  ASSERT_EQ(pages.Usage().entries, 1);

  // The Put above left a lock file at this path. It has to go before a folder of the same name can
  // be made.
  ASSERT_FALSE(lib::base::Remove(db + ".lock"));
  ASSERT_FALSE(lib::base::MkdirAll(db + ".lock", 0700));
  auto c = checkCache(home.Env());
  EXPECT_EQ(c.status, "misconfigured");
  EXPECT_TRUE(c.detail.starts_with("pages cannot be stored: ")) << c.detail;
  // Takes away the database but leaves the folder at the lock path, so the check now meets a
  // missing file with a lock that cannot be opened.
  ASSERT_FALSE(lib::base::Remove(db));
  c = checkCache(home.Env());
  EXPECT_EQ(c.status, "misconfigured") << "a missing file's lock path is looked at too";
  ASSERT_FALSE(lib::base::Remove(db + ".lock"));
  // Passes again once the folder at the lock path is gone, which shows that it alone caused both
  // failures.
  EXPECT_EQ(checkCache(home.Env()).status, "ok");

  cache::testing::SmallFilesystem fs(home.Root() + "/tags", 1 << 20);
  // The skip ends the test here, so the cache half above runs for every user and only the tag half
  // depends on the mount.
  if (!fs.mounted()) GTEST_SKIP() << "needs root to mount a read-only folder";
  std::string tags = fs.dir() + "/tags.db";
  home.Set("QUARN_TAGS_PATH", tags);
  auto index = cache::NewTagIndex(home.Env(), 1h, cache::Cache::New(home.Env(), 1h));
  ASSERT_FALSE(index.TagResult("reading", "https://example.com/a", "https://example.com/a", "A",
                               "the first page"));
  EXPECT_EQ(checkTags(home.Env()), (health::Verdict{"ok", tags + ": 1 tag, 1 entry"}));
  ASSERT_TRUE(fs.Remount(true));
  auto t = checkTags(home.Env());
  EXPECT_EQ(t.status, "misconfigured");
  EXPECT_TRUE(t.detail.starts_with("bookmarks cannot be saved: ")) << t.detail;
  ASSERT_TRUE(fs.Remount(false));
  // The same count as before the read-only spell: the failed write attempt neither added nor lost
  // a bookmark.
  EXPECT_EQ(checkTags(home.Env()), (health::Verdict{"ok", tags + ": 1 tag, 1 entry"}));
}

// A damaged tag index and another program's database at either path are
// told as they are, with the path; nothing is changed.
TEST(Local, DamagedAndForeignStores) {
  HomeRecord home;
  std::string db = home.CacheDir() + "/quarn/cache.db";
  std::string tags = home.ConfigDir() + "/quarn/tags.db";
  ASSERT_FALSE(lib::base::MkdirAll(home.ConfigDir() + "/quarn", 0700));
  ASSERT_FALSE(lib::base::MkdirAll(home.CacheDir() + "/quarn", 0700));
  std::string noise(8192, '\0');
  // Fixed bytes instead of random ones keep failures repeatable. The first byte is 13, not the "S"
  // that opens the header of an SQLite file, so SQLite refuses it as "not a database".
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xff);
  ASSERT_FALSE(lib::base::WriteFile(tags, noise, 0600));
  EXPECT_EQ(checkTags(home.Env()),
            (health::Verdict{"misconfigured",
                             "tag index unreadable: open tag index: file is not a database (move " +
                                 tags +
                                 " aside to start a new tag index; its bookmarks stay in that "
                                 "file)"}));
  EXPECT_EQ(*lib::base::ReadFile(tags), noise);

  // The noise must be removed first, because SQLite could not create a table in it. Each path then
  // gets a valid database with a table that is not quarn's.
  for (const std::string& path : {tags, db}) {
    (void)lib::base::Remove(path);  // the cache file is not there yet
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE moz_places (url TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
  }
  // Taken after the connections are closed, so any difference found at the end must come from the
  // checks themselves.
  const std::string tags_bytes = *lib::base::ReadFile(tags), db_bytes = *lib::base::ReadFile(db);
  EXPECT_EQ(
      checkTags(home.Env()),
      (health::Verdict{"misconfigured", tags + " holds another program's database, not quarn's "
                                               "tag index; left untouched: move it away or use "
                                               "another path"}));
  EXPECT_EQ(checkCache(home.Env()),
            (health::Verdict{"misconfigured", db + " holds another program's database, not quarn's "
                                                   "cache; left untouched: move it away or use "
                                                   "another path"}));
  EXPECT_EQ(*lib::base::ReadFile(tags), tags_bytes);
  EXPECT_EQ(*lib::base::ReadFile(db), db_bytes);
}

TEST(Local, Browser) {
  EXPECT_EQ(checkBrowser(Background(), "", lib::base::Environ()),
            (health::Verdict{"skipped", "not configured (browser rendering disabled; optional)"}));
  auto missing = checkBrowser(Background(), "quarn-no-such-browser", lib::base::Environ());
  EXPECT_EQ(missing.status, "misconfigured");
  // The resolver's own message is expected word for word, looked up with the same PATH, so the
  // test does not repeat its text.
  EXPECT_EQ(missing.detail,
            scrape::ResolveBrowserBin("quarn-no-such-browser", lib::base::Getenv("PATH"))
                .error()
                .Message());
  auto absent = checkBrowser(Background(), "/nowhere/chrome", lib::base::Environ());
  EXPECT_EQ(absent.status, "misconfigured");
  EXPECT_TRUE(absent.detail.starts_with("browser not found at /nowhere/chrome: ")) << absent.detail;
  EXPECT_FALSE(browserCheckStarts(""));
}

TEST(Local, BrowserAsRoot) {
  if (!scrape::RunningAsRoot()) GTEST_SKIP() << "only root runs the start check";
  TempDir bin;
  // What chromium says as root without --no-sandbox.
  std::string refusing = bin.WriteFile(
      "chromium",
      "#!/bin/sh\necho '[1:1:ERROR:zygote_host_impl_linux.cc(100)] Running as root without "
      "--no-sandbox is not supported. See https://crbug.com/638180.' >&2\nexit 1\n",
      0755);
  EXPECT_TRUE(browserCheckStarts(refusing));
  auto v = checkBrowser(Background(), refusing, lib::base::Environ());
  EXPECT_EQ(v.status, "misconfigured");
  EXPECT_TRUE(v.detail.starts_with(
      "chromium refuses to start as root without --no-sandbox; run quarn as a non-root user"))
      << v.detail;
  // The detail carries the exact line for a wrapper script, with the path of the refused browser
  // filled in, so that the user can copy it.
  EXPECT_NE(v.detail.find("exec " + refusing + " --no-sandbox \"$@\""), std::string::npos)
      << v.detail;
  // The browser's error output ends in a newline; the detail must still stay on one line.
  EXPECT_EQ(v.detail.find('\n'), std::string::npos);

  // Another failure to start keeps its own text.
  std::string broken =
      bin.WriteFile("broken", "#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n", 0755);
  // This script fails without the sandbox message, so the advice about root must not appear and
  // the general launch error is given instead.
  v = checkBrowser(Background(), broken, lib::base::Environ());
  EXPECT_EQ(v.status, "misconfigured");
  EXPECT_TRUE(v.detail.starts_with("launch browser: ")) << v.detail;

  // The fix the text gives: a wrapper script that adds the flag.
  if (lib::base::Exists("/usr/bin/chromium")) {
    std::string wrapper = bin.WriteFile(
        "chromium-no-sandbox", "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox \"$@\"\n", 0755);
    // Runs only where a real chromium is installed. It proves that the advised wrapper works, and
    // that the detail of a healthy browser is simply its path.
    EXPECT_EQ(checkBrowser(Background(), wrapper, lib::base::Environ()),
              (health::Verdict{"ok", wrapper}));
  }
}

}  // namespace
}  // namespace quarn::doctor
