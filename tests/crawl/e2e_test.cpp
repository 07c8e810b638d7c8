// End-to-end tests of quarn crawl, crawl status and crawl stop: the built
// executable against a generated loopback site of a few thousand pages,
// with its own home, cache and tag index in a temporary folder.
#include "lib/testkit/e2e.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/server.h"
#include "lib/testkit/site.h"

namespace {

namespace base = quarn::lib::base;
namespace json = quarn::lib::json;
using quarn::lib::testkit::BinaryOptions;
using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;
using quarn::lib::testkit::GeneratedSite;
using quarn::lib::testkit::LoopbackServer;
using quarn::lib::testkit::QuarnBinary;
using quarn::lib::testkit::Reply;
using namespace std::chrono_literals;

// The "---" blocks of plain output, each as its front-matter fields.
std::vector<std::map<std::string, std::string>> Blocks(const std::string& out) {
  std::vector<std::map<std::string, std::string>> blocks;
  std::istringstream in(out);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "---") {
      inside = !inside;
      if (inside) blocks.emplace_back();
      continue;
    }
    if (!inside) continue;
    size_t colon = line.find(": ");
    if (colon != std::string::npos) blocks.back()[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return blocks;
}

// The summary that ends standard error.
std::map<std::string, std::string> Summary(const std::string& err) {
  size_t at = err.rfind("\n---\nseed: ");
  if (at == std::string::npos) return {};
  auto b = Blocks(err.substr(at + 1));
  return b.empty() ? std::map<std::string, std::string>{} : b.back();
}

class CrawlCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv_ = std::make_unique<LoopbackServer>();
    site_.pages = 3000;
    site_.Install(*srv_);
  }
  static void TearDownTestSuite() {
    srv_->Release();
    srv_.reset();
  }
  void SetUp() override { srv().ClearRequests(); }

  std::vector<std::string> Env() const { return dir.Env(); }
  BinaryResult Run(const std::vector<std::string>& args) const { return dir.Run(args); }
  // Runs `quarn crawl args`, interrupts it once the server has seen n
  // requests and a moment more, and returns it ended; null when it did not
  // start or the requests never came.
  std::unique_ptr<base::Process> InterruptedCrawl(std::vector<std::string> args, size_t n,
                                                  std::chrono::milliseconds after) const {
    base::Command cmd;
    cmd.argv = {QuarnBinary(), "crawl"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env = Env();
    cmd.dir = dir.Path();
    auto p = base::Process::Start(base::Background(), cmd);
    if (!p) return nullptr;
    bool seen = srv().WaitForRequests(n, 10000ms);
    std::this_thread::sleep_for(after);
    ::kill((*p)->Pid(), SIGINT);
    (void)(*p)->Wait();  // the exit code is the caller's to check
    return seen ? std::move(*p) : nullptr;
  }
  static LoopbackServer& srv() { return *srv_; }
  static std::string U(const std::string& path) { return srv_->Url(path); }
  std::string StatusFile(const std::string& id) const {
    return dir.Join("cache/quarn/crawls/" + id + ".json");
  }
  // Polls `crawl status <id> --json` until its status is one of want.
  json::Value WaitForStatus(const std::string& id, std::set<std::string> want) const {
    json::Value last;
    for (int k = 0; k < 300; k++) {
      BinaryResult r = Run({"crawl", "status", id, "--json"});
      if (r.exit_code == 0) {
        auto v = json::Parse(r.out);
        if (v) {
          last = *v;
          if (want.count(last.GetString("status").value_or(""))) return last;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }

  static inline std::unique_ptr<LoopbackServer> srv_;
  static inline GeneratedSite site_;
  E2EEnv dir;
};

TEST_F(CrawlCommands, PlainOutputDepthAndSummary) {
  BinaryResult r = Run({"crawl", U("/n/0"), "--depth", "2", "--no-cache"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto blocks = Blocks(r.out);
  // The tree to depth 2, the slow page and the redirected one; the 404 only warns.
  const size_t want = static_cast<size_t>(site_.TreePagesWithin(2)) + 2;
  EXPECT_EQ(blocks.size(), want);
  EXPECT_TRUE(r.out.starts_with("---\nurl: "));
  EXPECT_EQ(r.out.find("\n\n\n---\nurl"), std::string::npos);
  EXPECT_NE(r.out.find("\n\n---\nurl: "), std::string::npos);  // later blocks follow a blank line
  std::map<std::string, std::map<std::string, std::string>> byURL;
  for (auto& b : blocks) byURL[b["url"]] = b;
  std::string base = srv().BaseUrl();
  EXPECT_EQ(byURL[base + "/n/0"]["source"], "seed");
  EXPECT_EQ(byURL[base + "/n/0"]["title"], "Node 0");
  EXPECT_EQ(byURL[base + "/n/5"]["source"], "link");
  EXPECT_EQ(byURL[base + "/n/5"]["status"], "new");
  EXPECT_EQ(byURL.count(base + "/n/21"), 0u);           // depth 3
  EXPECT_EQ(byURL[base + "/away"]["title"], "Node 1");  // followed off the host, not its links
  EXPECT_EQ(srv().RequestsTo("/n/0").size(), 1u);       // the loop back home is visited once
  size_t off_host = 0;                                  // only the redirect's target
  for (const auto& req : srv().Requests()) off_host += req.Header("Host") != srv().Host();
  EXPECT_EQ(off_host, 1u);

  EXPECT_NE(r.err.find("warn: " + base + "/missing: HTTP 404 for " + base + "/missing\n"),
            std::string::npos);
  auto sum = Summary(r.err);
  EXPECT_EQ(sum["seed"], U("/n/0"));
  EXPECT_EQ(sum["pages"], std::to_string(want));
  EXPECT_EQ(sum["new"], std::to_string(want));
  EXPECT_EQ(sum["changed"], "0");
  EXPECT_EQ(sum["errors"], "1");
  EXPECT_TRUE(sum["duration"].ends_with("s"));

  BinaryResult zero = Run({"crawl", U("/n/0"), "--depth", "0", "--no-cache"});
  EXPECT_EQ(Blocks(zero.out).size(), 1u);
  EXPECT_EQ(Summary(zero.err)["pages"], "1");
}

// The status line counts what waits when it is drawn: the seed's links while
// they are fetched, not the none that waited when the seed came; and pages
// as the summary counts them, the two links that answer 404 as errors only.
TEST_F(CrawlCommands, StatusLineCountsTheFrontierWhenDrawn) {
  std::string links = "<a href=\"/frontier/gone0\">g</a><a href=\"/frontier/gone1\">g</a>";
  const std::string body = "<html><head><title>Slow</title></head><body><article><h1>Slow</h1><p>" +
                           std::string(600, 'x') + "</p></article></body></html>";
  for (int k = 0; k < 4; k++) {
    const std::string path = "/frontier/" + std::to_string(k);
    links += "<a href=\"" + path + "\">p</a>";
    // About three seconds each, so that the line is drawn while they come.
    srv().Get(path, Reply::Html(body).Slow(64, 300ms));
  }
  srv().Get("/frontier/", Reply::Html("<html><head><title>Fan</title></head><body><article>"
                                      "<h1>Fan</h1><p>Links below.</p>" +
                                      links + "</article></body></html>"));
  BinaryOptions o = dir.Options();
  o.stderr_terminal = true;
  BinaryResult r = quarn::lib::testkit::RunBinary(
      QuarnBinary(), {"crawl", U("/frontier/"), "--depth", "1", "--no-cache", "--json"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("crawl: 1 page, 4 queued, 2 errors"), std::string::npos) << r.err;
  EXPECT_EQ(Summary(r.err)["pages"], "5");
  EXPECT_EQ(Summary(r.err)["errors"], "2");
}

// On a terminal the crawl keeps one status line on standard error, redrawn
// in place; warnings go above it and it is cleared before the summary. A
// pipe gets none of it.
TEST_F(CrawlCommands, StatusLineOnATerminalOnly) {
  BinaryOptions o = dir.Options();
  o.stderr_terminal = true;
  BinaryResult r = quarn::lib::testkit::RunBinary(
      QuarnBinary(), {"crawl", U("/n/0"), "--depth", "2", "--no-cache", "--json"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string erase = "\r\x1b[K";
  EXPECT_NE(r.err.find(erase + "crawl: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" queued, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(erase + "\n---\nseed: "), std::string::npos) << r.err;
  size_t warn = r.err.find("warn: ");
  ASSERT_NE(warn, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(warn - erase.size(), erase.size()), erase) << r.err;
  EXPECT_EQ(Summary(r.err)["pages"], std::to_string(std::count(r.out.begin(), r.out.end(), '\n')));

  BinaryResult piped = Run({"crawl", U("/n/0"), "--depth", "1", "--no-cache"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err.find('\x1b'), std::string::npos) << piped.err;
}

// Output that cannot be written (a full disk) ends the crawl at once, and
// the run fails with the write error, said once.
TEST_F(CrawlCommands, FullOutputEndsTheCrawl) {
  std::string script = "'" + QuarnBinary() + "' crawl '" + U("/n/0") +
                       "' --depth 10 --concurrency 2 --no-cache > /dev/full";
  BinaryResult r = quarn::lib::testkit::RunBinary("/bin/bash", {"-c", script}, dir.Options());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string said = "Error: write /dev/stdout: no space left on device\n";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
  EXPECT_LT(srv().RequestCount(), 100u);
  EXPECT_NE(r.err.find("\n---\nseed: "), std::string::npos) << r.err;  // the summary still
}

TEST_F(CrawlCommands, WholeSiteAsJSONLinesThenFromTheCache) {
  BinaryResult r =
      Run({"--json", "crawl", U("/n/0"), "--depth", "8", "--concurrency", "8", "--no-cache"});
  ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  std::istringstream lines(r.out);
  std::string line;
  std::set<std::string> urls;
  while (std::getline(lines, line)) {
    auto v = json::Parse(line);
    ASSERT_TRUE(v) << line.substr(0, 200);
    ASSERT_TRUE(v->IsObject());
    std::vector<std::string> keys;
    for (const auto& m : v->Members()) keys.push_back(m.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"url", "title", "words", "status", "source", "body"}));
    EXPECT_GT(v->GetInt64("words").value_or(-1), 30);
    urls.insert(v->GetString("url").value_or(""));
  }
  EXPECT_EQ(urls.size(), static_cast<size_t>(site_.pages) + 2);
  EXPECT_EQ(Summary(r.err)["pages"], std::to_string(site_.pages + 2));

  EXPECT_EQ(srv().RequestsTo("/n/0").size(), 1u);

  // Within the cache's lifetime every page is served from it; --no-cache
  // stored nothing.
  const std::string pages = std::to_string(site_.TreePagesWithin(3) + 2);
  BinaryResult first = Run({"crawl", U("/n/0"), "--depth", "3"});
  EXPECT_EQ(Summary(first.err)["new"], pages);
  srv().ClearRequests();
  BinaryResult again = Run({"--json", "crawl", U("/n/0"), "--depth", "3"});
  ASSERT_EQ(again.exit_code, 0);
  auto sum = Summary(again.err);
  EXPECT_EQ(sum["unchanged"], pages);
  EXPECT_EQ(sum["new"], "0");
  EXPECT_EQ(srv().RequestCount(), 1u);  // the 404 is asked again
}

// Without --tag each crawled page refreshes its URL's bookmarks once: by its
// cache write when it was fetched, by the recorder when it came from the
// cache. A tag index that cannot be opened shows each refresh as a warning.
TEST_F(CrawlCommands, EachPageRefreshesItsBookmarksOnce) {
  ASSERT_FALSE(base::MkdirAll(dir.Join("tags.db"), 0700));
  for (const char* status : {"new", "unchanged"}) {
    BinaryResult r = Run({"crawl", U("/n/0"), "--depth", "1"});
    ASSERT_EQ(r.exit_code, 0) << status << ": " << r.err;
    size_t warnings = 0;
    for (size_t at = r.err.find("bookmark update failed"); at != std::string::npos;
         at = r.err.find("bookmark update failed", at + 1))
      ++warnings;
    const std::string pages = Summary(r.err)[status];
    ASSERT_FALSE(pages.empty()) << r.err;
    EXPECT_EQ(std::to_string(warnings), pages) << status << ": " << r.err;
  }
}

TEST_F(CrawlCommands, AllowDenyAndSitemap) {
  // Paths containing one of the texts; the lists add up over repeats.
  BinaryResult allow = Run({"crawl", U("/n/0"), "--depth", "2", "--no-cache", "--allow",
                            "/n/0,/n/1", "--allow", "/n/2"});
  ASSERT_EQ(allow.exit_code, 0) << allow.err;
  std::set<std::string> got;
  for (auto& b : Blocks(allow.out)) got.insert(b["url"]);
  std::string base = srv().BaseUrl();
  EXPECT_EQ(got, (std::set<std::string>{base + "/n/0", base + "/n/1", base + "/n/2", base + "/n/10",
                                        base + "/n/11", base + "/n/12"}));

  // A pattern with a comma needs CSV quoting; two patterns otherwise.
  BinaryResult deny = Run({"crawl", U("/n/0"), "--depth", "2", "--no-cache", "--deny",
                           "\"/n/[1-9]{1,1}$\",/slow", "--deny", "away"});
  ASSERT_EQ(deny.exit_code, 0) << deny.err;
  got.clear();
  for (auto& b : Blocks(deny.out)) got.insert(b["url"]);
  EXPECT_EQ(got, (std::set<std::string>{base + "/n/0"}));  // its children have one digit

  // A seed the filters exclude: nothing, exit 0, and a warning that says
  // why, in the foreground and in the worker's status.
  const std::string warning =
      "the seed " + base + "/n/0 matches no allow filter: nothing is crawled";
  BinaryResult excluded = Run({"crawl", U("/n/0"), "--no-cache", "--allow", "/docs"});
  EXPECT_EQ(excluded.exit_code, 0);
  EXPECT_EQ(excluded.out, "");
  EXPECT_TRUE(excluded.err.starts_with("warn: " + warning + "\n")) << excluded.err;
  BinaryResult bg = Run({"crawl", U("/n/0"), "--no-cache", "--allow", "/docs", "--background"});
  ASSERT_EQ(bg.exit_code, 0) << bg.err;
  std::string id = bg.out.substr(10, 10);
  EXPECT_EQ(WaitForStatus(id, {"completed", "failed", "stopped"}).GetString("status").value_or(""),
            "completed");
  EXPECT_NE(Run({"crawl", "status", id}).out.find("\nwarning: " + warning + "\n---\n"),
            std::string::npos);

  BinaryResult sitemap = Run({"crawl", U("/sitemap.xml"), "--sitemap", "--depth", "0", "--no-cache",
                              "--concurrency", "8"});
  ASSERT_EQ(sitemap.exit_code, 0) << sitemap.err;
  auto blocks = Blocks(sitemap.out);
  EXPECT_EQ(blocks.size(), 1000u);
  for (auto& b : blocks) EXPECT_EQ(b["source"], "sitemap");
  EXPECT_EQ(srv().RequestsTo("/sitemap.xml").size(), 1u);  // it lists itself
}

TEST_F(CrawlCommands, InputErrorsAndExitCodes) {
  BinaryResult ftp = Run({"crawl", "ftp://h/x"});
  EXPECT_EQ(ftp.exit_code, 2);
  EXPECT_EQ(Summary(ftp.err)["pages"], "0");
  EXPECT_NE(ftp.err.find("Error: crawl failed: invalid seed URL: invalid URL"), std::string::npos)
      << ftp.err;
  BinaryResult deny = Run({"crawl", U("/n/0"), "--deny", "("});
  EXPECT_EQ(deny.exit_code, 2);  // invalid input
  EXPECT_NE(deny.err.find("crawl failed: invalid deny pattern \"(\""), std::string::npos);
  EXPECT_EQ(Run({"crawl", U("/n/0"), "--concurrency", "0"}).exit_code, 2);
  EXPECT_EQ(Run({"crawl", U("/n/0"), "--background", "--concurrency", "-1"}).exit_code, 2);
  // Above the bound the crawl is refused before any worker thread starts.
  BinaryResult many = Run({"crawl", U("/n/0"), "--concurrency", "257"});
  EXPECT_EQ(many.exit_code, 2);
  EXPECT_EQ(many.err, "Error: --concurrency must be at most 256\n");
  EXPECT_EQ(Run({"crawl", U("/n/0"), "--background", "--concurrency", "100000"}).exit_code, 2);
  BinaryResult sitemap = Run({"crawl", U("/missing"), "--sitemap"});
  EXPECT_EQ(sitemap.exit_code, 4);
  EXPECT_NE(sitemap.err.find("crawl failed: sitemap fetch failed: HTTP 404"), std::string::npos);
  EXPECT_EQ(Run({"crawl"}).exit_code, 2);
  EXPECT_EQ(Run({"crawl", "--tag", " x", U("/n/0")}).exit_code, 2);

  dir.extra = {"QUARN_CRAWL_WORKER=bad"};
  srv().ClearRequests();
  EXPECT_EQ(Run({"crawl", U("/n/0")}).exit_code, 2);
  EXPECT_EQ(srv().RequestCount(), 0u);
}

// A child sitemap of an index that fails is warned of and counted with the
// errors; the other children's pages still come.
TEST_F(CrawlCommands, AChildSitemapThatFailsIsWarnedAndCounted) {
  LoopbackServer own;
  own.Get("/index.xml", Reply::Text("<sitemapindex><sitemap><loc>" + own.Url("/gone.xml") +
                                    "</loc></sitemap><sitemap><loc>" + own.Url("/pages.xml") +
                                    "</loc></sitemap></sitemapindex>"));
  own.Get("/pages.xml",
          Reply::Text("<urlset><url><loc>" + own.Url("/a") + "</loc></url></urlset>"));
  own.Get("/a",
          Reply::Html("<html><head><title>A</title></head><body><article><p>A page of "
                      "words enough to be the main content of it.</p></article></body></html>"));
  BinaryResult r = Run({"crawl", own.Url("/index.xml"), "--sitemap", "--no-cache"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Blocks(r.out).size(), 1u);
  EXPECT_NE(r.err.find("warn: " + own.Url("/gone.xml") + ": sitemap skipped: HTTP 404 for " +
                       own.Url("/gone.xml") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Summary(r.err)["pages"], "1");
  EXPECT_EQ(Summary(r.err)["errors"], "1");

  // When every child fails the crawl gave nothing: it fails as its first
  // child did, not as a success of no pages.
  own.Get("/dead.xml", Reply::Text("<sitemapindex><sitemap><loc>" + own.Url("/gone.xml") +
                                   "</loc></sitemap></sitemapindex>"));
  BinaryResult dead = Run({"crawl", own.Url("/dead.xml"), "--sitemap", "--no-cache"});
  EXPECT_EQ(dead.exit_code, 3) << dead.err;
  EXPECT_NE(
      dead.err.find("Error: crawl failed: sitemap skipped: HTTP 404 for " + own.Url("/gone.xml")),
      std::string::npos)
      << dead.err;
}

// A crawl that gets no page because its seed failed fails as a scrape of
// the seed would: 3 for a missing page, 4 for a refused connection.
TEST_F(CrawlCommands, ASeedThatFailsIsTheCrawlsFailure) {
  LoopbackServer own;
  own.Get("/gone", Reply::Status(404, "no"));
  BinaryResult missing = Run({"crawl", own.Url("/gone")});
  EXPECT_EQ(missing.exit_code, 3) << missing.err;
  EXPECT_EQ(Summary(missing.err)["errors"], "1");
  EXPECT_NE(missing.err.find("Error: crawl failed: HTTP 404 for " + own.Url("/gone")),
            std::string::npos)
      << missing.err;
  const std::string refused_url =
      "http://127.0.0.1:" + std::to_string(quarn::lib::testkit::FreeLoopbackPort()) + "/";
  BinaryResult refused = Run({"crawl", refused_url});
  EXPECT_EQ(refused.exit_code, 4) << refused.err;
  EXPECT_NE(refused.err.find("Error: crawl failed: "), std::string::npos) << refused.err;
}

// Every page is printed while each bookmark write fails; the run then fails
// as `tag add` would.
TEST_F(CrawlCommands, TagWritesThatFailEndTheRunWithFive) {
  ASSERT_FALSE(base::MkdirAll(dir.tags_path + ".lock", 0700));
  BinaryResult r = Run({"crawl", U("/n/0"), "--depth", "1", "--tag", "site"});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  const int64_t pages = site_.TreePagesWithin(1) + 2;
  EXPECT_EQ(Summary(r.err)["pages"], std::to_string(pages));
  const std::string n = std::to_string(pages);
  EXPECT_NE(r.err.find("Error: tag \"site\": " + n + " of " + n + " bookmark writes failed"),
            std::string::npos)
      << r.err;
}

TEST_F(CrawlCommands, TagRecordsEveryPage) {
  BinaryResult r = Run({"crawl", U("/n/0"), "--depth", "1", "--tag", "site"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  BinaryResult show = Run({"--json", "tag", "show", "site", "--limit", "0"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  auto v = json::Parse(show.out);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetInt64("entries").value_or(-1), site_.TreePagesWithin(1) + 2);
}

// The foreground crawl ends with code 6 on an interrupt, after its summary.
TEST_F(CrawlCommands, InterruptEndsWithSix) {
  srv().Get("/held", Reply::Html("<html><body><a href=\"/held2\">x</a></body></html>"));
  srv().Get("/held2", Reply::Html("<html><body>late</body></html>").StallHeaders());
  auto p = InterruptedCrawl({U("/held"), "--no-cache"}, 2, 100ms);
  srv().Release();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ExitCode(), 6) << p->Stderr().data;
  EXPECT_EQ(Summary(p->Stderr().data)["pages"], "1");
  EXPECT_EQ(Blocks(p->Stdout().data).size(), 1u);
}

// A page that keeps the extractor busy for a long time: every strategy
// parses it, and links and paragraphs make each pass slow.
std::string HeavyPage() {
  std::string page = "<html><body><div>";
  page.reserve(9 << 20);
  while (page.size() < (8u << 20)) page += "<p><a href=/x>x</a> <!--c--> y";
  return page;
}

// Stopped while a worker is busy on a heavy page, a crawl keeps its outcome:
// the foreground prints its summary and ends with 6, a background worker
// records "stopped".
TEST_F(CrawlCommands, StopDuringAHeavyPageKeepsTheOutcome) {
  srv().Get("/heavy-hub",
            Reply::Html("<html><body><p>hub words</p><a href=\"/heavy\">h</a></body></html>"));
  srv().Get("/heavy", Reply::Html(HeavyPage()));
  auto p = InterruptedCrawl({U("/heavy-hub"), "--no-cache", "--concurrency", "1"}, 2, 300ms);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ExitCode(), 6) << p->Stderr().data;
  auto summary = Summary(p->Stderr().data);
  EXPECT_EQ(summary["seed"], U("/heavy-hub")) << p->Stderr().data;
  EXPECT_EQ(std::to_string(Blocks(p->Stdout().data).size()), summary["pages"]);

  srv().ClearRequests();
  BinaryResult start = Run({"crawl", U("/heavy"), "--no-cache", "--background"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  std::string id = start.out.substr(10, 10);
  ASSERT_TRUE(WaitForStatus(id, {"running"}).IsObject());
  ASSERT_TRUE(srv().WaitForRequests(1, 10000ms));
  std::this_thread::sleep_for(300ms);
  BinaryResult stop = Run({"crawl", "stop", id});
  ASSERT_EQ(stop.exit_code, 0) << stop.err;
  json::Value ended = WaitForStatus(id, {"stopped", "failed", "completed"});
  EXPECT_EQ(ended.GetString("status").value_or(""), "stopped")
      << ended.GetString("error").value_or("");
}

TEST_F(CrawlCommands, BackgroundStartStatusAndCompletion) {
  BinaryResult none = Run({"crawl", "status"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No crawls found.\n");
  EXPECT_EQ(Run({"--json", "crawl", "status"}).out, "");

  // The starting command returns at once: the worker holds none of its pipes.
  BinaryResult start = Run({"crawl", U("/n/0"), "--depth", "3", "--background"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  ASSERT_TRUE(start.out.starts_with("crawl_id: c_")) << start.out;
  std::string id = start.out.substr(10, 10);
  EXPECT_EQ(start.err,
            "Background crawl started. Check status with: quarn crawl status " + id + "\n");
  EXPECT_TRUE(std::ifstream(StatusFile(id)).good());

  json::Value done = WaitForStatus(id, {"completed", "failed", "stopped"});
  ASSERT_TRUE(done.IsObject());
  EXPECT_EQ(done.GetString("status").value_or(""), "completed");
  EXPECT_EQ(done.GetInt64("pages").value_or(-1), site_.TreePagesWithin(3) + 2);
  EXPECT_EQ(done.GetInt64("errors").value_or(-1), 1);
  BinaryResult text = Run({"crawl", "status", id});
  EXPECT_NE(text.out.find("\nstatus: completed\n"), std::string::npos);
  EXPECT_NE(text.out.find("\nchanged: 0\n"), std::string::npos);
  EXPECT_EQ(text.out.find("error:"), std::string::npos);
  BinaryResult list = Run({"crawl", "status"});
  EXPECT_TRUE(list.out.starts_with(id + "  completed  " + U("/n/0"))) << list.out;
  BinaryResult stop = Run({"crawl", "stop", id});
  EXPECT_EQ(stop.exit_code, 5);
  EXPECT_NE(stop.err.find("crawl " + id + " is not running (status: completed)"),
            std::string::npos);

  // A bad pattern fails in the worker, which records why.
  BinaryResult bad = Run({"crawl", U("/n/0"), "--deny", "(", "--background"});
  ASSERT_EQ(bad.exit_code, 0);
  json::Value failed = WaitForStatus(bad.out.substr(10, 10), {"failed", "completed"});
  EXPECT_EQ(failed.GetString("status").value_or(""), "failed");
  EXPECT_TRUE(failed.GetString("error").value_or("").starts_with("invalid deny pattern \"(\""));

  EXPECT_EQ(Run({"crawl", "--background", "ftp://h/x"}).exit_code, 2);
  EXPECT_EQ(Run({"crawl", "status", "../x"}).exit_code, 3);
  EXPECT_EQ(Run({"crawl", "status", "c_00000000"}).exit_code, 3);
  EXPECT_EQ(Run({"crawl", "stop", "c_00000000"}).exit_code, 3);
}

TEST_F(CrawlCommands, StopARunningWorker) {
  // A slow site keeps the worker busy; an empty earlier marker must not
  // turn the worker into another starter.
  srv().Fallback([](const quarn::lib::testkit::RecordedRequest& req) {
    std::string next = "/crawl-slow/" + std::to_string(req.path.size()) + "x";
    return Reply::Html("<html><head><title>S</title></head><body><p>slow words here</p><a href=\"" +
                       req.path + "a\">a</a><a href=\"" + req.path + "b\">b</a></body></html>")
        .Slow(16, 40ms);
  });
  dir.extra = {"QUARN_CRAWL_WORKER="};
  BinaryResult start =
      Run({"crawl", U("/crawl-slow/"), "--depth", "20", "--concurrency", "2", "--background"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  std::string id = start.out.substr(10, 10);
  json::Value running = WaitForStatus(id, {"running"});
  ASSERT_TRUE(running.IsObject());
  ASSERT_TRUE(srv().WaitForRequests(3, 10000ms));
  BinaryResult stop = Run({"crawl", "stop", id});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  int64_t pid = running.GetInt64("pid").value_or(-1);
  EXPECT_EQ(stop.err, "Sent stop signal to crawl " + id + " (pid " + std::to_string(pid) + ")\n");
  json::Value stopped = WaitForStatus(id, {"stopped", "failed", "completed"});
  EXPECT_EQ(stopped.GetString("status").value_or(""), "stopped");
  site_.Install(srv());
  // Exactly one worker ran.
  BinaryResult list = Run({"crawl", "status"});
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
}

TEST_F(CrawlCommands, StaleAndForeignPIDsAreNotSignalled) {
  base::Command sleeper;
  sleeper.argv = {"/bin/sleep", "30"};
  auto p = base::Process::Start(base::Background(), sleeper);
  ASSERT_TRUE(p);
  std::string pid = std::to_string((*p)->Pid());
  std::string folder = dir.Join("cache/quarn/crawls");
  ASSERT_FALSE(base::MkdirAll(folder, 0700));
  struct Case {
    std::string id, pid;
  } cases[] = {{"c_0000000a", pid}, {"c_0000000b", "0"}, {"c_0000000c", "-1"}, {"c_0000000d", "1"}};
  for (const auto& c : cases) {
    std::ofstream(StatusFile(c.id))
        << "{\"id\":\"" << c.id << "\",\"pid\":" << c.pid
        << ",\"seed\":\"https://h/\",\"status\":\"running\",\"pages\":3}";
    BinaryResult stop = Run({"crawl", "stop", c.id});
    EXPECT_EQ(stop.exit_code, 3) << c.pid << ": " << stop.err;
    EXPECT_NE(stop.err.find("process " + c.pid + " not found"), std::string::npos) << stop.err;
    // A record whose worker is gone reads as ended.
    BinaryResult st = Run({"crawl", "status", c.id});
    EXPECT_NE(st.out.find("\nstatus: failed\n"), std::string::npos) << st.out;
  }
  EXPECT_FALSE((*p)->Exited());  // the unrelated process was left alone
  (*p)->Kill();
  (void)(*p)->Wait();
}

// A reader that stops reading ends the crawl: `quarn crawl ... | head -n 1`
// stops soon after head has gone, quietly and with success, in both output
// styles. The whole site is 3000 pages; the pipe holds at most a few dozen.
TEST_F(CrawlCommands, ClosedOutputEndsTheCrawlQuietly) {
  for (std::string style : {"", " --json"}) {
    srv().ClearRequests();
    std::string script = "set -o pipefail; '" + QuarnBinary() + "' crawl '" + U("/n/0") +
                         "' --depth 10 --concurrency 2 --no-cache" + style +
                         " | head -n 1; echo \"rc=${PIPESTATUS[0]}\" >&2";
    BinaryOptions o = dir.Options();
    o.timeout = 300s;  // a bound on a broken run, not a speed figure
    BinaryResult r = quarn::lib::testkit::RunBinary("/bin/bash", {"-c", script}, o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.err.ends_with("rc=0\n")) << style << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << style << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << style;
    EXPECT_LT(srv().RequestCount(), 1000u) << style;
  }
}

}  // namespace
