// The fetch-and-extract paths and the entry points, end to end against a
// loopback server, a scripted browser and an in-memory page cache.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/fs.h"
#include "lib/json/json.h"
#include "lib/testkit/capture.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "scrape/fakes_testing.h"
#include "scrape/scrape.h"

namespace quarn::scrape {
namespace {

namespace testkit = lib::testkit;
using lib::base::Is;
using testing::FakeBrowser;
using testing::MemoryCache;

// A page whose content arrives by script: the detector calls it a shell.
const std::string kShell =
    "<html><head><title>App</title></head><body><div id=\"root\"></div>"
    "<script src=\"/static/js/main.js\"></script><script src=\"/static/js/vendor.js\"></script>"
    "<noscript>You need to enable JavaScript to run this app.</noscript></body></html>";
// Enough real text for the detector to call it static. Tests recognise it by the title "Plain
// page".
const std::string kStatic =
    "<html><head><title>Plain page</title></head><body><article><h1>Heading</h1>"
    "<p>Static paragraph with enough words to be the main content of this page, "
    "which the extractor keeps as it stands.</p></article></body></html>";
// Shares no title or heading with the pages the server sends, so "Rendered" in a result proves
// that the browser's HTML was used.
const std::string kRendered =
    "<html><head><title>Rendered</title></head><body><article><h1>From the browser</h1>"
    "<p>Rendered paragraph that the script would have produced for every reader of it.</p>"
    "</article></body></html>";

// Sends the type exactly as given, which lets a test serve a missing type ("") or one that
// contradicts the body.
testkit::Reply typed(std::string body, std::string content_type) {
  testkit::Reply r;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Markdown output with no selector and the browser forced.
const ScrapeOptions kForced{ScrapeOptions::Output::kMarkdown, "", true};
const ScrapeOptions kRaw{ScrapeOptions::Output::kRaw};
ScrapeOptions raw(bool force) {
  return {ScrapeOptions::Output::kRaw, "", force};
}
ScrapeOptions selector(std::string css, bool force) {
  return {ScrapeOptions::Output::kSelector, std::move(css), force};
}

// Builds a page as a cache entry would hold it. Markdown such as "from cache" is nowhere on the
// server, so it shows where a result came from.
Page pageOf(std::string url, std::string markdown) {
  Page p;
  p.url = std::move(url);
  p.markdown = std::move(markdown);
  return p;
}

// The server, the fake browser, the launch counter and the captured warnings are shared by all
// scrapers a test makes. Counts and lines therefore add up over the whole test, while each scraper
// keeps its own browser slot and its own memory of what it has warned about.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    pdf_ = std::make_shared<testing::FakePDF>();
    srv_.Get("/static", testkit::Reply::Html(kStatic));
    srv_.Get("/shell", testkit::Reply::Html(kShell));
    srv_.Get("/shell2", testkit::Reply::Html(kShell));
    srv_.Get("/plain", testkit::Reply::Text(kShell));
    srv_.Get("/xhtml", testkit::Reply::Html(kStatic).Header("ETag", "\"v1\""));
    srv_.Get("/forbidden", testkit::Reply::Status(403));
    srv_.Get("/missing", testkit::Reply::Status(404));
    // Labelled text/html on purpose: only the opening bytes of the body tell that this is a PDF.
    // The body is 13 bytes long, which the fake extractor reports as "PDF:13".
    srv_.Get("/doc.pdf", typed("%PDF-1.4 fake", "text/html"));
    // The word NOTEXT makes the fake extractor fail as it would for a PDF without text; here the
    // type is missing altogether.
    srv_.Get("/empty.pdf", typed("%PDF-1.4 NOTEXT", ""));
  }
  // Each call makes a new scraper, which starts its browser anew. A test that counts launches has
  // to keep one scraper and reuse it.
  ScraperPtr withBrowser(std::shared_ptr<BrowserConn> conn = nullptr) {
    if (!conn) conn = browser_;
    Hooks h = testing::BrowserHooks(conn, &launches_, pdf_);
    h.warn = warned_.Sink();
    return Scraper::NewWithRewriter("chrome", nullptr, std::move(h));
  }
  // An empty browser name means that none is configured. The environment is empty too, so nothing
  // from the machine running the tests gets in.
  ScraperPtr withoutBrowser(std::shared_ptr<const urlrewrite::Rewriter> rw = nullptr) {
    Hooks h;
    h.pdf = pdf_;
    h.environ = [] { return std::vector<std::string>{}; };
    h.warn = warned_.Sink();
    return Scraper::NewWithRewriter("", std::move(rw), h);
  }
  std::string url(std::string_view p) const { return srv_.Url(p); }

  testkit::LoopbackServer srv_;
  std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>();
  std::shared_ptr<const extract::PDFExtractor> pdf_;
  std::atomic<int> launches_{0};
  testkit::TextCapture warned_;  // what the scrapers above warned
};

// Goes through the source words "http", "http_shell" and "browser" and checks the line printed
// with each. Most checks look at the last captured line, so the order of the scrapes matters.
TEST_F(PipelineTest, ScrapeSourcesAndWarnings) {
  browser_->Set(url("/shell"), {kRendered});
  browser_->Set(url("/forbidden"), {kRendered});
  const auto& cap = warned_;

  auto plain = withoutBrowser();
  auto r = plain->Scrape(Background(), nullptr, url("/static"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->source, "http");
  EXPECT_EQ(r->page.title, "Plain page");
  EXPECT_NE(r->page.markdown.find("Static paragraph"), std::string::npos);
  // Scrape leaves the hash empty; ScrapeConditional is the one that fills it, as the tests of that
  // path check.
  EXPECT_TRUE(r->page.content_hash.empty());
  EXPECT_TRUE(cap.Lines().empty());

  // A shell without a browser is judged by the detector; text/plain that
  // looks like one is text, shown as it is.
  r = plain->Scrape(Background(), nullptr, url("/shell"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "http_shell");
  r = plain->Scrape(Background(), nullptr, url("/plain"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "http");
  EXPECT_EQ(r->page.markdown, kShell);
  // Compares the whole list: "/plain" has the same bytes as "/shell" but added no second warning.
  EXPECT_EQ(cap.Lines(),
            (std::vector<std::string>{"warn: " + url("/shell") +
                                      " appears JS-rendered; configure browser for full content"}));

  auto rendered = withBrowser();
  r = rendered->Scrape(Background(), nullptr, url("/shell"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "browser");
  EXPECT_EQ(r->page.title, "Rendered");
  EXPECT_TRUE(rendered->Scrape(Background(), nullptr, url("/static")));
  EXPECT_EQ(launches_, 1);  // one launch serves every later page
  auto r403 = rendered->Scrape(Background(), nullptr, url("/forbidden"));
  ASSERT_TRUE(r403);
  EXPECT_EQ(r403->source, "browser");
  EXPECT_EQ(cap.Lines().back(),
            "notice: HTTP 403 for " + url("/forbidden") + "; fetched with the browser");

  // A failed render keeps the HTTP HTML.
  auto failing = std::make_shared<FakeBrowser>();
  failing->FailWith(lib::base::NewError("tab crashed"));
  r = withBrowser(failing)->Scrape(Background(), nullptr, url("/shell"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "http_shell");
  EXPECT_EQ(cap.Lines().back(),
            "warn: browser fallback failed for " + url("/shell") + ": tab crashed");

  // 403 without a browser: the error and nothing printed; with a browser
  // that also gets 403: the retry warning, then the error.
  size_t lines = cap.Lines().size();
  auto e = plain->Scrape(Background(), nullptr, url("/forbidden"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "HTTP 403 for " + url("/forbidden"));
  EXPECT_EQ(cap.Lines().size(), lines);
  auto walled = std::make_shared<FakeBrowser>();
  // The second value is the status the browser itself meets, so both ways in are refused.
  walled->Set(url("/forbidden"), {"<p>denied</p>", 403});
  e = withBrowser(walled)->Scrape(Background(), nullptr, url("/forbidden"));
  ASSERT_FALSE(e);
  // The error still carries the status as a type, not only in its text, so callers can act on the
  // 403.
  EXPECT_EQ(lib::base::As<HTTPStatusError>(e.error())->status_code, 403);
  EXPECT_EQ(cap.Lines().back(), "warn: browser retry after HTTP 403 failed for " +
                                    url("/forbidden") + ": browser also got HTTP 403");
}

// A browser is configured here, so zero launches shows that it is started on need and not when the
// scraper is built.
TEST_F(PipelineTest, StaticPagesNeverStartTheBrowser) {
  auto s = withBrowser();
  ASSERT_TRUE(s->Scrape(Background(), nullptr, url("/static")));
  ASSERT_TRUE(s->Scrape(Background(), nullptr, url("/doc.pdf")));
  EXPECT_EQ(launches_, 0);
}

// Bodies that are not documents are refused by every path, naming their
// type; plain text and JSON keep their lines, markup is extracted.
TEST_F(PipelineTest, ContentTypesRefusedOrKeptAsText) {
  // The length is given because the bytes contain NULs: without it the string would end after the
  // first 8 of its 16 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  srv_.Get("/image.png", typed(png, "image/png"));
  srv_.Get("/untyped.png", typed(png, ""));
  srv_.Get("/blob", typed(std::string("\0\1\2\3binary", 10), "application/octet-stream"));
  srv_.Get("/a.zip", typed("PK\3\4zip", "application/zip"));
  srv_.Get("/png-as-html", typed(png, "text/html"));
  srv_.Get("/notes.txt", typed("line one\nline two\r\nline three\n", "text/plain; charset=utf-8"));
  srv_.Get("/data.json", typed("{\n  \"a\": 1,\n  \"b\": [2]\n}", "application/json"));
  srv_.Get("/feed.xml", typed(kStatic, "application/xml"));
  srv_.Get("/conf.yaml", typed("a: 1\nb:\n  - 2\n", "application/yaml"));

  auto s = withBrowser();
  // The second value is the type the error must name. For the untyped file and the one sent as
  // text/html it is image/png, found from the body and not from the header.
  for (auto [path, type] : {std::pair{"/image.png", "image/png"},
                            {"/untyped.png", "image/png"},
                            {"/blob", "application/octet-stream"},
                            {"/a.zip", "application/zip"},
                            {"/png-as-html", "image/png"}}) {
    const std::string want = "unsupported content type \"" + std::string(type) + "\" for " +
                             url(path) +
                             ": only text, HTML, XML, JSON and PDF documents can be scraped";
    auto r = s->Scrape(Background(), nullptr, url(path));
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(Is(r.error(), ErrUnsupportedContentType)) << path;
    EXPECT_EQ(r.error().Message(), want);
    // The same address goes through the crawler's route, a forced render and a selector as well,
    // since each of them could let the body through on its own.
    auto c = s->ScrapeConditional(Background(), url(path), "", "");
    ASSERT_FALSE(c) << path;
    EXPECT_EQ(c.error().Message(), want);
    auto forced = s->Scrape(Background(), nullptr, url(path), kForced);
    ASSERT_FALSE(forced) << path;
    EXPECT_TRUE(Is(forced.error(), ErrUnsupportedContentType)) << path;
    auto sel = s->Scrape(Background(), nullptr, url(path), selector("p", false));
    ASSERT_FALSE(sel) << path;
    EXPECT_TRUE(Is(sel.error(), ErrUnsupportedContentType)) << path;
  }
  // Holds even after the forced scrapes above: the body is refused from the HTTP answer before a
  // browser is started.
  EXPECT_EQ(launches_, 0);

  struct Kept {
    const char* path;
    std::string markdown;
  };
  // Only line ends change: the "\r\n" after "line two" comes out as "\n", while the indentation of
  // the JSON and YAML stays.
  for (const auto& k : {Kept{"/notes.txt", "line one\nline two\nline three\n"},
                        Kept{"/data.json", "{\n  \"a\": 1,\n  \"b\": [2]\n}"},
                        Kept{"/conf.yaml", "a: 1\nb:\n  - 2\n"}}) {
    auto r = s->Scrape(Background(), nullptr, url(k.path));
    ASSERT_TRUE(r) << k.path << ": " << r.error().Message();
    EXPECT_EQ(r->page.markdown, k.markdown);
    EXPECT_EQ(r->source, "http");
    auto c = s->ScrapeConditional(Background(), url(k.path), "", "");
    ASSERT_TRUE(c) << k.path;
    EXPECT_EQ(c->page->markdown, k.markdown);
    // The hash is taken over the Markdown, not over the body, so "/notes.txt" is hashed with its
    // line ends already changed.
    EXPECT_EQ(c->page->content_hash, ContentHash(k.markdown));
  }
  auto xml = s->Scrape(Background(), nullptr, url("/feed.xml"));
  ASSERT_TRUE(xml) << xml.error().Message();
  // XML counts as markup: a title shows that the body was extracted, not kept as plain lines.
  EXPECT_EQ(xml->page.title, "Plain page");
}

// The rule turns "/old/doc.pdf" into "/doc.pdf". The page keeps the address asked for in url and
// the one requested in fetched_url.
TEST_F(PipelineTest, PDFsAndRewrittenURLs) {
  auto rw = urlrewrite::NewRewriter({{"/old/", "/"}});
  ASSERT_TRUE(rw);
  auto s = withoutBrowser(*rw);
  auto r = s->Scrape(Background(), nullptr, url("/old/doc.pdf"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->source, "http");
  EXPECT_EQ(r->page.url, url("/old/doc.pdf"));
  EXPECT_EQ(r->page.fetched_url, url("/doc.pdf"));
  EXPECT_EQ(r->page.title, "PDF title");
  EXPECT_EQ(r->page.markdown, "PDF:13");
  EXPECT_NE(lib::json::Marshal(r->page)->find("\"fetched_url\""), std::string::npos);

  auto c = s->ScrapeConditional(Background(), url("/doc.pdf"), "", "");
  ASSERT_TRUE(c);
  // The type reported is what the body turned out to be, although the server said text/html. A PDF
  // has no HTML to hand back, so raw_html stays empty.
  EXPECT_EQ(c->content_type, "application/pdf");
  EXPECT_EQ(c->page->content_hash, ContentHash("PDF:13"));
  EXPECT_EQ(c->page->title, "PDF title");
  EXPECT_TRUE(c->raw_html.empty());
  // Without a rewrite the two addresses are the same, and the field is left out of the JSON.
  EXPECT_EQ(lib::json::Marshal(*c->page)->find("fetched_url"), std::string::npos);

  auto bad = s->Scrape(Background(), nullptr, url("/empty.pdf"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "PDF extraction failed for " + url("/empty.pdf") +
                                       ": PDF contains no extractable text");
  // The message is for people; the cause must also stay in the chain so that code can test for it.
  EXPECT_TRUE(Is(bad.error(), extract::ErrNoExtractableText));
}

// A PDF cut at the body cap fails naming the cut, its cause kept; the
// reader's warnings are said with the page's address.
TEST_F(PipelineTest, PDFsCutAtTheCapAndPDFWarnings) {
  // One MiB and a little more over the limit, so the body is certain to be cut. NOTEXT stands at
  // the start and survives the cut, which gives the extractor its own error to wrap.
  srv_.Get("/big.pdf",
           typed("%PDF-1.4 NOTEXT" + std::string(kMaxBodyBytes + (1 << 20), ' '), "application/pdf")
               .Chunked(1 << 20));
  srv_.Get("/cjk.pdf", typed("%PDF-1.4 WARN", "application/pdf"));
  auto s = withoutBrowser();
  const std::string cut = "PDF extraction failed for " + url("/big.pdf") +
                          ": the body was cut at 20 MiB, the size limit, so the PDF is "
                          "incomplete: PDF contains no extractable text";
  auto big = s->Scrape(Background(), nullptr, url("/big.pdf"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), cut);
  EXPECT_TRUE(Is(big.error(), extract::ErrNoExtractableText));
  // The crawler's route has to give the same explanation, word for word.
  auto crawled = s->ScrapeConditional(Background(), url("/big.pdf"), "", "");
  ASSERT_FALSE(crawled);
  EXPECT_EQ(crawled.error().Message(), cut);

  // The big PDF may have left lines of its own, so only those added from here on are compared.
  const size_t before = warned_.Lines().size();
  auto cjk = s->Scrape(Background(), nullptr, url("/cjk.pdf"));
  ASSERT_TRUE(cjk) << cjk.error().Message();
  EXPECT_EQ(cjk->page.markdown, "PDF:13");
  auto lines = warned_.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            std::vector<std::string>{"warn: " + url("/cjk.pdf") + ": fonts need maps"});
}

// A body cut at the size limit says so in the page, which the cache keeps:
// a later hit says it again.
TEST_F(PipelineTest, ABodyCutAtTheCapSaysSoInThePage) {
  srv_.Get("/huge.txt", typed(std::string(kMaxBodyBytes + 1024, 'a'), "text/plain"));
  const std::string cut =
      url("/huge.txt") + " is larger than 20 MiB; only its first 20 MiB were read";
  MemoryCache cache;
  auto s = withoutBrowser();
  // Pass 0 fetches the page and stores it. Pass 1 gets it from the cache, so stored is false, but
  // the warning is printed again because it travels inside the page.
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    auto r = s->Scrape(Background(), &cache, url("/huge.txt"));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->stored, pass == 0);
    // The text is all one letter, so its Markdown is as long as the part of the body that was
    // read.
    EXPECT_EQ(r->page.markdown.size(), kMaxBodyBytes);
    EXPECT_EQ(r->page.warnings, std::vector<std::string>{cut});
    EXPECT_EQ(warned_.Lines().back(), "warn: " + cut);
    EXPECT_EQ(warned_.Lines().size(), size_t(pass + 1));
  }
  // One request for two passes proves that the second result came from the cache.
  EXPECT_EQ(srv_.RequestsTo("/huge.txt").size(), 1u);
  Page small = pageOf("u", "m");
  small.warnings = {cut};
  EXPECT_NE(lib::json::Marshal(small)->find("\"warnings\":[\"" + cut + "\"]"), std::string::npos);
  // A page without warnings has no such key in its JSON, not an empty list.
  EXPECT_EQ(lib::json::Marshal(pageOf("u", "m"))->find("warnings"), std::string::npos);
  auto crawled = s->ScrapeConditional(Background(), url("/huge.txt"), "", "");
  ASSERT_TRUE(crawled);
  EXPECT_EQ(crawled->page->warnings, std::vector<std::string>{cut});

  // The browser's page replaces a cut shell, and what the body lost with it.
  std::string shell = kShell;
  // Padding with spaces pushes the shell over the limit without changing what the detector sees at
  // its start.
  shell.resize(kMaxBodyBytes + 1024, ' ');
  srv_.Get("/huge-shell", testkit::Reply::Html(shell));
  browser_->Set(url("/huge-shell"), {kRendered});
  auto rendered = withBrowser()->Scrape(Background(), nullptr, url("/huge-shell"));
  ASSERT_TRUE(rendered) << rendered.error().Message();
  EXPECT_EQ(rendered->source, "browser");
  // The warning was about the HTTP body. Left on the rendered page, it would claim a loss that
  // page does not have.
  EXPECT_TRUE(rendered->page.warnings.empty());
}

// Checks what ScrapeConditional returns beyond the page: the detector's verdict, the parsed
// document, the raw HTML and the validators a later conditional fetch will send.
TEST_F(PipelineTest, ConditionalPathFillsValidatorsVerdictAndDocument) {
  srv_.Get("/x.xhtml", typed(kShell, "application/xhtml+xml")
                           .Header("ETag", "\"e1\"")
                           .Header("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"));
  srv_.Get("/notmod", testkit::Reply::Status(304));
  browser_->Set(url("/x.xhtml"), {kRendered});
  browser_->Set(url("/forbidden"), {kRendered});

  auto plain = withoutBrowser();
  auto st = plain->ScrapeConditional(Background(), url("/static"), "", "");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->js_detection, "static");
  // The document is there only for HTML that came over HTTP and is not a shell; the text page and
  // the rendered one below both lack it.
  EXPECT_TRUE(st->doc);
  EXPECT_EQ(st->raw_html, kStatic);
  EXPECT_EQ(st->page->content_hash, ContentHash(st->page->markdown));

  auto text = plain->ScrapeConditional(Background(), url("/plain"), "", "");
  ASSERT_TRUE(text);
  // Plain text is never judged by the detector, so the verdict is empty and not "static", though
  // the body is the shell's.
  EXPECT_EQ(text->js_detection, "");
  EXPECT_FALSE(text->doc);
  EXPECT_EQ(text->source, "http");
  EXPECT_EQ(text->content_type, "text/plain");

  auto s = withBrowser();
  auto x = s->ScrapeConditional(Background(), url("/x.xhtml"), "", "");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->js_detection, "likely_shell");
  EXPECT_EQ(x->source, "browser");
  // The type now describes the rendered HTML and no longer the XHTML the server sent.
  EXPECT_EQ(x->content_type, "text/html");
  EXPECT_FALSE(x->doc);
  // The validators come from the HTTP answer and outlive the render, so the next crawl can still
  // ask whether the page has changed.
  EXPECT_EQ(x->page->etag, "\"e1\"");
  EXPECT_EQ(x->page->last_modified, "Tue, 15 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(x->raw_html, kRendered);

  auto f = s->ScrapeConditional(Background(), url("/forbidden"), "", "");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->source, "browser");
  // The 403 left no HTTP page to judge, so there is neither a verdict nor a validator; the hash is
  // still made from the rendered page.
  EXPECT_EQ(f->js_detection, "");
  EXPECT_TRUE(f->page->etag.empty());
  EXPECT_FALSE(f->page->content_hash.empty());

  // The same 304 is a result when a validator was sent and an error when none was. The header seen
  // by the server shows that the tag is sent on with its quotes.
  auto nm = plain->ScrapeConditional(Background(), url("/notmod"), "\"e1\"", "");
  ASSERT_TRUE(nm);
  EXPECT_TRUE(nm->not_modified);
  EXPECT_FALSE(nm->page);
  EXPECT_EQ(srv_.RequestsTo("/notmod").back().Header("If-None-Match"), "\"e1\"");
  auto un = plain->ScrapeConditional(Background(), url("/notmod"), "", "");
  ASSERT_FALSE(un);
  EXPECT_EQ(un.error().Message(),
            "unexpected 304 Not Modified for unconditional fetch of " + url("/notmod"));
}

// These scrapers have no cookies, no configured agent and the default extraction, so the cache key
// is the URL itself and entries can be planted and looked up by it.
TEST_F(PipelineTest, TheDoorConsultsTheCache) {
  MemoryCache cache;
  auto plain = withoutBrowser();
  Page cached = pageOf(url("/static"), "from cache");
  cache.Put(url("/static"), cached, "http");
  auto hit = plain->Scrape(Background(), &cache, url("/static"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->page.markdown, "from cache");
  EXPECT_FALSE(hit->stored);
  // No request at all: a fresh "http" entry is served before the network is touched, with or
  // without a browser.
  EXPECT_EQ(srv_.RequestCount(), 0u);
  ASSERT_TRUE(withBrowser()->Scrape(Background(), &cache, url("/static")));
  EXPECT_EQ(srv_.RequestCount(), 0u);

  // A shell is fetched again, even without a browser, and stored again.
  cache.Put(url("/shell"), cached, "http_shell");
  auto again = plain->Scrape(Background(), &cache, url("/shell"));
  ASSERT_TRUE(again);
  EXPECT_NE(again->page.markdown, "from cache");
  EXPECT_TRUE(again->stored);
  // Fetched without a browser, the page is still a shell, so the entry is replaced by one with the
  // same source word but new content.
  EXPECT_EQ(cache.Entries()[url("/shell")].source, "http_shell");

  // An unknown source: fetched again only when a browser is there.
  cache.Put(url("/static"), cached, "");
  EXPECT_EQ(plain->Scrape(Background(), &cache, url("/static"))->page.markdown, "from cache");
  EXPECT_NE(withBrowser()->Scrape(Background(), &cache, url("/static"))->page.markdown,
            "from cache");
  EXPECT_EQ(cache.Entries()[url("/static")].source, "http");

  // Failures store nothing; invalid URLs come before the cache.
  int puts = cache.puts;
  EXPECT_FALSE(plain->Scrape(Background(), &cache, url("/missing")));
  auto inv = plain->Scrape(Background(), &cache, "file:///etc/passwd");
  ASSERT_FALSE(inv);
  EXPECT_TRUE(Is(inv.error(), ErrInvalidURL));
  EXPECT_EQ(cache.puts, puts);

  // No cache: still a page, stored nowhere.
  auto uncached = plain->Scrape(Background(), nullptr, url("/static"));
  ASSERT_TRUE(uncached);
  EXPECT_FALSE(uncached->stored);
}

// Pages the cache cannot store are said once, however many there are.
TEST_F(PipelineTest, PagesTheCacheCannotStoreAreSaidOnce) {
  MemoryCache cache;
  auto s = withoutBrowser();
  ASSERT_TRUE(s->Scrape(Background(), &cache, url("/static")));
  EXPECT_TRUE(warned_.Lines().empty());
  // From here on the cache reports a failure. Three more scrapes follow, one of them raw, and they
  // share a single line.
  cache.failure = lib::base::NewError("database or disk is full");
  for (const char* p : {"/plain", "/xhtml"}) ASSERT_TRUE(s->Scrape(Background(), &cache, url(p)));
  ASSERT_TRUE(s->Scrape(Background(), &cache, url("/static"), kRaw));
  EXPECT_EQ(warned_.Lines(),
            std::vector<std::string>{"warn: pages cannot be stored in the cache, so they will be "
                                     "fetched again next time: database or disk is full"});
}

// A raw hit needs an entry that kept its HTML, which is why this one is planted with PutRaw and
// not with Put.
TEST_F(PipelineTest, RawEntryPoints) {
  MemoryCache cache;
  auto plain = withoutBrowser();
  Page p = pageOf(url("/shell"), "kept");
  cache.PutRaw(url("/shell"), p, "http_shell", "<p>kept raw</p>");
  auto hit = plain->Scrape(Background(), &cache, url("/shell"), kRaw);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->raw_html, "<p>kept raw</p>");
  // Unlike a Markdown scrape, a raw one without a browser takes a stored shell as it is and makes
  // no request.
  EXPECT_EQ(hit->source, "http_shell");
  EXPECT_FALSE(hit->stored);
  EXPECT_EQ(srv_.RequestCount(), 0u);

  auto fresh = plain->Scrape(Background(), &cache, url("/static"), raw(false));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->raw_html, kStatic);
  EXPECT_EQ(fresh->source, "http");
  EXPECT_TRUE(fresh->stored);
  // The raw HTML is stored along with the page, so the next raw scrape of this address can be a
  // hit.
  EXPECT_EQ(cache.Entries()[url("/static")].raw, kStatic);

  // Forcing the browser does not help: a PDF has no raw HTML either way, and the error says so.
  for (bool force : {false, true}) {
    auto pdf = withBrowser()->Scrape(Background(), &cache, url("/doc.pdf"), raw(force));
    ASSERT_FALSE(pdf);
    EXPECT_TRUE(Is(pdf.error(), ErrRawPDF)) << force;
  }

  browser_->Set(url("/static"), {kRendered});
  auto forced = withBrowser()->Scrape(Background(), &cache, url("/static"), raw(true));
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->raw_html, kRendered);
  EXPECT_EQ(forced->source, "browser");
  // The entry stored as "http" a few lines up is overwritten, since a forced render does not
  // settle for a page that came over HTTP.
  EXPECT_EQ(cache.Entries()[url("/static")].source, "browser");
  auto none = plain->Scrape(Background(), nullptr, url("/static"), raw(true));
  ASSERT_FALSE(none);
  // Raw output does not fall back to the HTTP page when a render was demanded and no browser
  // exists.
  EXPECT_TRUE(Is(none.error(), ErrNoBrowser));
}

// Raw mode with nothing to store (no cache, or one that keeps nothing)
// hands back the page as fetched without extracting it: the title and the
// verdict come from a look at the page, a shell is still rendered.
TEST_F(PipelineTest, RawWithNothingToStoreIsNotExtracted) {
  // 100 KiB of style stand before the title and, in the other page, 100 KiB of script before the
  // text, so a look at just the first few KiB would find neither.
  const std::string head_style = "<style>" + std::string(100 << 10, ' ') + "</style>";
  const std::string script = "<script>" + std::string(100 << 10, ';') + "</script>";
  srv_.Get("/late-title", testkit::Reply::Html("<html><head>" + head_style +
                                               "<title>Late title</title></head><body><p>" +
                                               std::string(300, 'w') + "</p></body></html>"));
  srv_.Get("/script-first",
           testkit::Reply::Html("<html><head><title>Script first</title>" + script +
                                "</head><body><article><p>" + std::string(300, 'w') +
                                " words of the page.</p></article></body></html>"));
  MemoryCache read_only;
  // Scrape asks Keeps() before it decides to extract; a cache answering false must be treated like
  // no cache at all.
  read_only.keeps = false;
  auto plain = withoutBrowser();
  // The casts give both entries one type, without which the braces could not form a list.
  for (const PageCache* cache :
       {static_cast<const PageCache*>(nullptr), static_cast<const PageCache*>(&read_only)}) {
    auto got = plain->Scrape(Background(), cache, url("/static"), kRaw);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->raw_html, kStatic);
    EXPECT_EQ(got->source, "http");
    EXPECT_EQ(got->page.title, "Plain page");
    EXPECT_EQ(got->page.markdown, "");  // not extracted
    EXPECT_EQ(got->page.content_hash, "");
    EXPECT_FALSE(got->stored);
  }
  // Besides skipping the extraction, the scraper makes no attempt to write to a cache that keeps
  // nothing.
  EXPECT_EQ(read_only.puts, 0);

  // A large head: the title is found past the look's usual reach; a page
  // that opens with a long script is judged whole, and it is static.
  auto late = plain->Scrape(Background(), nullptr, url("/late-title"), kRaw);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->page.title, "Late title");
  auto first = plain->Scrape(Background(), nullptr, url("/script-first"), kRaw);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->page.title, "Script first");
  EXPECT_EQ(first->source, "http");

  // A shell: without a browser it is said so, with one it is rendered.
  auto shell = plain->Scrape(Background(), nullptr, url("/shell"), kRaw);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->source, "http_shell");
  EXPECT_EQ(shell->raw_html, kShell);
  // The full list shows that the large pages above were not taken for shells, or they would have a
  // line here too.
  EXPECT_EQ(warned_.Lines(),
            std::vector<std::string>{"warn: " + url("/shell") +
                                     " appears JS-rendered; configure browser for full content"});
  browser_->Set(url("/shell"), {kRendered});
  auto rendered = withBrowser()->Scrape(Background(), nullptr, url("/shell"), kRaw);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->source, "browser");
  EXPECT_EQ(rendered->raw_html, kRendered);
  EXPECT_EQ(rendered->page.title, "Rendered");
  // The title comes from the rendered HTML, but the Markdown stays empty: rendering a shell is no
  // reason to extract it.
  EXPECT_EQ(rendered->page.markdown, "");

  auto pdf = plain->Scrape(Background(), nullptr, url("/doc.pdf"), kRaw);
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(Is(pdf.error(), ErrRawPDF));
}

// Chromium as root without --no-sandbox: the start failure is explained once
// with its fix, later pages only say that the browser did not start, and a
// forced render reports the reason instead of "no browser configured".
TEST_F(PipelineTest, BrowserRefusedAsRoot) {
  // No connection is given because the factory is replaced right below; the helper still supplies
  // the rest of the browser's setup.
  Hooks h = testing::BrowserHooks(nullptr, &launches_, pdf_);
  h.browser_factory = [this](const Context&, const std::string&, cookies::JarPtr,
                             const std::vector<ConnOption>&,
                             std::vector<std::string>) -> Result<std::shared_ptr<BrowserConn>> {
    // The factory has to count its own calls, as it takes the place of the one that did.
    ++launches_;
    return Fail(lib::base::NewError(
        "launch browser: browser exited before answering (exit status 1): [1:1:ERROR:zygote] "
        "Running as root without --no-sandbox is not supported. See https://crbug.com/638180."));
  };
  h.warn = warned_.Sink();
  auto s = Scraper::NewWithRewriter("chromium", nullptr, h);
  const auto& cap = warned_;
  for (const char* p : {"/shell", "/shell2"}) {
    auto r = s->Scrape(Background(), nullptr, url(p));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, "http_shell");
  }
  // "/static" needs no browser for its content, so only the force makes this scrape fail.
  auto forced = s->Scrape(Background(), nullptr, url("/static"), kForced);
  ASSERT_FALSE(forced);
  // The error answers to both tests: callers that only ask whether a browser is missing still
  // match it, and others can tell a failed start from none configured.
  EXPECT_TRUE(Is(forced.error(), ErrNoBrowser));
  EXPECT_TRUE(Is(forced.error(), ErrBrowserDidNotStart));
  const std::string why = forced.error().Message();
  EXPECT_TRUE(
      why.starts_with("the configured browser did not start: chromium refuses to start as "
                      "root without --no-sandbox; run quarn as a non-root user"))
      << why;
  // The message offers a wrapper script as a way out, with the path of the browser that was tried.
  EXPECT_NE(why.find("exec /fake/chromium --no-sandbox \"$@\""), std::string::npos) << why;
  EXPECT_EQ(why.find("no browser configured"), std::string::npos);
  // Three scrapes wanted the browser and one start was attempted: the failure is remembered for
  // the life of the scraper.
  EXPECT_EQ(launches_, 1);

  auto lines = cap.Lines();
  // One line for the failed start and one for each of the two shells. The forced scrape prints
  // nothing, since its error already carries the reason.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      lines[0].starts_with("warn: browser init failed: chromium refuses to start as root "
                           "without --no-sandbox; "))
      << lines[0];
  for (const char* p : {"/shell", "/shell2"})
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "warn: " + url(p) +
                            " appears JS-rendered; the browser did not start (see above), so "
                            "the content may be incomplete"),
              lines.end())
        << p;
  // Advice to configure a browser would mislead someone who has already done so.
  for (const auto& l : lines) EXPECT_EQ(l.find("configure browser"), std::string::npos) << l;
}

// Forcing applies to the page's HTML, but the HTTP request still comes first. It is what finds the
// PDF here, and its error is what remains when there is no browser.
TEST_F(PipelineTest, ForcedRendering) {
  MemoryCache cache;
  browser_->Set(url("/static"), {kRendered});
  browser_->Set(url("/missing"), {kRendered});
  auto s = withBrowser();
  auto plain = withoutBrowser();

  // A PDF is extracted over HTTP and stored as "http".
  auto pdf = s->Scrape(Background(), &cache, url("/doc.pdf"), kForced);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->page.markdown, "PDF:13");
  EXPECT_EQ(pdf->page.title, "PDF title");
  EXPECT_TRUE(pdf->stored);
  EXPECT_EQ(cache.Entries()[url("/doc.pdf")].source, "http");
  // A PDF is finished from the HTTP answer, so the browser was not asked even though the render
  // was forced.
  EXPECT_EQ(browser_->fetches(), 0);

  // A cached "http" page is rendered again; a cached "browser" page is
  // returned after the HTTP request.
  cache.Put(url("/static"), pageOf(url("/static"), "old"), "http");
  auto r = s->Scrape(Background(), &cache, url("/static"), kForced);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->page.title, "Rendered");
  EXPECT_EQ(cache.Entries()[url("/static")].source, "browser");
  // The second forced scrape adds one HTTP request but no render: the browser's count stays at 1,
  // and the page is the one stored just before.
  size_t before = srv_.RequestCount();
  r = s->Scrape(Background(), &cache, url("/static"), kForced);
  ASSERT_TRUE(r);
  EXPECT_EQ(browser_->fetches(), 1);
  EXPECT_EQ(srv_.RequestCount(), before + 1);

  // An HTTP failure: the browser renders it, or without one the HTTP error.
  EXPECT_EQ(s->Scrape(Background(), nullptr, url("/missing"), kForced)->page.title, "Rendered");
  // Without a browser the more useful of two errors wins: the 404 tells what is wrong with the
  // page. Only where HTTP succeeds, as with "/static" next, is the missing browser the reason
  // given.
  auto e = plain->Scrape(Background(), nullptr, url("/missing"), kForced);
  ASSERT_FALSE(e);
  EXPECT_EQ(lib::base::As<HTTPStatusError>(e.error())->status_code, 404);
  e = plain->Scrape(Background(), nullptr, url("/static"), kForced);
  ASSERT_FALSE(e);
  EXPECT_TRUE(Is(e.error(), ErrNoBrowser));
}

// A selector picks elements from the page's HTML in place of the extractor's choice of main
// content, and gets no content hash.
TEST_F(PipelineTest, SelectorScrapes) {
  srv_.Get("/list",
           testkit::Reply::Html("<title>List</title><ul><li class=i><a href=\"/a\">A</a></li>"
                                "<li class=i>B</li></ul>"));
  auto plain = withoutBrowser();
  auto r = plain->Scrape(Background(), nullptr, url("/list"), selector("li.i", false));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->page.title, "List");
  // The link is written as "/a" in the page and comes out as a full address, since Markdown taken
  // out of its page has no base to resolve it against.
  EXPECT_NE(r->page.markdown.find(url("/a")), std::string::npos) << r->page.markdown;
  EXPECT_NE(r->page.markdown.find("B"), std::string::npos);
  EXPECT_TRUE(r->page.content_hash.empty());

  auto none = plain->Scrape(Background(), nullptr, url("/list"), selector("div.nothing", false));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no elements matched selector \"div.nothing\"");
  EXPECT_TRUE(Is(none.error(), ErrNoSelectorMatch));
  // A selector that cannot be parsed is an error as well, and not taken as one that matches
  // nothing.
  EXPECT_FALSE(plain->Scrape(Background(), nullptr, url("/list"), selector("li[", false)));

  auto pdf = plain->Scrape(Background(), nullptr, url("/doc.pdf"), selector("p", false));
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(Is(pdf.error(), ErrSelectorPDF));
  auto missing = plain->Scrape(Background(), nullptr, url("/missing"), selector("p", false));
  ASSERT_FALSE(missing);
  // Selector scrapes put the failed step in front of the cause: "fetch failed" over HTTP, "browser
  // fetch failed" for a forced render.
  EXPECT_EQ(missing.error().Message(), "fetch failed: HTTP 404 for " + url("/missing"));
  auto forced = plain->Scrape(Background(), nullptr, url("/list"), selector("li", true));
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error().Message(), "browser fetch failed: " + ErrNoBrowser.Message());

  // The class r exists only in the browser's version, so a match shows which HTML the selector ran
  // on.
  browser_->Set(url("/list"), {"<title>R</title><p class=r>rendered</p>"});
  auto viaBrowser =
      withBrowser()->Scrape(Background(), nullptr, url("/list"), selector("p.r", true));
  ASSERT_TRUE(viaBrowser);
  EXPECT_EQ(viaBrowser->page.markdown, "rendered");

  // Not forced: a shell is still rendered before the selector runs.
  browser_->Set(url("/shell"), {"<title>R</title><p class=r>from the shell</p>"});
  auto shell = withBrowser()->Scrape(Background(), nullptr, url("/shell"), selector("p.r", false));
  ASSERT_TRUE(shell) << shell.error().Message();
  EXPECT_EQ(shell->page.markdown, "from the shell");
}

// Covers the addresses that qualify, those turned down before any request, and the answers that
// are not taken for an llms.txt.
TEST_F(PipelineTest, LLMSTxtProbe) {
  srv_.Get("/llms.txt", testkit::Reply::Text("# Site\n\n> For agents.\n"));
  auto s = withoutBrowser();
  EXPECT_EQ(s->FetchLLMSTxt(Background(), srv_.BaseUrl()), "# Site\n\n> For agents.\n");
  EXPECT_EQ(s->FetchLLMSTxt(Background(), url("/?q=1#f")), "# Site\n\n> For agents.\n");
  // The count must not move: "/docs" fails on its path, the ftp address on its scheme, and neither
  // may reach the server.
  size_t n = srv_.RequestCount();
  EXPECT_FALSE(s->FetchLLMSTxt(Background(), url("/docs")));
  EXPECT_FALSE(s->FetchLLMSTxt(Background(), "ftp://127.0.0.1/"));
  EXPECT_EQ(srv_.RequestCount(), n);

  // The rule moves the front page to "/home", so what would be fetched is no longer a front page
  // and no probe is sent.
  auto rw = urlrewrite::NewRewriter({{"/$", "/home"}});
  EXPECT_FALSE(withoutBrowser(*rw)->FetchLLMSTxt(Background(), url("/")));
  EXPECT_EQ(srv_.RequestCount(), n);

  // Decoded by its charset as a page is; UTF-8 stays as it is.
  srv_.Get("/llms.txt", typed("# Caf\xe9 na\xefve\n", "text/plain; charset=iso-8859-1"));
  // The bytes E9 and EF are é and ï in Latin-1 and must come out as their two-byte UTF-8 forms.
  EXPECT_EQ(s->FetchLLMSTxt(Background(), url("/")), "# Caf\u00e9 na\u00efve\n");
  srv_.Get("/llms.txt", typed("# Caf\u00e9\n", "text/plain; charset=utf-8"));
  EXPECT_EQ(s->FetchLLMSTxt(Background(), url("/")), "# Caf\u00e9\n");

  // Right path and status 200, but the type is not text/plain, so it is refused; the 404 below
  // fails as a fetch.
  srv_.Get("/llms.txt", typed("# md", "text/markdown"));
  EXPECT_FALSE(s->FetchLLMSTxt(Background(), url("/")));
  srv_.Get("/llms.txt", testkit::Reply::Status(404));
  EXPECT_FALSE(s->FetchLLMSTxt(Background(), url("/")));
}

// Real pages served locally come out as the extractor makes them of the
// same HTML, fetched over HTTP with the source word "http".
TEST_F(PipelineTest, CorpusPagesOverHTTP) {
  namespace fs = std::filesystem;
  fs::path corpus = fs::path(QUARN_CORPUS_DIR) / "readability-test-pages";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not found";
  std::vector<std::string> names = {"001", "bbc-1", "wikipedia", "medium-1", "mozilla-1"};
  auto s = withoutBrowser();
  MemoryCache cache;
  int checked = 0;
  for (const auto& name : names) {
    fs::path src = corpus / name / "source.html";
    // A page missing from the corpus is passed over; the count at the end keeps the test from
    // succeeding without having compared anything.
    if (!fs::exists(src)) continue;
    std::string html = lib::base::ReadFile(src).value_or("");
    srv_.Get("/" + name, typed(html, "text/html; charset=utf-8"));
    auto page = s->Scrape(Background(), &cache, url("/" + name));
    ASSERT_TRUE(page) << name << ": " << page.error().Message();
    // The expected result is made by the same kind of extractor the scraper was built with, from
    // the same HTML and address, so a difference can only come from the way through the server and
    // the route.
    auto want = extract::New().Extract(Background(), url("/" + name), html);
    ASSERT_TRUE(want);
    EXPECT_EQ(page->page.markdown, want->markdown) << name;
    EXPECT_EQ(page->page.title, want->title) << name;
    // Two empty results would be equal as well; a minimum length rules that out.
    EXPECT_GT(page->page.markdown.size(), 200u) << name;
    EXPECT_EQ(cache.Entries()[url("/" + name)].source, "http") << name;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace quarn::scrape

namespace quarn::scrape {
namespace {

// The whole chain with Debian's chromium: a shell page is rendered by the
// real browser, started once through the browser slot.
TEST(RealBrowser, RendersAShellPage) {
  // Skipped where the browser is not installed, because nothing here is faked except the site.
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium not installed";
  lib::testkit::TempDir dir("quarn-scrape-chromium-*");
  // As root chromium needs --no-sandbox.
  std::string wrapper = dir.WriteFile(
      "chromium-wrapper",
      "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox --disable-gpu --disable-component-update "
      "\"$@\"\n",
      0755);
  lib::testkit::LoopbackServer srv;
  // The page holds no content until "/main.js" has filled the root element, so the heading looked
  // for at the end can come only from a browser that ran the script.
  srv.Get("/app", lib::testkit::Reply::Html(
                      "<html><head><title>App</title></head><body><div id=\"root\"></div>"
                      "<script src=\"/main.js\"></script><script src=\"/vendor.js\"></script>"
                      "<noscript>You need to enable JavaScript to run this app.</noscript>"
                      "</body></html>"));
  srv.Get("/main.js",
          typed("document.getElementById('root').innerHTML = '<article><h1>Rendered heading</h1>"
                "<p>Paragraph written by the script for the reader of this page.</p></article>';",
                "application/javascript"));
  // An empty script is enough: the page refers to two, and the second need only load without a
  // 404.
  srv.Get("/vendor.js", typed("", "application/javascript"));

  settings::Config cfg;
  cfg.browser = wrapper;
  lib::testkit::TextCapture cap;
  Hooks hooks;
  hooks.warn = cap.Sink();
  // Goes through the configuration, unlike the tests above, and sets no browser hook, so the
  // scraper starts the wrapper as a real process.
  auto s = Scraper::NewFromConfig(cfg, hooks);
  ASSERT_TRUE(s) << s.error().Message();
  auto r = (*s)->Scrape(Background(), nullptr, srv.Url("/app"));
  (*s)->Close();
  ASSERT_TRUE(r) << r.error().Message();
  // The captured warnings are printed on failure, since they hold the reason why the browser did
  // not start or render.
  EXPECT_EQ(r->source, "browser") << cap.Text();
  EXPECT_NE(r->page.markdown.find("Rendered heading"), std::string::npos) << r->page.markdown;
}

}  // namespace
}  // namespace quarn::scrape
