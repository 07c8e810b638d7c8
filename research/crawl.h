// The crawl step: one site breadth-first from a seed (or a sitemap), each
// fetched page recorded and handed to the caller as it arrives.
//
// Crawl runs the crawler over the request's bounds and filters. Each result
// is handled under one lock (the caller's, when it hands one in, so that its
// own last words can take it too): the caller's handler sees the result,
// then its page is recorded. A request with a page bound stops
// taking results once that many pages came, winds the crawl down and drops
// whatever arrives after the crawl's context ended; the outcome says whether
// the bound ended it. The crawl's error is graded by CrawlFailure.
//
// Thread safety: the handler and the recorder are called from the crawl's
// workers, one at a time under the lock; the warning sink may be called
// from any worker at any time, outside the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "crawl/crawl.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "research/options.h"
#include "research/scrape.h"

namespace quarn::research {

struct CrawlRequest {
  std::string seed;
  bool sitemap = false;                 // the seed is a sitemap
  int depth = 0;                        // link hops from the seed
  int concurrency = 1;                  // crawl workers
  std::vector<std::string> allow = {};  // path substrings; a URL must hold one (none: all pass)
  std::vector<std::string> deny = {};   // patterns; a URL that matches one is skipped
  int64_t max_pages = 0;                // the most pages taken; 0: no bound
};

// The options a front end hands to a crawl.
inline constexpr Option<CrawlRequest> kCrawlOptions[] = {
    {&ops::kCrawl.depth, &CrawlRequest::depth},
    {&ops::kCrawl.concurrency, &CrawlRequest::concurrency},
    {&ops::kCrawl.sitemap, &CrawlRequest::sitemap},
    {&ops::kCrawl.max_pages, &CrawlRequest::max_pages},
    {&ops::kCrawl.allow, &CrawlRequest::allow},
    {&ops::kCrawl.deny, &CrawlRequest::deny},
};

// How a front end grades a crawl's failure.
struct CrawlStyle {
  // A cancellation comes back as it is, without a kind or words of its own.
  bool keep_cancellation = false;
  // An invalid seed reads as the URL check's own text, without "crawl
  // failed: " ahead.
  bool bare_invalid_seed = false;
  // An invalid deny pattern is kInvalid (else kUpstream, as other failures).
  bool deny_pattern_invalid = false;
};

// The crawl's error graded: an invalid seed kInvalid; an invalid deny
// pattern per style; a cancellation per style (else kCancelled); other
// failures "crawl failed: <cause>", kUpstream. No error gives none.
Error CrawlFailure(const Error& err, const CrawlStyle& style);

struct CrawlDeps {
  scrape::Scraper* scraper = nullptr;            // never null
  cache::Cache pages;                            // the page cache; the missing one for none
  PageRecorder record;                           // empty: pages are not recorded
  std::function<void(const std::string&)> warn;  // the crawler's warnings, one line each
  std::timed_mutex* lock = nullptr;              // null: the step's own
  std::atomic<int64_t>* frontier = nullptr;      // kept at the crawl's frontier size (null: none)
};

struct CrawlOutcome {
  Error err;            // the crawler's own error, ungraded
  bool capped = false;  // the page bound ended the crawl
  int64_t pages = 0;    // the pages handed to the caller
  // The first failure of a URL, ungraded (it names the URL); none when
  // none failed.
  Error first_failure;
};

// A crawl that gave no page while a URL of it failed (its seed answered
// 404, or refused the connection) failed as a scrape of that URL would:
// the first failure with the kind that grade_scrape (the front end's
// grading of a scrape's failure) gives it, worded "crawl failed: <cause>".
// None when a page came, nothing failed, or the crawler itself
// failed (CrawlFailure grades that).
Error EmptyCrawlFailure(const CrawlOutcome& out,
                        const std::function<Error(const Error&)>& grade_scrape);

CrawlOutcome Crawl(const Context& ctx, const CrawlDeps& deps, const CrawlRequest& req,
                   const std::function<void(const crawl::Result&)>& handle);

}  // namespace quarn::research
