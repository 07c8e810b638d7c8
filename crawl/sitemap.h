// The XML sitemap reader of the crawler.
//
// fetchSitemap fetches a sitemap (plain or gzip-compressed XML), follows a
// sitemap index to the sitemaps it lists and returns the listed page URLs
// in document order. A child sitemap that cannot be fetched or read is
// skipped, and told through the failure function with its URL and error;
// one listed again, or left unread by a bound, is no failure. Element names match by
// local name in any namespace; only UTF-8 documents with the predefined
// entities are read (a DTD that declares entities is refused), and content
// after the root element is ignored. A <loc>'s text is taken without the
// white space around it, as indenting writers put it there.
//
// One SitemapReader serves one crawl: it reads each sitemap URL at most
// once, follows indexes at most kMaxSitemapNesting levels deep, reads at
// most kMaxSitemapDocuments documents and keeps at most kMaxSitemapURLs
// URLs, so a hostile sitemap can neither loop nor exhaust memory. Each of
// the three bounds, once it leaves something unread, is told once through
// the warning function. It is used by one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "scrape/scrape.h"

namespace quarn::crawl {

inline constexpr int kMaxSitemapNesting = 3;
inline constexpr size_t kMaxSitemapDocuments = 1000;
inline constexpr size_t kMaxSitemapURLs = 500000;
// The largest document read, as fetched and after gzip decompression (the
// sitemap protocol's own limit is 50 MB); a larger one is refused with
// "sitemap larger than N bytes".
inline constexpr size_t kMaxSitemapXMLBytes = 64 << 20;

// One parsed sitemap document.
struct sitemapDoc {
  bool index = false;             // a sitemap index with at least one <sitemap>
  std::vector<std::string> locs;  // the <loc> texts, trimmed, empty ones left out
  bool cut = false;               // locations beyond max_locs were left out
};

// Parses a sitemap index or URL set; gzip-compressed bytes are inflated
// first. At most max_locs locations are kept. Errors are the reader's
// ("XML syntax error on line 3: ...", "expected element type <urlset> but
// have <x>", ...), not yet wrapped.
quarn::Result<sitemapDoc> parseSitemap(std::string_view body, size_t max_locs = kMaxSitemapURLs);

class SitemapReader {
 public:
  using ChildFailed = std::function<void(const std::string& url, const Error& err)>;
  // warn receives each warning, one line without a newline; child_failed
  // each child sitemap that failed (a cancellation is none). Either may be
  // null.
  explicit SitemapReader(scrape::Scraper& scraper,
                         std::function<void(const std::string&)> warn = {},
                         ChildFailed child_failed = {})
      : scraper_(scraper), warn_(std::move(warn)), child_failed_(std::move(child_failed)) {}
  // The page URLs of the sitemap at url. Errors: the top-level fetch's
  // error, or "failed to parse sitemap XML: %w".
  quarn::Result<std::vector<std::string>> fetchSitemap(const Context& ctx, const std::string& url);

 private:
  quarn::Result<std::vector<std::string>> fetchAt(const Context& ctx, const std::string& url,
                                                  int nesting);
  quarn::Result<std::string> fetchBody(const Context& ctx, const std::string& url);

  // Tells a bound's warning the first time the bound leaves something out.
  void warnOnce(bool& told, const std::string& message);
  void warnURLBound(const std::string& url);

  scrape::Scraper& scraper_;
  std::function<void(const std::string&)> warn_;
  ChildFailed child_failed_;
  std::unordered_set<std::string> read_;
  size_t urls_ = 0;
  bool told_nesting_ = false, told_documents_ = false, told_urls_ = false;
};

}  // namespace quarn::crawl
