// The fetch-and-extract engine.
//
// A Scraper turns URLs into Pages: it rewrites and validates the URL, fetches
// it over HTTP (one GET with fixed headers, a body capped at 20 MiB, strict
// status rules, a trusted, corrected or sniffed content type), hands PDFs to
// the PDF extractor, decodes HTML to UTF-8, asks the JavaScript-shell
// detector whether the HTML holds the content, renders shells and pages that
// answer 403 in the headless browser, and extracts Markdown. The entry
// points (Cached*, Scrape*, FetchLLMSTxt) consult and fill a caller's page
// cache through the PageCache interface; every one works without one.
//
// Thread safety: one Scraper serves many tasks at once. Everything is fixed
// at construction except the browser slot, which is started under its own
// lock, one start at a time, when a task first needs it and again after the
// browser went away (a browser that failed to start is not tried again);
// the started connection is shared by the tasks (each fetch opens its own
// tab). The owner calls Close once its tasks are done.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cookies/cookies.h"
#include "extract/detect.h"
#include "extract/extract.h"
#include "extract/pdf.h"
#include "httpx/deps.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/stderr.h"
#include "lib/base/sync.h"
#include "lib/html/dom.h"
#include "lib/http/http.h"
#include "lib/url/url.h"
#include "scrape/browser.h"
#include "scrape/page.h"
#include "scrape/page_cache.h"
#include "settings/config.h"
#include "urlrewrite/urlrewrite.h"

namespace quarn::scrape {

// The shared error values, recognised by identity through any wrapping.
extern const Error ErrInvalidURL;  // "invalid URL: only absolute http and https URLs are supported"
extern const Error ErrNoBrowser;   // "no browser configured"
// A browser is configured but did not start (or could not be found); the
// error that carries it also counts as ErrNoBrowser and wraps the reason.
extern const Error ErrBrowserDidNotStart;  // "the configured browser did not start"
extern const Error ErrRawPDF;              // "raw output is not supported for PDF documents"
extern const Error ErrSelectorPDF;  // "CSS selector extraction is not supported for PDF documents"
extern const Error ErrSelectorFailed;   // "selector extraction failed"
extern const Error ErrNoSelectorMatch;  // "no elements matched selector"
// A body that is neither text, HTML, XML, JSON nor PDF (an image, an archive,
// a binary file): "unsupported content type", wrapped with the type and URL.
extern const Error ErrUnsupportedContentType;
// A User-Agent with CR, LF or NUL, refused by NewFromConfig:
// "user_agent must not contain control characters".
extern const Error ErrInvalidUserAgent;

// The largest body read from one response; a longer body is cut there, with
// a warning.
inline constexpr size_t kMaxBodyBytes = 20971520;

// An HTTP answer other than 200 and 304: "HTTP %d for %s". Find it in a
// chain with As<HTTPStatusError>.
class HTTPStatusError : public ErrorImpl {
 public:
  HTTPStatusError(int status, std::string url) : status_code(status), url(std::move(url)) {}
  std::string Message() const override;
  int status_code;
  std::string url;
};

// "quarn/<version> (+<repository>)"; an empty version counts as "dev".
std::string DefaultUserAgent(std::string_view version = "dev");

// Accepts an absolute http or https URL with a host name; anything else is
// ErrInvalidURL wrapped as "%w: %q" with the raw text.
Error ValidateWebURL(std::string_view raw);
// The test of ValidateWebURL on a URL already parsed.
bool IsWebURL(const lib::url::URL& u);

// The first 16 lower-case hex digits of the SHA-256 digest of text.
std::string ContentHash(std::string_view text);

// Whether a cached page with this fetch source must be fetched again: a
// page that was a shell, or one of unknown source while a browser exists.
bool CacheStaleForBrowser(std::string_view source, bool browser_available);

// The result of the conditional fetch (crawler and raw mode).
struct FetchResult {
  std::optional<Page> page;  // none when not_modified
  std::string raw_html;      // the HTML extracted; empty for PDFs and 304s
  std::string content_type;  // effective type; "text/html" when the browser gave the HTML
  bool not_modified = false;
  std::string js_detection;  // verdict for HTML types fetched over HTTP, else empty
  // The document the verdict was computed on; none when the HTML went to
  // the browser, for other types and for PDFs.
  std::shared_ptr<const lib::html::Document> doc;
  std::string source;
  // The address that answered over HTTP, after redirects; links on the page
  // are relative to it. For a page rendered after a 403 answer, the
  // rewritten request URL.
  std::string final_url;
};

// The body decoded to UTF-8 by its Content-Type header (not the effective
// type): what extraction reads.
std::string HTML(const FetchedContent& c);
// The same, taking the body over (kept as it is, it is not copied).
std::string HTML(FetchedContent&& c);

// The raw entry points' answer.
struct RawScrape {
  Page page;
  std::string raw_html;
  std::string source;
  // This call handed the page to the page cache to store; a page cache's
  // write also refreshes the bookmarks of the page's URL.
  bool stored = false;
};

// A page from an entry point over the page cache.
struct CachedPage {
  Page page;
  // As RawScrape's: the page was handed to the page cache to store (and
  // its bookmarks refreshed by that write), not served from it.
  bool stored = false;
  // How the page's HTML was obtained (SourceHTTP, SourceHTTPShell or
  // SourceBrowser), also for a page served from the cache.
  std::string source;
};

// Replaceable parts, for tests and benchmarks; every empty member takes the
// program's own.
struct Hooks {
  lib::http::ClientPtr client;                       // the shared client
  std::shared_ptr<const extract::PDFExtractor> pdf;  // overrides built-in and external
  BrowserFactory browser_factory;                    // NewBrowserConnOptions
  std::function<Result<std::string>(const std::string&)> resolve_browser;  // ResolveBrowserBin
  // The environment of child processes (the browser, the PDF converter):
  // the program passes its scrubbed one (ApplyDeps); empty: no variables.
  std::function<std::vector<std::string>()> environ;
  std::string user_agent_version = "dev";  // the release named by the default User-Agent
  // Where warnings and notices go (browser fallbacks, shells, a browser
  // that did not start); empty: standard error.
  lib::base::TextSink warn;
  // The memory of the page trees parsed and extracted at once by every
  // caller of the Scraper (a batch's workers, concurrent tool calls), as
  // TreeCost estimates it; empty: a budget of kExtractBudget.
  std::shared_ptr<lib::base::MemoryBudget> extract_budget;
  // The response bodies read and held at once by every caller of the
  // Scraper, from the read to the end of their page's extraction; empty: a
  // budget of kFetchBudget.
  std::shared_ptr<lib::base::MemoryBudget> fetch_budget;
};

// What the Scraper's callers hold together is bounded by two budgets that
// every fetch and every parse takes its share of, whatever the number of
// callers: a batch's workers and the MCP server's concurrent calls (one
// Scraper for all of them) wait for their turn. A page waits for its body's
// share (fetch budget) before its body is read, and for its tree's share
// (extract budget) while it holds its body's; nothing waits the other way.
//
// The bodies: a body takes its declared length, or the whole cap
// (kMaxBodyBytes) when its length is not known before it is read (no
// Content-Length, or a body decoded from a content coding), and gives back
// what it did not need once read. The body and its decoded text are held
// together (the decoded text is the body itself when it is UTF-8 already,
// and a plain-text page's Markdown is made in the decoded text's buffer),
// so 192 MiB of bodies is at most about nine 20 MiB pages at once and at
// most twice that with their copies.
inline constexpr int64_t kFetchBudget = int64_t{192} << 20;

// The trees: a page's parse and extraction peak near TreeCost of its HTML.
// A page that would need more than the whole budget is extracted from as
// much of its start as fits, with a warning, so no page builds a tree
// larger than the budget. Pages of ordinary size (a few hundred kilobytes,
// some tens of MiB of tree) pass side by side.
inline constexpr int64_t kExtractBudget = int64_t{384} << 20;

// The estimated peak memory of parsing and extracting html: a cost per
// byte of text and a cost per tag (every '<'), measured on pages of tiny
// elements and on the corpus pages (bench/scrape/README.md). `fits` is how
// much of html's start stays within `budget` (the whole when it does): a
// cut at a tag's start.
struct TreeCost {
  int64_t bytes = 0;
  size_t fits = 0;
};
inline constexpr int64_t kTreeBytesPerByte = 8;
inline constexpr int64_t kTreeBytesPerTag = 400;
TreeCost EstimateTree(std::string_view html, int64_t budget);

// Takes the program's User-Agent version and, unless the hooks already
// give them, its page client, child environment and warning sink.
void ApplyDeps(Hooks& hooks, const httpx::Deps& deps);

class Scraper;
using ScraperPtr = std::shared_ptr<Scraper>;

class Scraper {
 public:
  // Shared client, "clean" extraction, built-in PDF reader, a detector
  // without extra markers, the default User-Agent, no jar.
  static ScraperPtr NewWithRewriter(std::string browser,
                                    std::shared_ptr<const urlrewrite::Rewriter> rewriter,
                                    Hooks hooks = {});
  // NewWithRewriter with extra JavaScript-shell markers.
  static ScraperPtr NewWithConfig(std::string browser,
                                  std::shared_ptr<const urlrewrite::Rewriter> rewriter,
                                  const std::vector<std::string>& spa_markers, Hooks hooks = {});
  // The configured Scraper. Errors: "invalid url_rewrites: %w", "invalid
  // extract_mode: %w", "invalid user_agent: %w", "invalid cookie_file: %w",
  // "invalid external PDF converter: %w".
  static Result<ScraperPtr> NewFromConfig(const settings::Config& cfg, Hooks hooks = {});

  Scraper(const Scraper&) = delete;
  Scraper& operator=(const Scraper&) = delete;
  ~Scraper();

  // URL rewriting and cache keys. CacheKey takes the rewritten URL.
  std::string Rewrite(std::string_view url) const;
  std::string CacheKey(std::string_view rewritten) const;
  const std::string& UserAgent() const { return user_agent_; }

  // Whether a browser is configured and not given up.
  bool HasBrowser() const;
  // Closes the started browser, if any; harmless when none was started.
  void Close();

  // HTTP fetching (the URL is already rewritten). The body is read up to
  // max_body bytes (a longer one is cut); callers that read documents larger
  // than pages, such as sitemaps, raise it.
  Result<FetchedContent> FetchContent(const Context& ctx, const std::string& url,
                                      size_t max_body = kMaxBodyBytes) const;
  Result<FetchedContent> FetchContentWithBrowser(const Context& ctx, const std::string& url,
                                                 size_t max_body = kMaxBodyBytes);

  // Fetch and extract. The source word comes back beside the page.
  Result<std::pair<Page, std::string>> Scrape(const Context& ctx, const std::string& url);
  Result<FetchResult> ScrapeConditional(const Context& ctx, const std::string& url,
                                        const std::string& etag, const std::string& last_modified);
  // Renders url in the browser: the page and the rendered HTML.
  Result<std::pair<Page, std::string>> BrowserScrape(const Context& ctx, const std::string& url);
  // The detector on html, then the browser for a likely shell: the HTML to
  // use and its source word.
  std::pair<std::string, std::string> MaybeBrowserFetch(const Context& ctx,
                                                        const std::string& fetched,
                                                        const std::string& html);

  // Entry points over a page cache (null: none). URLs are the caller's.
  Result<CachedPage> CachedScrape(const Context& ctx, const PageCache* cache,
                                  const std::string& url);
  Result<RawScrape> CachedScrapeRaw(const Context& ctx, const PageCache* cache,
                                    const std::string& url);
  Result<CachedPage> CachedScrapeForce(const Context& ctx, const PageCache* cache,
                                       const std::string& url);
  Result<RawScrape> CachedScrapeRawForce(const Context& ctx, const PageCache* cache,
                                         const std::string& url);
  Result<CachedPage> ScrapeMarkdown(const Context& ctx, const PageCache* cache,
                                    const std::string& url, bool force);
  Result<RawScrape> ScrapeRaw(const Context& ctx, const PageCache* cache, const std::string& url,
                              bool force);
  // Extraction of the elements that match selector; never cached.
  Result<Page> ScrapeSelector(const Context& ctx, const std::string& url,
                              const std::string& selector, bool force);
  // The site's /llms.txt for a URL without a path, decoded to UTF-8 by its
  // Content-Type as a page is; nullopt when there is none to use (never an
  // error).
  std::optional<std::string> FetchLLMSTxt(const Context& ctx, const std::string& url);

 private:
  Scraper() = default;

  struct Fetched {
    std::optional<FetchedContent> content;
    lib::http::Header header;
    bool not_modified = false;
    std::string final_url;  // the last hop of the redirects
  };
  Result<Fetched> fetchContent(const Context& ctx, const std::string& url, const std::string& etag,
                               const std::string& last_modified,
                               size_t max_body = kMaxBodyBytes) const;
  std::shared_ptr<BrowserConn> getBrowser();
  Result<std::pair<Page, std::string>> extractPage(
      const Context& ctx, const std::string& url, const std::string& fetched, std::string_view html,
      std::string source, const lib::html::Document* parsed = nullptr) const;
  Result<FetchResult> scrapeConditional(const Context& ctx, const std::string& url,
                                        const std::string& etag, const std::string& last_modified,
                                        const Error& pdf_refusal);
  // Raw mode with nothing to store: the fetch, the JavaScript-shell
  // verdict (a shell rendered as in the conditional fetch), the title and
  // the validators, without the extraction, whose Markdown nobody would
  // read; the page has no Markdown and no content hash.
  Result<FetchResult> scrapeRawOnly(const Context& ctx, const std::string& url);
  // The verdict and title of a page that is not extracted, from a parse of
  // its start: the looks of kRawLooks in turn (each reaching up to the
  // page's title too, when that comes later, within kRawTitleReach) until
  // one finds the page static; a verdict other than static from the last
  // is taken again from the whole page.
  std::string rawLook(std::string_view html, std::string* title) const;
  // What the looks parse of a large page, smallest first: the start of a
  // page is where its title and, on a static page, text enough for the
  // verdict stand. A page whose text comes first is static within the
  // first look; one with a large head goes on to the next, each four times
  // the one before, so a page parses at most a third more than its last
  // look. A page found static in a look was found static in the larger
  // ones too on all 2,630 corpus pages (bench/scrape/README.md); {64 << 10}
  // alone is the single look.
  static constexpr size_t kRawLooks[] = {4 << 10, 16 << 10, 64 << 10};
  static constexpr size_t kRawTitleReach = 1 << 20;
  Result<FetchResult> renderedResult(const Context& ctx, const std::string& url,
                                     const std::string& fetched, std::string html) const;
  // ErrNoBrowser, or once a configured browser failed, the reason as
  // ErrBrowserDidNotStart (which is also ErrNoBrowser).
  Error noBrowserError() const;
  bool browserFailed() const {
    std::lock_guard lock(browser_mu_);
    return static_cast<bool>(browser_err_);
  }
  std::pair<std::string, std::string> browserFetchOrWarn(const Context& ctx,
                                                         const std::string& fetched,
                                                         const std::string& html);
  std::optional<std::string> browserOnForbidden(const Context& ctx, const std::string& fetched,
                                                const Error& err);
  Result<std::string> fetchHTMLForSelector(const Context& ctx, const std::string& url,
                                           const std::string& fetched, bool force);
  struct Classified {
    std::optional<FetchedContent> content;
    bool pdf = false;
  };
  Result<Classified> classifyForForcedRender(const Context& ctx, const std::string& fetched);
  // The PDF's Markdown and title; its warnings go to the warning sink.
  Result<extract::PDFText> extractPDF(const Context& ctx, const std::string& fetched,
                                      const FetchedContent& fc) const;

  // A page's admission to its parse and extraction: its share of the
  // extraction budget, given back when the admission goes. After a page of
  // kReleaseHeapAfter bytes or more the heap's free memory goes back to the
  // system too, so that the next large page, on another thread, does not
  // add its peak to what this one's thread keeps.
  class Admission {
   public:
    Admission(lib::base::MemoryBudget::Share share, bool large)
        : share_(std::move(share)), large_(large) {}
    Admission(Admission&& o) noexcept
        : share_(std::move(o.share_)), large_(std::exchange(o.large_, false)) {}
    Admission& operator=(Admission&&) = delete;
    ~Admission();

   private:
    lib::base::MemoryBudget::Share share_;
    bool large_;
  };
  static constexpr size_t kReleaseHeapAfter = 4 << 20;
  // The admission of a page whose HTML (or body, before it is decoded) is
  // html; ctx's error when it ends first.
  Result<Admission> admit(const Context& ctx, std::string_view html) const;
  // What of an admitted page is parsed: the whole, or as much of its start
  // as the extract budget holds, with a warning naming the page.
  std::string_view parsed(std::string_view html, const std::string& fetched) const;

  lib::http::ClientPtr client_;
  extract::Extractor extractor_;
  std::shared_ptr<const extract::PDFExtractor> pdf_extractor_;
  extract::Detector detector_;
  mutable std::mutex browser_mu_;
  std::string browser_bin_;
  Error browser_err_;  // why the configured browser is not available, once it failed
  std::shared_ptr<BrowserConn> browser_;
  std::shared_ptr<const urlrewrite::Rewriter> rewriter_;
  cookies::JarPtr jar_;
  std::string user_agent_;
  bool user_agent_configured_ = false;
  Hooks hooks_;
};

}  // namespace quarn::scrape
