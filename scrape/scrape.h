// The fetch-and-extract engine.
//
// A Scraper turns URLs into Pages: it rewrites and validates the URL, fetches
// it over HTTP (one GET with fixed headers, a body capped at 20 MiB, strict
// status rules, a trusted, corrected or sniffed content type), hands PDFs to
// the PDF extractor, decodes HTML to UTF-8, asks the JavaScript-shell
// detector whether the HTML holds the content, renders shells and pages that
// answer 403 in the headless browser, and extracts Markdown. One route does
// it all (scrape/route.h), entered through Scrape, the door over the caller's
// page cache (PageCache; every call works without one), and through the
// crawler's ScrapeConditional and BrowserScrape; the Fetcher gets the bytes.
//
// Thread safety: one Scraper serves many tasks at once. Everything is fixed
// at construction except the browser slot, which is started under its own
// lock, one start at a time, when a task first needs it and again after the
// browser went away (a browser that failed to start is not tried again);
// the started connection is shared by the tasks (each fetch opens its own
// tab). The owner calls Close once its tasks are done.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cookies/cookies.h"
#include "extract/detect.h"
#include "extract/extract.h"
#include "extract/pdf.h"
#include "httpx/deps.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"
#include "scrape/browser.h"
#include "scrape/content_type.h"
#include "scrape/errors.h"
#include "scrape/fetcher.h"
#include "scrape/hooks.h"
#include "scrape/page.h"
#include "scrape/page_cache.h"
#include "scrape/url.h"
#include "settings/config.h"
#include "urlrewrite/urlrewrite.h"

namespace quarn::scrape {

namespace internal {
class Route;
}

// The first 16 lower-case hex digits of the SHA-256 digest of text.
std::string ContentHash(std::string_view text);

// Whether a cached page with this fetch source must be fetched again: a
// page that was a shell, or one of unknown source while a browser exists.
bool CacheStaleForBrowser(std::string_view source, bool browser_available);

// What Scrape makes of a URL.
struct ScrapeOptions {
  enum class Output {
    kMarkdown,  // the page's Markdown
    kRaw,       // its HTML beside the page; PDFs are refused (ErrRawPDF)
    kSelector,  // the Markdown of the elements that match selector; never cached
  };
  Output output = Output::kMarkdown;
  std::string selector = {};  // kSelector's CSS selector
  // Rendered in the browser whatever the HTTP answer; the HTTP request is
  // still made, and tells a PDF (extracted over HTTP) and an unsupported
  // type. A cached page is taken only when the browser rendered it.
  bool force_browser = false;
};

// Scrape's answer.
struct Scraped {
  Page page;
  std::string raw_html;  // kRaw: the page's HTML
  // How the page's HTML was obtained (SourceHTTP, SourceHTTPShell or
  // SourceBrowser), also for a page served from the cache; empty for kSelector.
  std::string source;
  // The page was handed to the page cache to store (a page cache's write
  // also refreshes the bookmarks of the page's URL), not served from it.
  bool stored = false;
};

// The result of the conditional fetch (the crawler).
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
  const std::string& UserAgent() const { return fetcher_.settings().user_agent; }

  // Whether a browser is configured and not given up.
  bool HasBrowser() const { return fetcher_.HasBrowser(); }
  // Closes the started browser, if any; harmless when none was started.
  void Close() { fetcher_.Close(); }

  // HTTP fetching (the URL is already rewritten). The body is read up to
  // max_body bytes (a longer one is cut); callers that read documents larger
  // than pages, such as sitemaps, raise it.
  Result<FetchedContent> FetchContent(const Context& ctx, const std::string& url,
                                      size_t max_body = kMaxBodyBytes) const;
  Result<FetchedContent> FetchContentWithBrowser(const Context& ctx, const std::string& url,
                                                 size_t max_body = kMaxBodyBytes);

  // The page of url (the caller's) as opts asks, from cache when it holds
  // one to use and then stored there (null: no cache).
  Result<Scraped> Scrape(const Context& ctx, const PageCache* cache, const std::string& url,
                         const ScrapeOptions& opts = {});
  // The crawler's fetch: with the validators that are not empty, the page
  // keeps the answer's validators and its Markdown's hash, and the result
  // hands on the verdict and the parsed document. Without validators a 304
  // is "unexpected 304 Not Modified for unconditional fetch of %s".
  Result<FetchResult> ScrapeConditional(const Context& ctx, const std::string& url,
                                        const std::string& etag, const std::string& last_modified);
  // Renders url in the browser, without HTTP: the page and the rendered HTML.
  Result<std::pair<Page, std::string>> BrowserScrape(const Context& ctx, const std::string& url);
  // Says once for this Scraper, on the warning sink, that pages cannot be
  // stored, when cache has met a failed write. Scrape calls it after each
  // store; a caller that stores pages itself, or in the background, calls
  // it once its writes are done.
  void WarnIfUnstored(const PageCache& cache);
  // The site's /llms.txt for a URL without a path, decoded to UTF-8 by its
  // Content-Type as a page is; nullopt when there is none to use (never an
  // error).
  std::optional<std::string> FetchLLMSTxt(const Context& ctx, const std::string& url);

 private:
  friend class internal::Route;
  Scraper() : fetcher_(hooks_) {}

  Hooks hooks_;
  Fetcher fetcher_;
  extract::Extractor extractor_;
  std::shared_ptr<const extract::PDFExtractor> pdf_extractor_;
  extract::Detector detector_;
  std::shared_ptr<const urlrewrite::Rewriter> rewriter_;
  std::atomic<bool> unstored_told_{false};
};

}  // namespace quarn::scrape
