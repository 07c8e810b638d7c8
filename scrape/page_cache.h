// The narrow interface through which the scraper reads and writes the page
// cache. Implementations do their own locking and never fail their caller:
// a read that meets a problem is a miss, a write that meets one is dropped
// and remembered (StoreFailure), so that the caller can say so once.
// The page cache's writes also refresh the bookmarks of the page's URL, so
// callers told that a page was stored (CachedPage, RawScrape) need not.
//
// Thread safety: a Scraper calls its one PageCache from all its tasks at
// once, so each method may be called from several threads together.
#pragma once

#include <optional>
#include <string>

#include "lib/base/error.h"
#include "scrape/page.h"

namespace quarn::scrape {

class PageCache {
 public:
  virtual ~PageCache() = default;

  struct Hit {
    std::optional<Page> page;  // none on a miss
    std::string source;        // the fetch-source word; empty on a miss
  };
  struct RawHit {
    std::string raw_html;  // empty on a miss
    std::string source;
    std::optional<Page> page;  // none unless a fresh entry kept its raw HTML
  };

  // The fresh cached page of the cache key and its fetch source.
  virtual Hit Get(const std::string& key) const = 0;
  // The raw HTML, source and page of a fresh entry that kept its raw HTML.
  virtual RawHit GetRaw(const std::string& key) const = 0;
  virtual void Put(const std::string& key, const Page& page, const std::string& source) const = 0;
  virtual void PutRaw(const std::string& key, const Page& page, const std::string& source,
                      const std::string& raw_html) const = 0;
  // Whether the pages handed to Put and PutRaw are stored: a cache that
  // keeps nothing (missing, or read-only) spares its callers making them.
  virtual bool Keeps() const { return true; }
  // The first page write this cache met a problem with (the disk full, the
  // store failing), none while every write was stored or dropped on
  // purpose (a read-only cache). A cache that writes in the background
  // knows of the writes done so far.
  virtual Error StoreFailure() const { return {}; }
};

}  // namespace quarn::scrape
