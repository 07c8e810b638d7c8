/*
 * Checks the crawl at two levels. The first tests call the pure URL helpers (normalizeURL,
 * extractLinks, siteOf) on tables of cases, and the rest run Crawl against a loopback server
 * shared by the suite. The fixture registers a small site and builds a scraper before each test,
 * and most tests then go through its crawl() helper, which gathers results and warnings under a
 * lock because workers report from their own threads. Assertions are made after Crawl returns, by
 * which time its workers are joined and its cache writes committed. Results are looked up by URL
 * identity, while the server's request log shows what was really fetched.
 */
#include "crawl/crawl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "lib/testkit/capture.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "scrape/fakes_testing.h"

namespace quarn::crawl {
namespace {

namespace testkit = lib::testkit;
using testkit::Reply;

// The identity is built in steps: drop the fragment, drop keys starting with "utm_", encode the
// query sorted by key, then strip trailing slashes from the whole string. So "/a/?b=2&a=1" keeps
// the slash before its query while "/docs/" loses its own. Values of a repeated key keep their
// order (b=2 before b=1), a pair holding ";" is discarded, and a URL that does not parse gives an
// empty string.
TEST(NormalizeURL, CrawlIdentity) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://h/a/?utm_source=x&b=2&a=1#top", "https://h/a/?a=1&b=2"},
      {"https://h/docs/", "https://h/docs"},
      {"https://h/", "https://h"},
      {"https://h/a//", "https://h/a"},
      {"https://h/p?x", "https://h/p?x="},
      {"https://h/p?utm_medium=1", "https://h/p"},
      {"https://h/p?b=2&a=1&b=1", "https://h/p?a=1&b=2&b=1"},
      {"https://h/p?q=a%20b", "https://h/p?q=a+b"},
      {"HTTPS://h/p", "https://h/p"},
      {"https://h/p?a;b=1", "https://h/p"},
      {"http://[::1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeURL(c.in), c.want) << c.in;
}

// Passing no document makes extractLinks parse the HTML itself. The prefix check on hrefs is
// case-sensitive, so "JavaScript:x" gets past it and is dropped later, like the ftp link, because
// its resolved scheme is not http or https. Links come out in document order without repeats, and
// "#frag" stays on: fragments are removed when a link is queued, not here.
TEST(ExtractLinks, ResolvesAndFilters) {
  std::string html =
      "<a href=\"#top\">t</a><a href=\"javascript:void(0)\">j</a><a href=\"mailto:x\">m</a>"
      "<a href=\"tel:1\">p</a><a href=\"ftp://h/f\">f</a><a href=\"JavaScript:x\">J</a>"
      "<a href=\"/b\">b</a><a href=\"c?x=1#frag\">c</a><a href=\"/b\">again</a><a href=\"\">e</a>"
      "<a>none</a><a href=\"https://other/x\">o</a><a href=\"../up\">u</a>";
  EXPECT_EQ(extractLinks("https://h/dir/page", nullptr, html),
            (std::vector<std::string>{"https://h/b", "https://h/dir/c?x=1#frag", "https://other/x",
                                      "https://h/up"}));
  // A page address that does not parse ends the extraction before the HTML is looked at, as there
  // is nothing to resolve against.
  EXPECT_TRUE(extractLinks("http://[::1", nullptr, html).empty());
}

TEST(SiteOf, HostInAnyCaseAndThePort) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"http://h/", "https://h/x", true},  // the default ports are one site
      {"http://h:80/", "https://h:443/", true},
      {"http://H.Example/", "http://h.example/", true},
      {"http://LOCALHOST:18201/", "http://localhost:18201/b", true},
      {"http://café.example/", "http://xn--caf-dma.example/", true},
      {"http://CAFÉ.example/", "http://café.example/", true},
      {"http://[::1]:8080/", "http://[::1]:8080/a", true},
      {"http://127.0.0.1:18201/", "http://127.0.0.1:18202/", false},
      {"http://127.0.0.1:18201/", "https://127.0.0.1:18201/", false},  // a port serves one scheme
      {"http://h/", "http://h:8080/", false},
      {"https://h/", "http://h:443/", false},
      {"http://h/", "http://www.h/", false},
      {"http://[::1]:8080/", "http://[::1]:8081/", false},
  };
  for (const auto& c : cases) {
    // Two addresses that both failed would compare equal as empty keys, so the first is checked to
    // have a real one.
    EXPECT_FALSE(siteOf(c.a).empty()) << c.a;
    EXPECT_EQ(siteOf(c.a) == siteOf(c.b), c.same) << c.a << " ~ " << c.b;
  }
  // This one parses but names no host, whereas the next does not parse at all; both give the empty
  // key.
  EXPECT_EQ(siteOf("/relative"), "");
  EXPECT_EQ(siteOf("http://[::1"), "");
}

// The first base element that has an href decides, with blanks around its value ignored: "../up/"
// against /dir/page gives /up/, so intro.html becomes /up/intro.html and the later /second/ has no
// effect. A base that cannot be parsed leaves the page's own address in force.
TEST(ExtractLinks, ResolveAgainstTheDocumentBase) {
  struct Case {
    std::string head;
    std::vector<std::string> want;
  } cases[] = {
      {"<base href=\"/real/\">", {"https://h/real/intro.html", "https://h/top"}},
      {"<base target=\"_blank\"><base href=\" ../up/ \"><base href=\"/second/\">",
       {"https://h/up/intro.html", "https://h/top"}},
      {"<base href=\"https://other.example/x/\">",
       {"https://other.example/x/intro.html", "https://other.example/top"}},
      {"<base href=\"http://[::1\">", {"https://h/dir/intro.html", "https://h/top"}},
      {"", {"https://h/dir/intro.html", "https://h/top"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extractLinks("https://h/dir/page", nullptr,
                           "<html><head>" + c.head +
                               "</head><body><a href=\"intro.html\">i</a><a href=\"/top\">t</a>"),
              c.want)
        << c.head;
}

// A small loopback site: / links to /a, /a/ (the same URL), /b with utm
// parameters, a page on another host name, a 404, a PDF and back to /.
class CrawlTest : public ::testing::Test {
 protected:
  // One server for the suite: its shutdown waits out idle keep-alive
  // connections.
  static void SetUpTestSuite() { shared_ = std::make_unique<testkit::LoopbackServer>(); }
  // Frees the server when the suite ends instead of leaving it to the destruction of statics at
  // program exit.
  static void TearDownTestSuite() { shared_.reset(); }

  // The server outlives a single test, so its request log is emptied first; otherwise a check such
  // as "one request to /a" would count fetches made by earlier tests.
  void SetUp() override {
    srv.ClearRequests();
    // The same server under another host name. The site key compares names, not the addresses they
    // lead to, so this link is off the site although the port is the same and the page would
    // answer.
    std::string other = "http://localhost:" + std::to_string(srv.Port()) + "/elsewhere";
    // Seven links, of which four distinct identities remain to crawl: /a, /b?k=1, /missing and
    // /doc.pdf. The link to / repeats the seed, /a/ repeats /a, and the localhost one fails the
    // site check.
    srv.Get("/", Reply::Html(page("Home",
                                  "<a href=\"/a\">a</a><a href=\"/a/\">a2</a>"
                                  "<a href=\"/b?utm_source=x&amp;k=1#s\">b</a>"
                                  "<a href=\"" +
                                      other +
                                      "\">o</a><a href=\"/missing\">m</a>"
                                      "<a href=\"/doc.pdf\">pdf</a><a href=\"/\">home</a>")));
    srv.Get("/a", Reply::Html(page("A", "<a href=\"/a/deep\">deep</a><a href=\"/\">home</a>")));
    // Together with /a this forms a chain in which each page is linked from the one before, so
    // /a/deeper is reached from / at depth 3 and no sooner.
    srv.Get("/a/deep", Reply::Html(page("Deep", "<a href=\"/a/deeper\">deeper</a>")));
    srv.Get("/a/deeper", Reply::Html(page("Deeper", "")));
    srv.Get("/b", Reply::Html(page("B", "")));
    srv.Get("/elsewhere", Reply::Html(page("Elsewhere", "")));
    // The content type is what makes the crawl treat this as something other than HTML: no links
    // are taken from it and it does not count towards the shell statistics. The body need not be a
    // readable document, since quietHooks supplies a FakePDF.
    Reply pdf;
    pdf.body = "%PDF-1.4 fake";
    pdf.content_type = "application/pdf";
    srv.Get("/doc.pdf", pdf);
    // Built anew for each test, so a test may replace it with one that has other hooks or a
    // browser.
    scraper = scrape::Scraper::NewWithRewriter("", nullptr, quietHooks());
  }

  // Leaves the other hooks at their defaults. Tests that need a warning sink or a browser start
  // from this and add to it, or copy its pdf hook.
  static scrape::Hooks quietHooks() {
    scrape::Hooks h;
    h.pdf = std::make_shared<scrape::testing::FakePDF>();
    return h;
  }

  // The title is also the heading, and tests read it back from the extracted page to tell which
  // version they got. The body is inserted unescaped inside the article, so callers pass ready
  // HTML and must write "&amp;" themselves.
  static std::string page(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body><article><h1>" + title +
           "</h1><p>Some words about " + title +
           " that make a paragraph long enough to be the page's main content.</p>" + body +
           "</article></body></html>";
  }

  // What one crawl yielded: its final error, and the results and warnings in the order the
  // callbacks received them. With several workers that order can vary, so tests look results up by
  // URL.
  struct Run {
    Error err;
    std::vector<Result> results;
    std::vector<std::string> warnings;
    // Keyed by identity, so a URL reported twice would collapse into one entry. Indexing the
    // returned map with an absent URL inserts an empty Result: check size() before using [], and
    // use count() to show that a URL is missing.
    std::map<std::string, Result> byURL() const {
      std::map<std::string, Result> m;
      for (const auto& r : results) m[r.url] = r;
      return m;
    }
  };

  // Runs one crawl to its end. Without a cache argument nothing is looked up or stored, so each
  // accepted URL is fetched.
  Run crawl(const std::string& seed, Options opts, const cache::Cache& pages = {},
            bool sitemap = false, const Context& ctx = Background()) {
    Run run;
    std::mutex mu;
    // Replaces any warn callback the caller set; opts is a copy, so the caller's is untouched.
    // Both callbacks hold references to locals of this function, which works because Crawl joins
    // its workers before it returns. The lock is needed as warnings can come from the calling
    // thread and from workers at the same time.
    opts.warn = [&](const std::string& w) {
      std::lock_guard l(mu);
      run.warnings.push_back(w);
    };
    run.err = Crawl(
        ctx, seed, *scraper, pages, sitemap,
        [&](const Result& r) {
          std::lock_guard l(mu);
          run.results.push_back(r);
        },
        opts);
    return run;
  }

  static inline std::unique_ptr<testkit::LoopbackServer> shared_;
  // Bound when the test object is constructed, so shared_ must already be set; SetUpTestSuite runs
  // before that.
  testkit::LoopbackServer& srv = *shared_;
  scrape::ScraperPtr scraper;
};

TEST_F(CrawlTest, WalksTheHostBreadthFirst) {
  Run run = crawl(srv.Url("/"), {.depth = 3, .concurrency = 4});
  ASSERT_FALSE(run.err) << run.err.Message();
  auto m = run.byURL();
  std::string base = srv.BaseUrl();
  // The seed, its four links /a, /b?k=1, /missing and /doc.pdf, then /a/deep and /a/deeper. The
  // sitemap-free seed counts as a result like any other.
  EXPECT_EQ(m.size(), 7u);
  // The seed was given as base + "/" but is reported without the slash, as the identity strips it.
  EXPECT_EQ(m[base].source, "seed");
  EXPECT_EQ(m[base].depth, 0);
  EXPECT_EQ(m[base + "/a"].depth, 1);
  EXPECT_EQ(m[base + "/a"].status, "new");
  // Links are queued in document order, so /a is accepted before /a/ and its spelling is the one
  // fetched.
  EXPECT_EQ(m[base + "/a"].page->url, base + "/a");
  EXPECT_EQ(m[base + "/a/deep"].depth, 2);
  EXPECT_EQ(m[base + "/a/deeper"].depth, 3);
  EXPECT_EQ(m[base + "/b?k=1"].source, "link");
  // A failed fetch is still a result: it carries the error but neither page nor status, and the
  // crawl as a whole returns no error.
  EXPECT_EQ(m[base + "/missing"].error, "HTTP 404 for " + base + "/missing");
  EXPECT_FALSE(m[base + "/missing"].page);
  EXPECT_EQ(m[base + "/missing"].status, "");
  EXPECT_EQ(m[base + "/doc.pdf"].status, "new");
  EXPECT_EQ(m.count("http://localhost:" + std::to_string(srv.Port()) + "/elsewhere"), 0u);
  EXPECT_EQ(srv.RequestsTo("/a").size(), 1u);  // /a and /a/ are one URL
}

TEST_F(CrawlTest, DepthAllowAndDeny) {
  Run zero = crawl(srv.Url("/"), {.depth = 0, .concurrency = 2});
  ASSERT_EQ(zero.results.size(), 1u);
  EXPECT_EQ(zero.results[0].url, srv.BaseUrl());

  // A negative depth is raised to 0, so the seed alone is crawled.
  Run neg = crawl(srv.Url("/"), {.depth = -5, .concurrency = 1});
  EXPECT_EQ(neg.results.size(), 1u);

  Run one = crawl(srv.Url("/"), {.depth = 1, .concurrency = 2});
  EXPECT_EQ(one.results.size(), 5u);  // the seed and its four distinct same-host links

  // The seed itself is filtered like every link: nothing, no error, and a
  // warning that says why.
  Run allow = crawl(srv.Url("/a"), {.depth = 3, .concurrency = 2, .allow = {"/a"}});
  // An allow filter is a plain substring of the path, and one match is enough. Deny entries are
  // regular expressions tried on the whole URL and are checked first.
  auto m = allow.byURL();
  EXPECT_EQ(m.size(), 3u);  // /a, /a/deep, /a/deeper; "/" has no "/a"
  EXPECT_TRUE(allow.warnings.empty());
  Run excluded = crawl(srv.Url("/"), {.depth = 3, .concurrency = 2, .allow = {"docs"}});
  EXPECT_FALSE(excluded.err);
  EXPECT_TRUE(excluded.results.empty());
  EXPECT_EQ(excluded.warnings, std::vector<std::string>{"the seed " + srv.BaseUrl() +
                                                        "/ matches no allow filter: nothing is "
                                                        "crawled"});
  // The "$" works here because the pattern is tried on the full URL up to its end, once the
  // fragment is removed.
  Run denied = crawl(srv.Url("/a"), {.depth = 3, .concurrency = 2, .deny = {"/a$"}});
  EXPECT_TRUE(denied.results.empty());
  EXPECT_EQ(denied.warnings, std::vector<std::string>{"a deny pattern excludes the seed " +
                                                      srv.BaseUrl() + "/a: nothing is crawled"});

  // "/a/d" would match both /a/deep and /a/deeper but not /a itself. The deeper page is not even
  // discovered, since its only link is on the page that was denied.
  Run deny = crawl(srv.Url("/"), {.depth = 3, .concurrency = 2, .deny = {"/a/d", "\\.pdf$"}});
  m = deny.byURL();
  EXPECT_EQ(m.count(srv.BaseUrl() + "/a"), 1u);
  EXPECT_EQ(m.count(srv.BaseUrl() + "/a/deep"), 0u);
  EXPECT_EQ(m.count(srv.BaseUrl() + "/doc.pdf"), 0u);
}

// The patterns see the URL as it is crawled and printed, trailing slash and
// all; the excluded seed is named as it was given.
TEST_F(CrawlTest, PatternsMatchTheURLAsCrawled) {
  const std::string b = srv.BaseUrl();
  srv.Get("/p8", Reply::Html(page("Home", "<a href=\"/s4/\">s4</a><a href=\"/s5\">s5</a>")));
  srv.Get("/s4/", Reply::Html(page("S4", "")));
  srv.Get("/s5", Reply::Html(page("S5", "")));
  // "s4/$" needs the slash that the identity has lost: tried on ".../s4" it would not match and
  // the page would be crawled.
  Run denied = crawl(srv.Url("/p8"), {.depth = 2, .concurrency = 1, .deny = {"s4/$"}});
  auto m = denied.byURL();
  EXPECT_EQ(m.count(b + "/s4"), 0u);
  EXPECT_EQ(m.count(b + "/s5"), 1u);
  EXPECT_EQ(srv.RequestsTo("/s4/").size(), 0u);
  // The fragment is cut before matching, so the pattern still reaches the end of the path, while
  // the warning repeats the seed with its "#top".
  Run seed = crawl(srv.Url("/s4/#top"), {.depth = 1, .concurrency = 1, .deny = {"s4/$"}});
  EXPECT_TRUE(seed.results.empty());
  EXPECT_EQ(seed.warnings, std::vector<std::string>{"a deny pattern excludes the seed " + b +
                                                    "/s4/#top: nothing is crawled"});
  // The filter sees the path "/s4/", yet the result is filed under the identity without the slash.
  Run allowed = crawl(srv.Url("/s4/"), {.depth = 1, .concurrency = 1, .allow = {"s4/"}});
  EXPECT_EQ(allowed.byURL().count(b + "/s4"), 1u);
  EXPECT_TRUE(allowed.warnings.empty());
}

// A directory URL is fetched as it was found ("/docs/" answers where
// "/docs" does not), and relative links resolve against the address that
// served the page, after a redirect too; the identity still has no slash.
TEST_F(CrawlTest, FetchesURLsAsFoundAndResolvesAgainstTheServedAddress) {
  const std::string b = srv.BaseUrl();
  srv.Get("/docs/", Reply::Html(page("Docs",
                                     "<a href=\"intro.html\">i</a><a href=\"guide/\">g</a>"
                                     "<a href=\"/docs\">self</a>")));
  // Makes the two spellings answer differently, so that fetching the stripped identity instead of
  // the address as found would show up as an error.
  srv.Get("/docs", Reply::Status(404));
  srv.Get("/docs/intro.html", Reply::Html(page("Intro", "")));
  // "../intro.html#top" resolves to /docs/intro.html, which the Docs page links too, so it must be
  // fetched once.
  srv.Get("/docs/guide/", Reply::Html(page("Guide", "<a href=\"../intro.html#top\">i</a>")));
  srv.Get("/old", Reply::Redirect("/site/"));
  srv.Get("/site/", Reply::Html(page("Site", "<a href=\"p.html\">p</a>")));
  srv.Get("/site/p.html", Reply::Html(page("P", "")));

  Run dir = crawl(srv.Url("/docs/"), {.depth = 2, .concurrency = 2});
  ASSERT_FALSE(dir.err);
  auto m = dir.byURL();
  ASSERT_EQ(m.size(), 3u);
  for (const std::string& id : {b + "/docs", b + "/docs/intro.html", b + "/docs/guide"}) {
    EXPECT_EQ(m[id].error, "") << id;
    EXPECT_TRUE(m[id].page) << id;
  }
  // The page keeps the address it was fetched from, with its slash, while the result's own URL is
  // the identity.
  EXPECT_EQ(m[b + "/docs"].page->url, b + "/docs/");
  // The page's link to /docs shares the seed's identity, so it counts as already visited and is
  // not requested.
  EXPECT_EQ(srv.RequestsTo("/docs").size(), 0u);
  EXPECT_EQ(srv.RequestsTo("/docs/intro.html").size(), 1u);

  // The redirect is followed within the fetch of /old, so /site/ is no result of its own and the
  // two are /old and /site/p.html. Resolved against /old, the link would have led to /p.html.
  Run moved = crawl(srv.Url("/old"), {.depth = 1, .concurrency = 1});
  m = moved.byURL();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[b + "/site/p.html"].page) << m[b + "/site/p.html"].error;
}

// However many links the pages hold, the crawl takes at most max_urls and
// says once that it stopped taking more.
TEST_F(CrawlTest, BoundsTheURLsItTakes) {
  std::string links;
  for (int k = 0; k < 40; k++) links += "<a href=\"/many" + std::to_string(k) + "\">m</a>";
  srv.Get("/many", Reply::Html(page("Many", links)));
  // The seed takes one of the five places, leaving four for links. The fifth link finds the set
  // full and triggers the warning, and the 35 after it are passed over silently.
  Run run = crawl(srv.Url("/many"), {.depth = 1, .concurrency = 2, .max_urls = 5});
  ASSERT_FALSE(run.err);
  EXPECT_EQ(run.results.size(), 5u);
  EXPECT_EQ(run.warnings,
            std::vector<std::string>{"the crawl reached its bound of 5 URLs; further links are not "
                                     "followed"});
  EXPECT_EQ(srv.RequestCount(), 5u);
}

// Crawl validates the seed and compiles the deny patterns before it creates any worker, so either
// mistake comes back as an error with no request made.
TEST_F(CrawlTest, RefusesBadSeedsAndPatternsBeforeFetching) {
  Run ftp = crawl("ftp://h/x", {.depth = 1, .concurrency = 1});
  EXPECT_TRUE(lib::base::Is(ftp.err, scrape::ErrInvalidURL));
  EXPECT_TRUE(ftp.err.Message().starts_with("invalid seed URL: ")) << ftp.err.Message();
  // Patterns are compiled in order and the first that fails is named: "ok" is accepted, "(" is
  // reported.
  Run bad = crawl(srv.Url("/"), {.depth = 1, .concurrency = 1, .deny = {"ok", "("}});
  EXPECT_TRUE(bad.err.Message().starts_with("invalid deny pattern \"(\": ")) << bad.err.Message();
  EXPECT_TRUE(lib::base::Is(bad.err, ErrInvalidDenyPattern));
  EXPECT_TRUE(bad.results.empty());
  EXPECT_EQ(srv.RequestCount(), 0u);
}

// The crawl asks without conditions, so a 304 carries nothing that could stand for the page and
// must surface as that URL's error.
TEST_F(CrawlTest, UnconditionalNotModifiedIsAnError) {
  srv.Get("/nm", Reply::Status(304));
  Run run = crawl(srv.Url("/nm"), {.depth = 0, .concurrency = 1});
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].error,
            "unexpected 304 Not Modified for unconditional fetch of " + srv.Url("/nm"));
}

TEST_F(CrawlTest, ReusesCrawlEntriesAndFallsBackToPlainOnes) {
  testkit::HomeRecord home;
  cache::Cache pages = cache::Cache::New(home.Env(), std::chrono::hours(1));
  ASSERT_TRUE(pages);
  Run first = crawl(srv.Url("/"), {.depth = 3, .concurrency = 3}, pages);
  size_t requests = srv.RequestCount();
  Run second = crawl(srv.Url("/"), {.depth = 3, .concurrency = 3}, pages);
  // The other six pages come from the cache along with their stored links, so the second crawl
  // walks the same tree without fetching them. A failed fetch is not stored, so /missing has no
  // entry.
  EXPECT_EQ(srv.RequestCount(), requests + 1);  // only the 404 is asked again
  size_t unchanged = 0;
  for (const auto& r : second.results) unchanged += r.status == "unchanged";
  EXPECT_EQ(unchanged, first.results.size() - 1);

  // A plain scrape's entry (no links) serves at the last depth only; below
  // it the page is fetched again for its links, and when that fetch fails
  // the cached page stands in without its links.
  scrape::Page plain;
  plain.url = srv.Url("/p");
  plain.markdown = "cached";
  // The key must be made from the identity, as the crawl makes it; a key from another spelling of
  // the URL might not be found.
  pages.Put(scraper->CacheKey(srv.BaseUrl() + "/p"), plain, "http");
  // At depth 0 no links are wanted, so an entry that lacks them is good enough and no request is
  // made.
  Run last = crawl(srv.Url("/p"), {.depth = 0, .concurrency = 1}, pages);
  ASSERT_EQ(last.results.size(), 1u);
  EXPECT_EQ(last.results[0].status, "unchanged");
  EXPECT_EQ(last.results[0].page->markdown, "cached");
  EXPECT_EQ(srv.RequestsTo("/p").size(), 0u);
  // At depth 1 the links are needed, so the entry is passed over and /p is fetched. No route
  // exists for it, the fetch ends in a 404, and the cached page is reported together with that
  // error.
  Run below = crawl(srv.Url("/p"), {.depth = 1, .concurrency = 1}, pages);
  ASSERT_EQ(below.results.size(), 1u);
  EXPECT_EQ(srv.RequestsTo("/p").size(), 1u);
  EXPECT_EQ(below.results[0].status, "unchanged");
  EXPECT_EQ(below.results[0].error,
            "link discovery incomplete; cached page returned after backfill failed: HTTP 404 for " +
                srv.BaseUrl() + "/p");

  // A shell entry is fetched again.
  pages.PutCrawl(scraper->CacheKey(srv.BaseUrl() + "/b"), plain, "http_shell", {});
  // Depth 0 needs no links, so their absence cannot be why this entry is turned down; its
  // "http_shell" source is.
  Run shell = crawl(srv.Url("/b"), {.depth = 0, .concurrency = 1}, pages);
  ASSERT_EQ(shell.results.size(), 1u);
  EXPECT_EQ(shell.results[0].status, "new");
}

// Pages are committed in the background, but every page reported as
// stored is in the cache once Crawl returns, also after an interrupt.
TEST_F(CrawlTest, StoredPagesAreCommittedWhenTheCrawlReturns) {
  testkit::HomeRecord home;
  cache::Cache pages = cache::Cache::New(home.Env(), std::chrono::hours(1));
  ASSERT_TRUE(pages);
  for (bool interrupt : {false, true}) {
    // Without this the second round would find the first round's pages in the cache and report
    // them as unchanged, and none would be marked stored.
    ASSERT_FALSE(pages.Clear());
    auto [ctx, cancel] = lib::base::WithCancel(Background());
    std::mutex mu;
    std::vector<Result> stored;
    Error err = Crawl(ctx, srv.Url("/"), *scraper, pages, false,
                      [&, cancel = cancel](const Result& r) {
                        std::lock_guard l(mu);
                        if (r.stored) stored.push_back(r);
                        // The crawler releases its queue lock before it calls back. That matters
                        // here, because cancelling triggers a watch that takes the same lock to
                        // empty the queue.
                        if (interrupt && stored.size() == 2) cancel();
                      },
                      {.depth = 3, .concurrency = 2});
    EXPECT_EQ(bool(err), interrupt) << err.Message();
    ASSERT_FALSE(stored.empty());
    if (!interrupt) {
      EXPECT_EQ(stored.size(), 6u);  // every page but the 404
    }
    // Read straight after Crawl returns: it closes the background writer first, on the interrupted
    // path as well. Reading earlier could miss pages still waiting for their batch.
    for (const Result& r : stored) {
      auto hit = pages.GetCrawl(scraper->CacheKey(r.url));
      ASSERT_TRUE(hit.page) << r.url;
      EXPECT_EQ(hit.page->title, r.page->title);
      // Holds for /b and the PDF too, whose link lists are empty: the flag tells that links were
      // recorded, not that there are some.
      EXPECT_TRUE(hit.has_links);
    }
  }
}

// A cache that cannot store the crawl's pages is said once, at the end at
// the latest.
TEST_F(CrawlTest, PagesTheCacheCannotStoreAreSaidOnce) {
  // A store in which each lookup is a miss and each write fails, so all pages are fetched and none
  // is kept.
  class FullStore : public cache::Store {
   public:
    Error Clear() override { return {}; }
    Error Close() override { return {}; }
    lib::base::Result<std::string> Get(const std::string&) override {
      return Fail(cache::ErrNotFound);
    }
    Error Put(const std::string&, const std::string&) override {
      return lib::base::NewError("database or disk is full");
    }
    cache::StoreStats Stats() override { return {}; }
  };
  cache::Cache pages =
      cache::Cache::NewWithStore(std::make_shared<FullStore>(), std::chrono::hours(1));
  // Captures what the scraper says through its own warn hook, which is separate from the Options
  // callback that crawl() collects.
  testkit::TextCapture warned;
  scrape::Hooks h = quietHooks();
  h.warn = warned.Sink();
  // Hooks are handed over at construction, so the fixture's scraper has to be replaced to get the
  // capturing one.
  scraper = scrape::Scraper::NewWithRewriter("", nullptr, h);
  Run run = crawl(srv.Url("/"), {.depth = 3, .concurrency = 2}, pages);
  ASSERT_FALSE(run.err) << run.err.Message();
  // Failed writes cost no results: the six pages and the 404 are all reported, and the six refused
  // writes produce a single warning line.
  EXPECT_EQ(run.results.size(), 7u);
  EXPECT_EQ(warned.Lines(),
            std::vector<std::string>{"warn: pages cannot be stored in the cache, so they will be "
                                     "fetched again next time: database or disk is full"});
}

TEST_F(CrawlTest, ForcesTheBrowserForAShellHost) {
  const std::string shell =
      "<html><head><title>App</title></head><body><div id=\"root\"></div>"
      "<script src=\"/static/js/main.js\"></script><script src=\"/static/js/vendor.js\"></script>"
      "<noscript>You need to enable JavaScript to run this app.</noscript></body></html>";
  // Renders only the addresses given to Set and fails for others, which is how /broken gets its
  // error.
  auto browser = std::make_shared<scrape::testing::FakeBrowser>();
  std::string links;
  for (int k = 0; k < 10; k++) {
    std::string p = "/s" + std::to_string(k);
    srv.Get(p, Reply::Html(shell));
    browser->Set(srv.BaseUrl() + p, {page("Rendered " + std::to_string(k), "")});
    links += "<a href=\"" + p + "\">s</a>";
  }
  // These two must come last. A host is forced once it has at least 10 HTML pages with more than
  // 0.8 of them shells; when /plain is reached, the hub and ten shells are counted, and 10/11 is
  // about 0.91.
  links += "<a href=\"/plain\">p</a><a href=\"/broken\">b</a>";
  srv.Get("/hub", Reply::Html(page("Hub", links)));
  srv.Get("/plain", Reply::Html(page("Plain over HTTP", "")));
  srv.Get("/broken", Reply::Html(page("Broken", "")));
  browser->Set(srv.BaseUrl() + "/plain", {page("Plain rendered", "")});
  auto hooks = quietHooks();
  std::atomic<int> launches{0};
  // These are fresh hooks, so the PDF fake is carried over from the quiet ones.
  auto bh = scrape::testing::BrowserHooks(browser, &launches);
  bh.pdf = hooks.pdf;
  scraper = scrape::Scraper::NewWithRewriter("chrome", nullptr, bh);

  // One worker takes the queue in order, so the statistics are complete before /plain is decided.
  // With more workers it could be judged while shells are still being fetched.
  Run run = crawl(srv.Url("/hub"), {.depth = 1, .concurrency = 1});
  auto m = run.byURL();
  ASSERT_EQ(m.size(), 13u);
  EXPECT_EQ(m[srv.BaseUrl() + "/plain"].page->title, "Plain rendered");
  // Over HTTP this page answered normally, but on a forced host a failed render is reported as the
  // error instead of falling back to the HTTP version.
  EXPECT_EQ(m[srv.BaseUrl() + "/broken"].error, "browser fetch failed for " + srv.BaseUrl() +
                                                    "/broken: fake browser: nothing for " +
                                                    srv.BaseUrl() + "/broken");
  EXPECT_FALSE(m[srv.BaseUrl() + "/broken"].page);
}

TEST_F(CrawlTest, CancellingWindsDownPromptly) {
  // A wide site: the hub links to 500 pages that each take a while.
  std::string links;
  for (int k = 0; k < 500; k++) links += "<a href=\"/w" + std::to_string(k) + "\">w</a>";
  srv.Get("/wide", Reply::Html(page("Wide", links)));
  for (int k = 0; k < 500; k++)
    srv.Get("/w" + std::to_string(k),
            Reply::Html(page("Leaf", "")).Slow(64, std::chrono::milliseconds(20)));
  srv.ClearRequests();
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  std::atomic<int> seen{0};
  Error err = Crawl(ctx, srv.Url("/wide"), *scraper, cache::Cache{}, false,
                    [&, cancel = cancel](const Result&) {
                      // The atomic increment hands the value 5 to exactly one callback, so cancel
                      // is called once although four workers report.
                      if (++seen == 5) cancel();
                    },
                    {.depth = 1, .concurrency = 4});
  EXPECT_TRUE(lib::base::Is(err, lib::base::Canceled)) << err.Message();
  // Cancelling clears the waiting items from the queue, so hundreds of leaves are never requested.
  EXPECT_LT(srv.RequestCount(), 20u);
  EXPECT_LE(seen.load(), 5 + 4);  // at most the pages already in flight
}

// The crawl stays on its seed's host and port: another port of the same
// machine is another site, and so is the seed's port over another scheme;
// the host's case does not matter.
TEST_F(CrawlTest, StaysOnTheSeedsHostAndPort) {
  testkit::LoopbackServer other;
  other.Get("/x", Reply::Html(page("Other service", "")));
  const std::string port = std::to_string(srv.Port());
  // The https link reuses the server's port. On a port that is not a default one the scheme is
  // part of the site key, so it is dropped without a connection attempt.
  srv.Get("/seed", Reply::Html(page("Seed", "<a href=\"" + other.Url("/x") +
                                                "\">o</a><a href=\"https://127.0.0.1:" + port +
                                                "/tls\">t</a><a href=\"/b\">b</a>")));
  Run run = crawl(srv.Url("/seed"), {.depth = 2, .concurrency = 2});
  ASSERT_FALSE(run.err) << run.err.Message();
  auto m = run.byURL();
  EXPECT_EQ(m.size(), 2u);  // the seed and /b
  EXPECT_TRUE(m[srv.BaseUrl() + "/b"].page);
  // The link is filtered before any fetch; a missing result alone would not show that.
  EXPECT_EQ(other.RequestCount(), 0u);
  EXPECT_EQ(m.count("https://127.0.0.1:" + port + "/tls"), 0u);

  srv.Get("/upper",
          Reply::Html(page("Upper", "<a href=\"http://localhost:" + port + "/b\">b</a>")));
  // The seed's upper-case host and the link's lower-case one give the same site key, so the link
  // is followed.
  Run upper = crawl("http://LOCALHOST:" + port + "/upper", {.depth = 1, .concurrency = 1});
  m = upper.byURL();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m["http://localhost:" + port + "/b"].page);
}

// Links resolve against the base the page names, not against its address.
TEST_F(CrawlTest, FollowsLinksAgainstTheDocumentBase) {
  // The link resolves to /real/intro.html through the base element; taken against the page's own
  // address it would be /base/intro.html, which must not be requested.
  srv.Get("/base/", Reply::Html("<html><head><title>B</title><base href=\"/real/\"></head><body>"
                                "<a href=\"intro.html\">intro</a></body></html>"));
  srv.Get("/real/intro.html", Reply::Html(page("Intro", "")));
  Run run = crawl(srv.Url("/base/"), {.depth = 1, .concurrency = 1});
  auto m = run.byURL();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[srv.BaseUrl() + "/real/intro.html"].page)
      << m[srv.BaseUrl() + "/real/intro.html"].error;
  EXPECT_EQ(srv.RequestsTo("/base/intro.html").size(), 0u);
}

// An indented sitemap's entries are all read; one that is still no web URL
// is told, with how many there were.
TEST_F(CrawlTest, ReadsIndentedSitemapsAndTellsBadEntries) {
  std::string b = srv.BaseUrl();
  srv.Get("/pretty.xml", Reply::Text("<?xml version=\"1.0\"?>\n<urlset>\n"
                                     "  <url>\n    <loc>\n      " +
                                     b +
                                     "/a\n    </loc>\n  </url>\n"
                                     "  <url>\n    <loc> " +
                                     b +
                                     "/b </loc>\n  </url>\n"
                                     "  <url><loc>" +
                                     b +
                                     "/a/deep</loc></url>\n"
                                     "  <url><loc>not a url</loc></url>\n"
                                     "  <url><loc>ftp://h/f</loc></url>\n</urlset>\n"));
  // The seed is the sitemap itself: it sets the site and is read for entries, but is not a result.
  // Entries start at depth 0, so with a depth of 0 their links are not followed.
  Run run = crawl(b + "/pretty.xml", {.depth = 0, .concurrency = 2}, {}, true);
  ASSERT_FALSE(run.err);
  auto m = run.byURL();
  EXPECT_EQ(m.size(), 3u);
  for (const std::string& id : {b + "/a", b + "/b", b + "/a/deep"}) EXPECT_TRUE(m[id].page) << id;
  // Both bad entries fail the web URL check, one for its form and one for its ftp scheme. They are
  // counted together, and the first in the sitemap's order is quoted.
  EXPECT_EQ(run.warnings, std::vector<std::string>{"the sitemap lists 2 entries that are not web "
                                                   "URLs, skipped (the first: \"not a url\")"});
}

TEST_F(CrawlTest, StartsFromASitemap) {
  std::string b = srv.BaseUrl();
  srv.Get("/sitemap.xml",
          Reply::Text("<?xml version=\"1.0\"?><urlset "
                      "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                      b + "/a/deep</loc></url><url><loc>" + b +
                      "/b</loc></url><url><loc>https://elsewhere.example/x</loc></url>"
                      "<url><loc>" +
                      b + "/b/</loc></url></urlset>"));
  Run run = crawl(b + "/sitemap.xml", {.depth = 0, .concurrency = 2}, {}, true);
  ASSERT_FALSE(run.err);
  auto m = run.byURL();
  // Four entries leave two: the elsewhere.example one is a proper web URL on another site, so it
  // is filtered without a warning, and /b/ has the identity of /b.
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m[b + "/b"].source, "sitemap");
  EXPECT_EQ(srv.RequestsTo("/sitemap.xml").size(), 1u);

  // A child of an index that fails is a failed URL of the crawl: a sitemap
  // result with the child's address and error.
  srv.Get("/index.xml", Reply::Text("<sitemapindex><sitemap><loc>" + b +
                                    "/sitemap.xml</loc></sitemap><sitemap><loc>" + b +
                                    "/gone.xml</loc></sitemap></sitemapindex>"));
  Run index = crawl(b + "/index.xml", {.depth = 0, .concurrency = 2}, {}, true);
  ASSERT_FALSE(index.err);
  auto im = index.byURL();
  // The child that can be read gives /a/deep and /b, and the one that cannot is the third result.
  EXPECT_EQ(im.size(), 3u);
  EXPECT_TRUE(im[b + "/b"].page);
  const Result& gone = im[b + "/gone.xml"];
  EXPECT_FALSE(gone.page);
  EXPECT_EQ(gone.source, "sitemap");
  EXPECT_EQ(gone.error, "sitemap skipped: HTTP 404 for " + b + "/gone.xml");
  EXPECT_TRUE(index.warnings.empty());

  // The top sitemap is different from a child: without it there is nothing to crawl, so its
  // failure ends the whole crawl with an error.
  Run missing = crawl(b + "/nothing.xml", {.depth = 0, .concurrency = 2}, {}, true);
  EXPECT_EQ(missing.err.Message(), "sitemap fetch failed: HTTP 404 for " + b + "/nothing.xml");
  EXPECT_TRUE(missing.results.empty());
}

}  // namespace
}  // namespace quarn::crawl
