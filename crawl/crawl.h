// The breadth-first crawler of one site.
//
// Crawl walks one site from a seed URL, or from the page URLs that an XML
// sitemap lists, and reports every page it visits to a callback. It stays
// on the seed's site (siteOf: its host and port), follows links up to
// Options::Depth hops, skips URLs by allow substrings and deny patterns
// (RE2, linear time), serves fresh crawl entries of the page cache without
// a request (following their stored links; the entries the cache held when
// the crawl began, read as one list of keys up front), forces the headless browser for
// a host once most of its pages turned out to be JavaScript shells, and
// stores every fetched page with its outgoing links in the page cache
// (committed in batches in the background; every page is committed before
// Crawl returns, also after a cancellation). It prints nothing and has no
// page limit of its own: a caller that wants one cancels the context from
// its callback, and the crawl winds down promptly (queued URLs are
// dropped, fetches in flight end with the cancellation).
//
// Work runs on a fixed pool of Options::Concurrency worker threads fed by
// one FIFO queue; discovering a link never blocks a worker. Each URL is
// tried at most once per crawl, and a crawl accepts at most
// Options::max_urls of them: what it remembers and queues stays bounded
// however many links the pages hold.
//
// A URL has two forms: its identity (normalizeURL of the rewritten URL),
// which decides whether it was seen and keys the page cache, and the
// rewritten URL as it was found (fragment dropped), which is what is
// fetched: "/docs/" and "/docs" are one page, but a server may answer only
// one of them. Links resolve against the address that served the page,
// after redirects, or against the base the page names (<base href>).
//
// Thread safety: the callback is called from several workers at once and
// must serialise its own work; so must Options::warn, which may run on a
// worker while the callback runs on another. The Scraper and the page cache are shared by
// the workers and must be safe for concurrent use (they are).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "scrape/page.h"
#include "scrape/scrape.h"

namespace quarn::crawl {

// The default bound of the URLs one crawl accepts; it keeps the remembered
// and queued URLs within a few tens of megabytes.
inline constexpr int64_t kDefaultMaxURLs = 100000;

struct Options {
  int depth = 0;                        // link hops from a start URL; below 0 counts as 0
  int concurrency = 1;                  // workers; at least 1
  std::vector<std::string> allow = {};  // path substrings; empty allows every path
  std::vector<std::string> deny = {};   // RE2 patterns matched anywhere in the URL
  // The most URLs the crawl accepts (each is fetched or served once); later
  // links are dropped, with one warning. Below 1 counts as kDefaultMaxURLs.
  int64_t max_urls = kDefaultMaxURLs;
  // Receives the crawl's warnings, each one line without a newline: a seed
  // that the filters exclude, the URL bound reached. Null: none are told.
  std::function<void(const std::string&)> warn = {};
  // When set, kept at the size of the crawl's frontier as it changes: the
  // URLs accepted and not yet reported, waiting or in flight (Result::queued
  // at any moment). Read it from any thread.
  std::atomic<int64_t>* frontier = nullptr;
};

struct Result {
  std::optional<scrape::Page> page;  // none when the URL failed
  int depth = 0;
  std::string status;  // "new", "unchanged" or empty (failed)
  std::string source;  // "seed", "sitemap" or "link"
  std::string error;   // empty on success
  Error err;           // the failure that error words; none on success
  // The identity: rewritten and normalised; for a child sitemap that could
  // not be read (source "sitemap", no page), its address as listed.
  std::string url;
  // The URLs accepted and not yet reported when this one was, waiting or
  // in flight (this one left out): what the crawl still has to do.
  int64_t queued = 0;
  // The page was fetched and written to the page cache, whose write
  // refreshed the URL's bookmarks (false for a cached page or no cache).
  bool stored = false;
};

using ResultFunc = std::function<void(const Result&)>;

// The deny pattern that does not compile, recognised by identity through the
// crawl's error: "invalid deny pattern".
extern const Error ErrInvalidDenyPattern;

// Runs the whole crawl. With sitemap set, seed is the address of an XML
// sitemap or sitemap index and only the pages it lists start the crawl; a
// child sitemap of an index that cannot be read is reported as a failed
// result of its own (source "sitemap", its address as url).
// pages may be the missing cache. Errors: "invalid seed URL: %w", "invalid
// deny pattern %q: %w", "sitemap fetch failed: %w", the context's error when
// it ended after the start URLs were queued; single URLs never fail it.
Error Crawl(const Context& ctx, const std::string& seed, scrape::Scraper& scraper,
            const cache::Cache& pages, bool sitemap, const ResultFunc& fn, const Options& opts);

// The crawl identity of a URL: fragment dropped, "utm_" parameters removed,
// the query sorted, every trailing "/" removed; empty when it does not parse.
std::string normalizeURL(const std::string& raw);

// The site a URL belongs to, the key a crawl stays within: the host name in
// its ASCII form and lower case, and the port. http on port 80 and https on
// port 443 (written or implied) are the host's one default site, so a crawl
// of http://h/ follows https://h/; any other port is a site of its own, for
// its scheme only (a port serves one protocol): http://h:8080/ is neither
// http://h:8081/ nor https://h:8080/. Empty when the URL does not parse or
// has no host.
std::string siteOf(const std::string& raw);

// The absolute http(s) URL that href names on a page at base; empty for
// javascript:, mailto:, tel:, "#" links, other schemes and unparsable ones.
std::string resolveURL(const std::string& base, const std::string& href);

// Every distinct link of "a[href]" elements in document order, resolved
// against the document's base (its first base[href], itself resolved
// against page_url; page_url without one). Parses raw_html when doc is null.
std::vector<std::string> extractLinks(const std::string& page_url, const lib::html::Document* doc,
                                      const std::string& raw_html);

}  // namespace quarn::crawl
