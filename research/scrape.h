// The scrape step: URLs to pages (Markdown, raw HTML or the elements of a
// CSS selector), one at a time or as a batch, for both front ends.
//
// ScrapeURL fetches one URL along the path the request asks for: the
// selector's elements, the raw HTML, the site's /llms.txt for a bare domain
// (unless turned off or the browser is forced), else the extracted
// Markdown. The page is handed to the recorder as fetched, then trimmed and
// cut as asked. A failure comes back inside the outcome with its research
// Kind, worded as the front end names its options (ScrapeStyle).
// ScrapeBatch runs ScrapeURL for every URL of the request on a fixed pool
// and gives one outcome per URL, in input order; one URL's failure never
// ends the batch, and the request's text budget bounds what it keeps.
//
// Thread safety: the functions keep no state of their own. A batch calls
// the scraper, the page cache and the recorder from several threads at
// once, so each must be safe for concurrent use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "research/options.h"
#include "scrape/page.h"
#include "scrape/scrape.h"

namespace quarn::research {

// What to fetch and how to shape it.
struct ScrapeRequest {
  std::vector<std::string> urls = {};  // the batch's URLs (ScrapeURL takes its own)
  std::string selector = {};           // CSS selector: its elements instead of the article
  bool raw = false;                    // the page's HTML beside the page
  bool trim = false;                   // Markdown formatting marks stripped
  int max_chars = 0;           // Markdown (or raw HTML) cut to this many characters; <= 0: no cut
  bool force_browser = false;  // always render in the configured browser
  bool no_llms_txt = false;    // no /llms.txt probe for a bare domain
  int concurrency = 1;         // the most fetches of a batch at once
  // The most bytes of text (Markdown and raw HTML) a batch keeps, counted
  // in URL order: each page whose text, with that of the pages before it,
  // passes the budget comes back without its text (ScrapedURL::left_out).
  // The text is dropped as soon as its page is known to be past the
  // budget, so a batch holds at most this much text. 0: no limit.
  size_t text_budget = 0;
  // Every URL of a batch is started even after ctx has ended (each then
  // fails at once with the cancellation); otherwise the URLs not started by
  // then fail with ctx's error.
  bool start_every_url = false;
};

// The options a front end hands to a scrape.
inline constexpr Option<ScrapeRequest> kScrapeOptions[] = {
    {&ops::kScrape.urls, &ScrapeRequest::urls},
    {&ops::kScrape.selector, &ScrapeRequest::selector},
    {&ops::kScrape.raw, &ScrapeRequest::raw},
    {&ops::kScrape.trim, &ScrapeRequest::trim},
    {&ops::kScrape.max_chars, &ScrapeRequest::max_chars},
    {&ops::kScrape.force_browser, &ScrapeRequest::force_browser},
    {&ops::kScrape.no_llms_txt, &ScrapeRequest::no_llms_txt},
    {&ops::kScrape.concurrency, &ScrapeRequest::concurrency},
};

// How a front end names the request's options in its messages, and the
// grading rules in which the front ends differ.
struct ScrapeStyle {
  std::string raw;            // "--raw" or "raw"
  std::string selector;       // "--select" or "selector"
  std::string trim;           // "--trim" or "trim"
  std::string force_browser;  // "--force-browser" or "force_browser"
  // The browser's start failure was already shown with its reason: the
  // error names the failure only and points at that warning.
  bool browser_failure_shown = false;
  // A fetch that ran out of time is kUpstream, not kCancelled.
  bool deadline_is_upstream = false;
};

// The options that cannot go together (raw with a selector or with trim),
// as a kInvalid error; none when the request is sound.
Error CheckScrapeRequest(const ScrapeRequest& req, const ScrapeStyle& style);

// A scraper's failure with its kind: an invalid URL kInvalid; an unreadable
// PDF and a missing or failed browser kPrecondition (with the fix); a
// missing page (HTTP 404 or 410) kNotFound; other failures "scrape failed: <cause>",
// kUpstream (kCancelled for a cancellation).
Error ScrapeFailure(const Error& err, const ScrapeStyle& style);
// ScrapeFailure for the selector path: a failed or PDF selector kInvalid,
// no match kNotFound.
Error SelectorFailure(const Error& err, const ScrapeStyle& style);

// Called with each page as fetched (before trimming and cutting); stored
// says the page cache's write of it already refreshed its bookmarks.
using PageRecorder =
    std::function<void(const std::string& url, const scrape::Page& page, bool stored)>;

struct ScrapedURL;

// What a scrape works with.
struct ScrapeDeps {
  scrape::Scraper* scraper = nullptr;        // never null
  const scrape::PageCache* cache = nullptr;  // null: none
  PageRecorder record;                       // empty: pages are not recorded
  // Told of each URL of a batch as it ends, from the worker that fetched
  // it (several at once); the URLs a batch never started are not told.
  std::function<void(const ScrapedURL&)> finished;
};

// One URL's outcome: a page, or a failure.
struct ScrapedURL {
  std::string url;                   // as asked, its password shown as "***"
  std::optional<scrape::Page> page;  // trimmed and cut as asked; none on failure
  std::string raw_html;              // with raw: the page's HTML, cut as asked
  std::string source;                // with raw: the fetch path (http, http_shell, browser)
  // A JavaScript shell that no browser rendered: its Markdown may hold
  // little of the page.
  bool unrendered_shell = false;
  Error err;              // the failure with its kind
  Error cause;            // the scraper's own error that err grades
  bool left_out = false;  // the text was dropped for the batch's text budget
};

// The bytes of text an outcome holds, as a text budget counts them.
size_t TextBytes(const ScrapedURL& got);
// Drops the outcome's text (Markdown and raw HTML) and its memory, and
// marks it left out.
void LeaveOutText(ScrapedURL& got);

ScrapedURL ScrapeURL(const Context& ctx, const ScrapeDeps& deps, const ScrapeRequest& req,
                     const ScrapeStyle& style, const std::string& url);

// One outcome per URL of req.urls, in their order.
std::vector<ScrapedURL> ScrapeBatch(const Context& ctx, const ScrapeDeps& deps,
                                    const ScrapeRequest& req, const ScrapeStyle& style);

}  // namespace quarn::research
