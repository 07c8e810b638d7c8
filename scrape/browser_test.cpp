/*
 * Checks browser-backed fetching from the smallest parts up to whole runs. The first tests feed
 * fixed input to plain helpers (user agent, redirect test, body collecting, cookies, finding the
 * executable). The next ones start broken browsers and install an archive built in memory and
 * served on loopback. The rest use the ChromiumTest fixture, which starts one browser and one
 * loopback server for the whole suite and skips its tests when chromium is not found. Tests that
 * close or kill a browser start their own, because the shared connection has to outlive them.
 */
#include "scrape/browser.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/crypto.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/cdp/launcher.h"
#include "lib/testkit/capture.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "scrape/browser_internal.h"
#include "scrape/install.h"
#include "scrape/scrape.h"

namespace quarn::scrape {
namespace {

namespace base = lib::base;
namespace json = lib::json;
namespace testkit = lib::testkit;
namespace bi = browser_internal;
using namespace std::chrono_literals;

bool StartsWith(const std::string& s, std::string_view p) {
  // Searching backwards from position 0 can match only at the very start, so a long message is not
  // scanned to its end.
  return s.rfind(p, 0) == 0;
}

TEST(StripHeadlessUA, ReplacesOnlyTheFirstMarker) {
  struct Case {
    std::string in, out;
    bool changed;
  };
  // The second row holds two markers and expects the later one to survive. The last two rows
  // expect the input back untouched with the flag false, the empty string included.
  std::vector<Case> cases = {
      {"Mozilla/5.0 HeadlessChrome/156.0.0.0 Safari/537.36",
       "Mozilla/5.0 Chrome/156.0.0.0 Safari/537.36", true},
      {"A HeadlessChrome/1 HeadlessChrome/2", "A Chrome/1 HeadlessChrome/2", true},
      {"Mozilla/5.0 Chrome/156.0.0.0", "Mozilla/5.0 Chrome/156.0.0.0", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto [ua, changed] = StripHeadlessUA(c.in);
    EXPECT_EQ(ua, c.out);
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

TEST(IsDocumentRedirect, NeedsARedirectStatusAndALocation) {
  struct Case {
    const char* paused;
    bool want;
  };
  // The header name matches in any letter case, and it is the header's presence that counts: the
  // 308 row has an empty Location value and is still a redirect. 300 and 304 are refused even with
  // a Location, so being in the 3xx range is not enough.
  std::vector<Case> cases = {
      {R"({"responseStatusCode":302,"responseHeaders":[{"name":"Location","value":"/b"}]})", true},
      {R"({"responseStatusCode":301,"responseHeaders":[{"name":"location","value":"/b"}]})", true},
      {R"({"responseStatusCode":308,"responseHeaders":[{"name":"LOCATION","value":""}]})", true},
      {R"({"responseStatusCode":302,"responseHeaders":[{"name":"Content-Type","value":"x"}]})",
       false},
      {R"({"responseStatusCode":300,"responseHeaders":[{"name":"Location","value":"/b"}]})", false},
      {R"({"responseStatusCode":304,"responseHeaders":[{"name":"Location","value":"/b"}]})", false},
      {R"({"responseStatusCode":200,"responseHeaders":[{"name":"Location","value":"/b"}]})", false},
  };
  for (const auto& c : cases) {
    auto v = json::Parse(c.paused);
    ASSERT_TRUE(v);
    EXPECT_EQ(bi::IsDocumentRedirect(*v), c.want) << c.paused;
  }
}

TEST(BodyCollector, GathersPiecesUpToTheLimit) {
  // 20971520 is 20 * 1024 * 1024. The number is spelled out here while the inputs are sized from
  // kMaxBrowserBody, so changing the constant means changing this text as well.
  const std::string limit_msg = "browser response exceeds 20971520 bytes";
  const std::string exact(bi::kMaxBrowserBody, 'a');
  const std::string exact64 = base::Base64Encode(exact);
  // Pieces cut at uneven places, so base64 groups are split across them.
  auto pieces = [](const std::string& s, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i += n) out.push_back(s.substr(i, n));
    return out;
  };
  struct Piece {
    std::string data;
    bool base64;
  };
  // A row either names the whole expected body or leaves want empty, in which case err_piece tells
  // at which step the refusal has to come.
  struct Case {
    const char* name;
    std::vector<Piece> in;
    std::optional<std::string> want;  // none: the body is refused
    std::string err;                  // the refusal's message, if it matters
    size_t err_piece = 0;             // the piece whose Add fails; past the end: Finish
  };
  auto all = [](const std::vector<std::string>& ps, bool b64) {
    std::vector<Piece> out;
    for (const auto& p : ps) out.push_back({p, b64});
    return out;
  };
  // In "base64 one past", the body of 20971521 bytes encodes to 27962028 characters, exactly as
  // many as the body at the limit, whose last group is padded. The encoded length therefore cannot
  // tell them apart. Cut by 4096 that gives pieces 0 to 6826, and 27962028 / 4096 = 6826 is the
  // last one, where the extra byte appears. In "padded pieces" each piece closes its own base64
  // text and another may follow. A group cut between pieces is joined, but one still open at the
  // end, or when plain text follows, is an error.
  std::vector<Case> cases = {
      {"text at the limit", all(pieces(exact, 1 << 20), false), exact, "", 0},
      {"text one past", all({exact, "a", "more"}, false), std::nullopt, limit_msg, 1},
      {"base64 at the limit", all(pieces(exact64, (1 << 20) + 1), true), exact, "", 0},
      {"base64 one past", all(pieces(base::Base64Encode(exact + "a"), 4096), true), std::nullopt,
       limit_msg, exact64.size() / 4096},
      {"padded pieces", all({"YQ==", "Yg==", ""}, true), "ab", "", 0},
      {"group cut", all({"PH", "A+aGk8L", "3A+"}, true), "<p>hi</p>", "", 0},
      {"line breaks", all({"PHA+\r\n", "aGk8L3A+\n"}, true), "<p>hi</p>", "", 0},
      {"text then base64", {{"<p>", false}, {"aGk=", true}}, "<p>hi", "", 0},
      {"bad base64", all({"@@@@"}, true), std::nullopt, "illegal base64 data at input byte 0", 0},
      {"cut group at the end", all({"YWJj", "YQ"}, true), std::nullopt, "", 2},
      {"cut group before text", {{"YQ", true}, {"b", false}}, std::nullopt, "", 1},
  };
  for (const auto& c : cases) {
    bi::BodyCollector body;
    Error err;
    // Counts the accepted pieces. The loop stops without advancing on the first failing Add, so i
    // is then the index of that piece; if all are accepted, i equals the number of pieces.
    size_t i = 0;
    while (i < c.in.size() && !(err = body.Add(c.in[i].data, c.in[i].base64))) ++i;
    // Finish runs only when no Add failed. For "cut group at the end" both pieces are accepted, i
    // is 2, and the error has to come from Finish.
    Result<std::string> got = err ? Result<std::string>(Fail(err)) : body.Finish();
    if (!c.want) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(i, c.err_piece) << c.name;
      if (!c.err.empty()) {
        EXPECT_EQ(got.error().Message(), c.err) << c.name;
      }
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      // Comparing the sizes first gives a readable number on failure, since the contents
      // themselves are not printed.
      EXPECT_EQ(got->size(), c.want->size()) << c.name;
      EXPECT_TRUE(*got == *c.want) << c.name;  // not printed: megabytes
    }
  }
}

TEST(CookieParams, HostOnlyCookiesGetAURLAndDomainCookiesADot) {
  // The tab-separated fields are domain, whether subdomains match, path, secure, expiry in Unix
  // seconds, name and value. The #HttpOnly_ prefix marks a cookie and is not a comment line.
  auto jar = cookies::Parse(
      "example.com\tFALSE\t/\tFALSE\t0\thost\th1\n"
      "secure.example.com\tFALSE\t/app\tTRUE\t0\tsec\ts1\n"
      ".example.com\tTRUE\t/\tFALSE\t4102444800\tdom\td1\n"
      "#HttpOnly_example.com\tFALSE\t/\tFALSE\t0\thttp\tho\n");
  ASSERT_TRUE(jar) << jar.error().Message();
  auto host = bi::CookieParams(jar->get(), "http://example.com/x");
  // Three of the four cookies apply: "sec" belongs to another host, and is for https only as well.
  ASSERT_EQ(host.size(), 3u);
  // Keyed by name so that the checks do not depend on the order in which CookieParams returns
  // them.
  std::map<std::string, lib::cdp::CookieParam> by;
  for (auto& c : host) by[c.name] = c;
  // The URL is made from the page's scheme and host and the cookie's own path, so the page's /x
  // does not show up in it. The domain stays empty, which keeps the cookie from reaching
  // subdomains.
  EXPECT_EQ(by["host"].url, "http://example.com/");
  EXPECT_EQ(by["host"].domain, "");
  // An expiry of 0 in the jar means a session cookie, so no expiry is passed on at all, rather
  // than a date in 1970.
  EXPECT_FALSE(by["host"].expires);
  EXPECT_EQ(by["dom"].domain, ".example.com");
  EXPECT_EQ(by["dom"].url, "");
  EXPECT_EQ(by["dom"].expires, 4102444800);
  EXPECT_TRUE(by["http"].http_only);

  auto sec = bi::CookieParams(jar->get(), "https://secure.example.com/app/page");
  bool found = false;
  // Other cookies can be in the list too, since the .example.com one also covers this host, so the
  // wanted one is picked by name.
  for (auto& c : sec) {
    if (c.name != "sec") continue;
    found = true;
    EXPECT_EQ(c.url, "https://secure.example.com/app");
    EXPECT_TRUE(c.secure);
    EXPECT_EQ(c.path, "/app");
  }
  // Without this the checks in the loop would pass unnoticed if the cookie were missing from the
  // list.
  EXPECT_TRUE(found);
  EXPECT_TRUE(bi::CookieParams(nullptr, "http://example.com/").empty());
  EXPECT_TRUE(bi::CookieParams(jar->get(), "::not a url").empty());
}

TEST(ResolveBrowserBin, SettingsAndTheirErrors) {
  testkit::FakeExecutable fake("quarn-fake-chrome", "exit 0\n");
  // The missing directory comes first, so the lookup has to go past it to find the fake browser.
  const std::string path = "/nonexistent:" + fake.Dir();
  EXPECT_EQ(ResolveBrowserBin("", path).error().Message(), "no browser configured");
  auto found = ResolveBrowserBin("quarn-fake-chrome", path);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, fake.Path());
  auto missing = ResolveBrowserBin("quarn-no-such-browser", path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "exec: \"quarn-no-such-browser\": executable file not found in $PATH");
  // A setting that is already a path is used directly: it resolves although the search path is
  // empty.
  EXPECT_EQ(*ResolveBrowserBin(fake.Path(), ""), fake.Path());
  auto abs = ResolveBrowserBin("/nonexistent/chrome", path);
  ASSERT_FALSE(abs);
  EXPECT_EQ(abs.error().Message(),
            "browser not found at /nonexistent/chrome: stat /nonexistent/chrome: no such file or "
            "directory");
  // The wrapped error keeps its cause, so callers can test for a missing file without comparing
  // text.
  EXPECT_TRUE(base::Is(abs.error(), base::ErrNotExist));
}

TEST(NewBrowserConnOptions, BrowsersThatFailToStart) {
  testkit::TempDir bin;
  // Under --remote-debugging-pipe a browser writes its messages to descriptor 4, each ended by a
  // zero byte, which is what printf's \000 produces. The sleep keeps the process and its pipe
  // open, so the failure has to come from the malformed message and not from an early exit.
  std::string garbage =
      bin.WriteFile("garbage", "#!/bin/sh\nprintf 'nonsense\\000' >&4\nexec sleep 60\n", 0755);
  auto g = NewBrowserConnOptions(Background(), garbage, nullptr, {}, base::Environ());
  ASSERT_FALSE(g);
  EXPECT_TRUE(StartsWith(g.error().Message(),
                         "launch browser: Browser.getVersion: browser connection closed: invalid "
                         "message from browser: "))
      << g.error().Message();

  auto none = NewBrowserConnOptions(Background(), bin.Join("absent"), nullptr, {}, base::Environ());
  ASSERT_FALSE(none);
  EXPECT_TRUE(StartsWith(none.error().Message(), "launch browser: ")) << none.error().Message();

  // As root, chromium without --no-sandbox refuses to start; the error
  // carries what it said.
  if (::geteuid() == 0 && base::Exists("/usr/bin/chromium")) {
    auto root =
        NewBrowserConnOptions(Background(), "/usr/bin/chromium", nullptr, {}, base::Environ());
    ASSERT_FALSE(root);
    EXPECT_TRUE(
        StartsWith(root.error().Message(), "launch browser: browser exited before answering"))
        << root.error().Message();
    EXPECT_NE(root.error().Message().find("--no-sandbox"), std::string::npos)
        << root.error().Message();
  }
}

// A zip holding one executable script at name.
std::string BrowserZip(const std::string& name, const std::string& script) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // The whole archive has to fit into these 65536 bytes, so this helper suits small scripts only.
  std::vector<char> buf(1 << 16);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  // The mode is stored in the zip entry, and the unpacked script can be run only if it survives
  // the trip.
  archive_entry_set_perm(e, 0755);
  archive_entry_set_size(e, static_cast<la_int64_t>(script.size()));
  archive_write_header(a, e);
  archive_write_data(a, script.data(), script.size());
  archive_entry_free(e);
  // Closing writes the zip's central directory and brings used up to its final value, so the bytes
  // may be copied out only after this.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

TEST(InstallBrowser, DownloadsChecksUnpacksAndReportsTheExecutable) {
  testkit::HomeRecord home;
  testkit::LoopbackServer srv;
  const std::string script = "#!/bin/sh\necho fake browser\n";
  std::string zip = BrowserZip("chrome-linux64/chrome", script);
  srv.Get("/build.zip", testkit::Reply::Text(zip).Header("Content-Type", "application/zip"));
  // The digest is computed from the very bytes the server hands out, so the first two installs
  // pass the check.
  lib::cdp::BrowserBuild build{"chromium-test", srv.Url("/build.zip"), base::Sha256Hex(zip),
                               "chrome-linux64/chrome"};
  lib::http::Client client;
  const std::string root = home.CacheDir() + "/quarn/browser";

  testkit::TextCapture progress;
  auto path = InstallBrowserWith(Background(), home.Env(), build, client, progress.Sink());
  ASSERT_TRUE(path) << path.error().Message();
  // The install path is the cache root, then the build's name, then the executable's path inside
  // the archive.
  EXPECT_EQ(*path, root + "/chromium-test/chrome-linux64/chrome");
  // Running the result shows that the file was unpacked whole and with its execute permission.
  auto run = base::RunCommand(Background(), base::Command{.argv = {*path}});
  EXPECT_TRUE(run.Ok()) << run.error.Message();
  EXPECT_EQ(run.out.data, "fake browser\n");
  EXPECT_NE(progress.Text().find("Downloading browser build chromium-test"), std::string::npos);

  // A second install starts from a clean folder.
  (void)base::WriteFile(root + "/chromium-test/stale", "old", 0644);  // setup
  ASSERT_TRUE(InstallBrowserWith(Background(), home.Env(), build, client, progress.Sink()));
  EXPECT_FALSE(base::Exists(root + "/chromium-test/stale"));

  // A digest that does not match leaves nothing unpacked.
  auto tampered = build;
  // The archive served is unchanged; only the expected digest differs. That is why the message
  // below reports build.sha256 as what it got and the altered one as what it wanted.
  tampered.sha256 = base::Sha256Hex("another archive");
  auto bad = InstallBrowserWith(Background(), home.Env(), tampered, client, progress.Sink());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "download browser to " + root + ": checksum mismatch for " + build.url + ": got " +
                build.sha256 + ", want " + tampered.sha256 +
                " (remove that directory and retry, or point quarn at an existing Chrome with: "
                "quarn config set browser <path>)");
  // The earlier installs had left this folder in place, so its absence shows that a failed install
  // does not leave the previous build behind either.
  EXPECT_FALSE(base::Exists(root + "/chromium-test"));

  // With no build given there is nothing to download, and the error has to tell the user what to
  // do instead: install the distribution's package and point the configuration at it.
  auto unpinned =
      InstallBrowserWith(Background(), home.Env(), std::nullopt, client, progress.Sink());
  ASSERT_FALSE(unpinned);
  EXPECT_TRUE(base::Is(unpinned.error(), ErrNoPinnedBrowser));
  EXPECT_NE(unpinned.error().Message().find("chromium package"), std::string::npos);
  EXPECT_NE(unpinned.error().Message().find("quarn config set browser chromium"),
            std::string::npos);

  // An empty environment gives no place to derive the cache directory from, and the message names
  // that step.
  auto nodir =
      InstallBrowserWith(Background(), base::Environment(), build, client, progress.Sink());
  ASSERT_FALSE(nodir);
  EXPECT_TRUE(StartsWith(nodir.error().Message(), "cache dir: ")) << nodir.error().Message();
}

// ---- against Debian's chromium ----

std::string FindChromium() {
  // The fixed locations are tried before the search path. An empty result means that no browser
  // was found, which makes the suite skip.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (base::Exists(p)) return p;
  auto p = base::LookPath("chromium");
  return p ? *p : "";
}

// Googletest builds a new fixture object for each test, so whatever is costly to start is kept in
// static members and shared. The members are pointers so that they are created and destroyed at
// set times in the suite's set-up and tear-down, and so that null can mean "never started".
class ChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chromium_ = new std::string(FindChromium());
    // Returning here leaves the server and the connection null. That holds only because SetUp
    // skips before it touches them.
    if (chromium_->empty()) return;
    dir_ = new testkit::TempDir("quarn-chromium-*");
    // As root chromium needs --no-sandbox; the other switches keep it from
    // reaching for the network at start-up.
    wrapper_ = new std::string(
        dir_->WriteFile("chromium-wrapper",
                        "#!/bin/sh\nexec " + *chromium_ +
                            " --no-sandbox --disable-gpu --disable-component-update \"$@\"\n",
                        0755));
    server_ = new testkit::LoopbackServer();
    auto c = NewBrowserConnOptions(Background(), *wrapper_, nullptr, {}, base::Environ());
    // A failed launch is kept as text instead of being asserted here; SetUp then fails each test
    // with that message.
    if (c)
      conn_ = new std::shared_ptr<BrowserConn>(*c);
    else
      launch_error_ = new std::string(c.error().Message());
  }
  static void TearDownTestSuite() {
    // The browser is closed while the wrapper's folder and the server still exist. Deleting the
    // pointers that were never set is harmless, which covers a skipped suite.
    if (conn_) (*conn_)->Close();
    delete conn_;
    delete server_;
    delete wrapper_;
    delete dir_;
    delete chromium_;
    delete launch_error_;
    // Reset so that a repeated run in the same process starts afresh: SetUp takes a non-null
    // connection as proof of a successful launch.
    conn_ = nullptr;
    server_ = nullptr;
    wrapper_ = nullptr;
    dir_ = nullptr;
    chromium_ = nullptr;
    launch_error_ = nullptr;
  }
  void SetUp() override {
    if (chromium_->empty()) GTEST_SKIP() << "chromium not found: browser tests skipped";
    ASSERT_NE(conn_, nullptr) << (launch_error_ ? *launch_error_ : "");
    // Forgets the requests of earlier tests, because later code waits for the first request to
    // arrive or reads the first one recorded.
    server_->ClearRequests();
  }
  BrowserConn& conn() { return **conn_; }
  // This cast and the next rely on the object behind the connection implementing StatusFetcher and
  // ContentFetcher as well as BrowserConn.
  StatusFetcher& status() { return *dynamic_cast<StatusFetcher*>(conn_->get()); }
  ContentFetcher& content() { return *dynamic_cast<ContentFetcher*>(conn_->get()); }

  static std::string* chromium_;
  static std::string* wrapper_;
  static std::string* launch_error_;
  static testkit::TempDir* dir_;
  static testkit::LoopbackServer* server_;
  static std::shared_ptr<BrowserConn>* conn_;
};
std::string* ChromiumTest::chromium_ = nullptr;
std::string* ChromiumTest::wrapper_ = nullptr;
std::string* ChromiumTest::launch_error_ = nullptr;
testkit::TempDir* ChromiumTest::dir_ = nullptr;
testkit::LoopbackServer* ChromiumTest::server_ = nullptr;
std::shared_ptr<BrowserConn>* ChromiumTest::conn_ = nullptr;

TEST_F(ChromiumTest, RendersJavaScriptAndPresentsAPlainUserAgent) {
  server_->Get("/app",
               testkit::Reply::Html("<html><body><div id=root></div><script>"
                                    "setTimeout(() => { document.getElementById('root').innerHTML ="
                                    " '<h1>Rendered by script</h1>'; }, 200);"
                                    "</script></body></html>"));
  auto html = conn().Fetch(Background(), server_->Url("/app"));
  ASSERT_TRUE(html) << html.error().Message();
  EXPECT_NE(html->find("<h1>Rendered by script</h1>"), std::string::npos) << *html;
  auto reqs = server_->RequestsTo("/app");
  ASSERT_FALSE(reqs.empty());
  // Taken from the request the server received, so it is the user agent really sent.
  std::string ua = reqs[0].Header("User-Agent");
  EXPECT_NE(ua.find("Chrome/"), std::string::npos) << ua;
  EXPECT_EQ(ua.find("Headless"), std::string::npos) << ua;
}

TEST_F(ChromiumTest, StatusOfRenderedPages) {
  server_->Get("/missing", testkit::Reply::Html("<h1>nothing here</h1>", 404));
  server_->Get("/ok", testkit::Reply::Html("<p>fine</p>"));
  // An HTTP error status is not a fetch error: the 404 arrives as a status, together with the
  // page's text.
  auto r = status().FetchStatus(Background(), server_->Url("/missing"));
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.html.find("nothing here"), std::string::npos);
  r = status().FetchStatus(Background(), server_->Url("/ok"));
  EXPECT_EQ(r.status, 200);

  auto bad = conn().Fetch(Background(), "ftp://example.com/");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("\"ftp://example.com/\""), std::string::npos);
  // Nothing listens there: the browser reports a navigation error.
  auto failed = conn().Fetch(Background(), "http://127.0.0.1:9/");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(StartsWith(failed.error().Message(), "navigate: net::ERR_"))
      << failed.error().Message();
}

TEST_F(ChromiumTest, ContentFollowsRedirectsToTheFinalDocument) {
  server_->Get("/start", testkit::Reply::Redirect("/middle", 302));
  server_->Get("/middle", testkit::Reply::Redirect("/final", 301));
  server_->Get("/final", testkit::Reply::Html("<p>final bytes</p>").Header("X-T", "1"));
  server_->Get("/nowhere", testkit::Reply::Status(302, "no location"));
  server_->Get("/gone", testkit::Reply::Html("<p>gone</p>", 410));

  // Goes /start (302), /middle (301), /final (200). The status and body have to be those of the
  // last document and not of a hop.
  auto r = content().FetchContent(Background(), server_->Url("/start"));
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.status, 200);
  ASSERT_TRUE(r.content);
  EXPECT_EQ(r.content->body, "<p>final bytes</p>");
  // The Content-Type comes back with its parameters, not cut down to the bare media type.
  EXPECT_EQ(r.content->content_type, "text/html; charset=utf-8");

  // A 302 without a Location leads nowhere, so it is itself the final answer: no error, the status
  // as received, and no content.
  r = content().FetchContent(Background(), server_->Url("/nowhere"));
  EXPECT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(r.content);

  r = content().FetchContent(Background(), server_->Url("/gone"));
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.status, 410);
  EXPECT_FALSE(r.content);

  // Nothing listens there.
  r = content().FetchContent(Background(), "http://127.0.0.1:9/");
  ASSERT_TRUE(r.err);
  // The failure may be reported by the document load or by the navigation, so either prefix is
  // accepted.
  EXPECT_TRUE(StartsWith(r.err.Message(), "browser document load failed: ") ||
              StartsWith(r.err.Message(), "navigate: net::ERR_"))
      << r.err.Message();
  EXPECT_FALSE(r.content);
}

TEST_F(ChromiumTest, DocumentSizeLimit) {
  std::string exact(bi::kMaxBrowserBody, 'a');
  server_->Get("/exact", testkit::Reply::Text(exact));
  // Chunked, so the size is only known from the body itself.
  server_->Get("/huge", testkit::Reply::Text(std::string(25u << 20, 'b')).Chunked(1 << 20));
  server_->Get("/huge-announced", testkit::Reply::Text(std::string(25u << 20, 'c')));
  server_->Get("/exact-chunked", testkit::Reply::Text(exact).Chunked(1 << 20));
  // The limit counts the decoded body, not the bytes on the wire.
  server_->Get("/exact-gzip", testkit::Reply::Text(exact).Gzip());

  // All three carry the same 20971520 decoded bytes and must pass, since the limit is inclusive.
  // They differ in how the body travels.
  for (const char* path : {"/exact", "/exact-chunked", "/exact-gzip"}) {
    auto r = content().FetchContent(Background(), server_->Url(path));
    ASSERT_FALSE(r.err) << path << ": " << r.err.Message();
    ASSERT_TRUE(r.content) << path;
    EXPECT_EQ(r.content->body.size(), exact.size()) << path;
    EXPECT_TRUE(r.content->body == exact) << path;
  }
  ContentFetch r;
  // Both bodies are 25 * 1024 * 1024 = 26214400 bytes, past the limit, and have to fail with the
  // same message however their size becomes known.
  for (const char* path : {"/huge", "/huge-announced"}) {
    r = content().FetchContent(Background(), server_->Url(path));
    ASSERT_TRUE(r.err) << path;
    EXPECT_EQ(r.err.Message(), "browser response exceeds 20971520 bytes");
    // The status is still filled in when the body is refused.
    EXPECT_EQ(r.status, 200);
  }
}

TEST_F(ChromiumTest, ParallelFetchesAndCancellationCloseTheirTabs) {
  server_->Get("/a", testkit::Reply::Html("<title>A</title><p>page a</p>"));
  server_->Get("/b", testkit::Reply::Html("<title>B</title><p>page b</p>"));
  server_->Get("/stall", testkit::Reply::Html("<p>late</p>").StallHeaders());
  // The count of open tabs is the baseline. Comparing it again at the end shows that finished and
  // cancelled fetches alike closed theirs.
  auto before = bi::OpenTabs(conn(), Background());
  ASSERT_TRUE(before) << before.error().Message();

  // Each thread writes only its own result, and both are read after the joins, so no lock is
  // needed.
  Result<std::string> a, b;
  std::thread ta([&] { a = conn().Fetch(Background(), server_->Url("/a")); });
  std::thread tb([&] { b = conn().Fetch(Background(), server_->Url("/b")); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_NE(a->find("page a"), std::string::npos);
  EXPECT_NE(b->find("page b"), std::string::npos);

  // Round 0 cancels a Fetch and round 1 a FetchContent, since both have to give up their tab.
  for (int kind = 0; kind < 2; ++kind) {
    auto [ctx, cancel] = base::WithCancel(Background());
    std::thread canceller([&, c = cancel] {
      server_->WaitForRequests(1);
      c();
    });
    server_->ClearRequests();
    Error err;
    if (kind == 0) {
      auto r = conn().Fetch(ctx, server_->Url("/stall"));
      err = r ? Error() : r.error();
    } else {
      err = content().FetchContent(ctx, server_->Url("/stall")).err;
    }
    // Joined before the assertions, because a failing ASSERT returns from the test and destroying
    // a thread that is still joinable ends the whole program.
    canceller.join();
    ASSERT_TRUE(err) << kind;
    EXPECT_TRUE(base::Is(err, base::Canceled)) << err.Message();
  }
  server_->Release();
  auto after = bi::OpenTabs(conn(), Background());
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
}

TEST_F(ChromiumTest, CookiesFromTheJar) {
  server_->Handle("GET", "/echo", [](const testkit::RecordedRequest& r) {
    return testkit::Reply::Html("<pre id=c>" + r.Header("Cookie") + "</pre>");
  });
  // Both cookies match the host, but the second is limited to /other, so a request for /echo may
  // carry only the first.
  auto jar = cookies::Parse(
      "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc123\n"
      "127.0.0.1\tFALSE\t/other\tFALSE\t0\tnot\tsent\n");
  ASSERT_TRUE(jar);
  // The jar and the user agent are given when a connection is made, so this test needs a browser
  // of its own.
  auto c = NewBrowserConnOptions(Background(), *wrapper_, *jar,
                                 {WithUserAgent("quarn-test/1 (+loopback)")}, base::Environ());
  ASSERT_TRUE(c) << c.error().Message();
  // Noted while the browser runs, because it is needed after Close to look for leftovers.
  std::string dir = bi::BrowserDir(**c);
  auto html = (*c)->Fetch(Background(), server_->Url("/echo"));
  ASSERT_TRUE(html) << html.error().Message();
  EXPECT_NE(html->find("sid=abc123"), std::string::npos) << *html;
  EXPECT_EQ(html->find("not=sent"), std::string::npos);
  auto reqs = server_->RequestsTo("/echo");
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].Header("User-Agent"), "quarn-test/1 (+loopback)");

  // Closing ends every process of the browser and removes its profile.
  ASSERT_FALSE(dir.empty());
  (*c)->Close();
  (*c)->Close();
  // The second Close above checks that closing twice does no harm.
  EXPECT_FALSE(base::Exists(dir));
  auto procs = base::ReadDir("/proc");
  ASSERT_TRUE(procs);
  for (const auto& e : *procs) {
    // Entries that are not processes, or processes that end during the scan, have no readable
    // command line and are passed over.
    auto cmd = base::ReadFile("/proc/" + e.name + "/cmdline");
    if (cmd && cmd->find(dir) != std::string::npos) {
      auto stat = base::ReadFile("/proc/" + e.name + "/stat");
      // In a process's stat file the state letter follows the closing parenthesis of its name. Z
      // is a zombie, which has ended and only waits to be collected by its parent, so it counts as
      // gone.
      EXPECT_NE(stat->find(") Z"), std::string::npos) << "still running: " << e.name;
    }
  }
  auto late = (*c)->Fetch(Background(), server_->Url("/echo"));
  EXPECT_FALSE(late);
}

// Kills, behind their connections' backs, the main processes of the
// browsers this test started whose command line `pick` chooses.
void KillBrowsers(const std::function<bool(const std::string& cmdline)>& pick) {
  auto procs = base::ReadDir("/proc");
  for (const auto& e : *procs) {
    auto cmd = base::ReadFile("/proc/" + e.name + "/cmdline");
    // The switch marks a browser driven over a pipe; the parent check below then leaves out helper
    // processes and browsers started by anyone else.
    if (!cmd || cmd->find("--remote-debugging-pipe") == std::string::npos || !pick(*cmd)) continue;
    // The parent's id is the second field after the command's name.
    auto stat = base::ReadFile("/proc/" + e.name + "/stat");
    if (!stat) continue;
    // The name in parentheses may itself contain spaces or parentheses, so the last one is taken.
    // For "12 (a) b) S 99 1" the scan starts at " S 99 1".
    size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    // The state letter is read but not stored, so it does not count and a successful scan returns
    // 1. With " S 99 1" ppid becomes 99. The wrapper's use of exec matters here: chromium takes
    // over the shell's process instead of becoming a child of it, which would make it a grandchild
    // of the test.
    if (std::sscanf(stat->c_str() + close + 1, " %*c %d", &ppid) != 1 || ppid != ::getpid())
      continue;
    ::kill(static_cast<pid_t>(std::stol(e.name)), SIGKILL);
  }
}

// A page that changes for ever: the settle wait never ends by itself.
const char* kChurningPage =
    "<html><body><p id=n>0</p><script>let n = 0; setInterval(() => "
    "{ document.getElementById('n').textContent = ++n; }, 50);</script></body></html>";

TEST_F(ChromiumTest, BrowserExitingMidFetch) {
  auto c = NewBrowserConnOptions(Background(), *wrapper_, nullptr, {WithUserAgent("x/1")},
                                 base::Environ());
  ASSERT_TRUE(c) << c.error().Message();
  server_->Get("/hang", testkit::Reply::Html("<p>never</p>").StallHeaders());
  std::string dir = bi::BrowserDir(**c);
  std::thread killer([&] {
    // Once the request has reached the server the page is loading, and its stalled headers keep it
    // so until the kill.
    server_->WaitForRequests(1);
    // The profile folder is part of the browser's command line, which singles out this test's
    // browser and spares the shared one.
    KillBrowsers([&](const std::string& cmd) { return cmd.find(dir) != std::string::npos; });
  });
  auto start = base::Clock::now();
  auto r = (*c)->Fetch(Background(), server_->Url("/hang"));
  killer.join();
  server_->Release();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), lib::cdp::ErrClosed)) << r.error().Message();
  // A generous bound: the fetch has to end because the connection closed, not by sitting out a
  // long time-out.
  EXPECT_LT(base::Clock::now() - start, 20s);
  (*c)->Close();
  // Close has to remove the profile even though the browser died before it was called.
  EXPECT_FALSE(base::Exists(dir));
}

// Killed while a loaded page is waited on to settle: the fetch fails with
// the closed connection, not with its context's deadline (which it would
// reach first if the wait went on), and the scraper's next task starts a
// fresh browser.
TEST_F(ChromiumTest, BrowserKilledWhileAPageSettlesIsStartedAgain) {
  server_->Get("/churn", testkit::Reply::Html(kChurningPage));
  server_->Get("/ok", testkit::Reply::Html("<html><head><title>Back</title></head><body><article>"
                                           "<p>The browser came back and rendered this page "
                                           "for the next task.</p></article></body></html>"));
  Hooks hooks;
  hooks.environ = [] { return base::Environ(); };
  auto s = Scraper::NewWithRewriter(*wrapper_, nullptr, hooks);
  // The scraper's browser is started before the clock of the fetch runs.
  auto first = s->BrowserScrape(Background(), server_->Url("/ok"));
  ASSERT_TRUE(first) << first.error().Message();
  // Drops the request for /ok, so the killer's wait for one request is met by /churn.
  server_->ClearRequests();
  // The scraper's own browser is out of reach from here, so the killer is told which one to spare:
  // the suite's shared browser, known by its profile folder.
  const std::string keep = bi::BrowserDir(conn());
  std::thread killer([&] {
    server_->WaitForRequests(1, std::chrono::milliseconds(60000));
    std::this_thread::sleep_for(1s);  // the page has loaded and is being watched
    KillBrowsers([&](const std::string& cmd) { return cmd.find(keep) == std::string::npos; });
  });
  // Shorter than the render time-out, so that a wait that went on would end
  // with this deadline.
  auto [ctx, cancel] = base::WithTimeout(Background(), 25s);
  auto r = s->BrowserScrape(ctx, server_->Url("/churn"));
  cancel();
  killer.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), lib::cdp::ErrClosed)) << r.error().Message();
  EXPECT_FALSE(base::Is(r.error(), base::DeadlineExceeded)) << r.error().Message();

  // Nothing is reset in between: the same Scraper has to notice that its browser is gone and start
  // another by itself.
  auto again = s->BrowserScrape(Background(), server_->Url("/ok"));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->first.title, "Back");
  s->Close();
}

}  // namespace
}  // namespace quarn::scrape
