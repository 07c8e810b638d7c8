// The page cache and bookmark facade.
//
// A Cache maps a page-cache key to the last stored page of that key with its
// fetch source and, for crawl entries, its links, or for raw entries, its raw
// HTML; an entry is served while it is no older than the TTL. Every page
// write also brings the bookmarks of the page's URL up to date. Page reads
// and writes never fail: a problem is a miss or a dropped write.
//
// Cache is a cheap, copyable handle. A default-constructed Cache is the
// missing cache: its page operations do nothing, its bookmark operations
// fail with ErrTagsUnsupported. A Cache is never changed after construction
// and may be shared between threads; a tag-error handler it is given is
// called on the writing thread and must serialise its own output.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/filestore.h"
#include "cache/tags.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/base/time.h"
#include "lib/json/json.h"
#include "scrape/page.h"
#include "scrape/page_cache.h"
#include "settings/config.h"

namespace quarn::cache {

namespace base = lib::base;

// Text "the configured cache backend does not support tags".
extern const Error ErrTagsUnsupported;

// One bookmark as shown.
struct TaggedPage {
  std::string url;
  std::string title;        // omitted when empty
  std::string description;  // omitted when empty
  std::string tagged_at;    // RFC 3339, UTC, whole seconds, "Z"
  bool cached = false;      // a fresh copy is in the page cache
};

// The result of ShowTag.
struct TagView {
  std::string tag;
  int entries = 0;
  int shown = 0;
  int cached = 0;  // over all the tag's bookmarks, listed or not
  std::string cache_status = "available";
  std::vector<TaggedPage> pages;  // newest first; written as [] when empty
};

// One row of TagList.
struct TagSummary {
  std::string name;
  int entries = 0;
  int cached = 0;
  std::string cache_status;
};

const lib::json::Record<TaggedPage>& JsonRecord(const TaggedPage*);
const lib::json::Record<TagView>& JsonRecord(const TagView*);
const lib::json::Record<TagSummary>& JsonRecord(const TagSummary*);

using TagErrorHandler = std::function<void(const Error&)>;

// The page keys a cache held at one moment. MayHold is false for a key the
// cache held no entry of then, so a lookup of it would have missed; entries
// written later are not in it. Immutable; safe to share between threads.
class KeySnapshot {
 public:
  explicit KeySnapshot(std::vector<uint64_t> sorted) : sorted_(std::move(sorted)) {}
  // key as given to Cache::Get.
  bool MayHold(const std::string& key) const;
  size_t size() const { return sorted_.size(); }

 private:
  std::vector<uint64_t> sorted_;
};

class Cache final : public scrape::PageCache {
 public:
  // The missing cache.
  Cache() = default;

  explicit operator bool() const { return impl_ != nullptr; }

  // The page cache at DBPath(env) with a writable store; missing on
  // failure. clock dates the entries and bookmarks and tells which entries
  // are fresh.
  static Cache New(const base::Environment& env, base::Duration ttl,
                   base::WallClock clock = base::Now);
  // New with the configuration's environment (Config::Env) and page TTL
  // (Config::CacheTTL).
  static Cache NewFromConfig(const settings::Config& cfg, base::WallClock clock = base::Now);
  // A read-only page cache at DBPath(env) with TTL 0; opens nothing.
  // Missing when DBPath fails.
  static Cache NewReadOnly(const base::Environment& env, base::WallClock clock = base::Now);
  static Cache NewWithStore(std::shared_ptr<Store> store, base::Duration ttl,
                            base::WallClock clock = base::Now);
  // A copy sharing the store that hands back-fill failures to fn.
  Cache WithTagErrorHandler(TagErrorHandler fn) const;

  // ---- pages ----
  Hit Get(const std::string& key) const override;
  RawHit GetRaw(const std::string& key) const override;
  void Put(const std::string& key, const scrape::Page& page,
           const std::string& source) const override;
  void PutRaw(const std::string& key, const scrape::Page& page, const std::string& source,
              const std::string& raw_html) const override;
  // False for the missing cache and a read-only one.
  bool Keeps() const override;
  // The first failed page write of this cache and its copies; a read-only
  // store's refusal is none.
  Error StoreFailure() const override;

  // One page write of PutAll: Put's, PutRaw's when raw is set, or
  // PutCrawl's when links are given.
  struct PageWrite {
    std::string key;
    scrape::Page page;
    std::string source;
    std::string raw_html;
    bool raw = false;
    std::optional<std::vector<std::string>> links = std::nullopt;
  };
  // The writes in order, each as Put or PutRaw makes it, back-fill included,
  // but committed together (one transaction as far as the store's batch
  // limits allow).
  void PutAll(const std::vector<PageWrite>& writes) const;

  struct CrawlHit {
    std::optional<scrape::Page> page;
    std::string source;
    std::vector<std::string> links;
    bool has_links = false;  // links were stored (possibly none)
  };
  CrawlHit GetCrawl(const std::string& key) const;
  void PutCrawl(const std::string& key, const scrape::Page& page, const std::string& source,
                const std::vector<std::string>& links) const;

  // The keys stored now (one read); none for the missing cache, a store
  // that is no FileStore, a failed read or more than max_keys entries.
  std::optional<KeySnapshot> Snapshot(size_t max_keys) const;

  FileStore::UsageResult Usage() const;
  StoreStats Stats() const;
  Error Clear() const;
  void Close() const;

  // ---- bookmarks ----
  Error TagPage(const std::string& tag, const std::string& key, const std::string& url,
                const scrape::Page& page) const;
  // True when a fresh cached page supplied the title and description.
  Result<bool> TagURL(const std::string& tag, const std::string& key, const std::string& url) const;
  Error TagResult(const std::string& tag, const std::string& key, const std::string& url,
                  const std::string& title, const std::string& snippet) const;
  // One URL to bookmark: its page-cache key and, for TagResults, the title
  // and snippet of the hit.
  struct TagTarget {
    std::string key;
    std::string url;
    std::string title;
    std::string snippet;
  };
  // TagURL of every target, in order, written in one transaction: all are
  // stored or none. For each, whether a fresh cached page supplied the title
  // and description.
  Result<std::vector<bool>> TagURLs(const std::string& tag,
                                    const std::vector<TagTarget>& targets) const;
  // TagResult of every target, in order, written in one transaction.
  Error TagResults(const std::string& tag, const std::vector<TagTarget>& targets) const;
  // The view is filled as far as it got, also with an error.
  std::pair<TagView, Error> ShowTag(const std::string& tag, int limit) const;
  Result<std::vector<TaggedPage>> Tagged(const std::string& tag) const;
  Result<std::vector<TagSummary>> TagList() const;
  struct Counts {
    int tags = 0;
    int bookmarks = 0;
  };
  Result<Counts> TagCounts() const;
  Result<int> RemoveTag(const std::string& tag) const;
  struct Removed {
    int count = 0;
    std::vector<std::string> not_held;  // in input order
    Error err;
  };
  // In one transaction: all are removed or none.
  Removed RemoveTagged(const std::string& tag, const std::vector<std::string>& urls) const;
  // Fills missing titles and descriptions of the URL's bookmarks and points
  // them at key. A missing cache, page or tag store is no error.
  Error Backfill(const std::string& key, const std::string& url, const scrape::Page* page) const;

  base::Duration ttl() const;
  std::shared_ptr<Store> store() const;

 private:
  friend Cache NewTagIndex(const base::Environment& env, base::Duration ttl, const Cache& pages,
                           base::WallClock clock);
  struct Impl;
  explicit Cache(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  // The handle's clock; the system's for the missing cache.
  TimePoint now() const;

  struct Entry;
  std::optional<Entry> getEntry(const std::string& key) const;
  void putEntry(const std::string& key, const scrape::Page& page, const Entry& entry) const;
  std::optional<std::string> encodeEntry(const Entry& entry) const;
  void backfillAfterWrite(const std::string& key, const scrape::Page& page) const;
  void storePut(const std::string& stored_key, const std::string& value, int64_t stored_at) const;
  void noteStoreFailure(const Error& err) const;
  const tagStore* tags() const;
  Error tagEntry(const std::string& tag, const std::string& url, const std::string& key,
                 const std::string& title, const std::string& description, int64_t tagged_at) const;
  // The bookmarks stored under tag in one transaction.
  Error tagEntries(const std::string& tag, const std::vector<TagEntry>& entries) const;
  // The fresh cached page of each key, from this cache or its page cache.
  std::vector<std::optional<scrape::Page>> freshPages(const std::vector<std::string>& keys) const;
  struct Warmth;
  Warmth tagWarmth(const std::vector<TagEntry>& entries) const;

  std::shared_ptr<const Impl> impl_;
};

// A tag index over the tag database of env (defaultTagDB), or over the tag
// database of the page cache's FileStore, whose page lookups go to a copy
// of that page cache with the given TTL. clock dates the bookmarks and,
// without pages, tells which cached pages are fresh (read from DBPath(env)).
Cache NewTagIndex(const base::Environment& env, base::Duration ttl, const Cache& pages,
                  base::WallClock clock = base::Now);

// cache.db in the "quarn" folder (created 0700) of the user's cache folder
// (of env's XDG_CACHE_HOME or HOME).
Result<std::string> DBPath(const base::Environment& env);

// One line of at most n characters (plus an ellipsis): white space runs
// collapsed, trimmed, then truncated.
std::string oneLine(std::string_view s, size_t n);
// The first paragraph of the plain text with more than 23 characters and a
// letter, truncated to 180; empty when there is none.
std::string Describe(std::string_view markdown);
// At most n characters; a longer text is cut at a late space, trimmed of
// " ,.;:-" and ended with "…".
std::string truncate(std::string_view s, size_t n);

}  // namespace quarn::cache
