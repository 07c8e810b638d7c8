/*
 * Keeps fetched pages for a limited time and bookmarks under tags, both behind one Cache handle
 * whose copies share their state. A page write is stamped in whole seconds, encoded to JSON and
 * stored under a digest of its key; then the bookmarks of its URL are back-filled from it. Reads
 * go through getEntry, which turns an absent, damaged or expired entry into a plain miss. Tag
 * calls pick their store through tags(), and the listings add from the page cache which bookmarks
 * are still fresh. Page writes return no error: the first failure is kept for StoreFailure.
 */
#include "cache/cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "cache/store.h"
#include "extract/post.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/base/utf8.h"
#include "lib/url/url.h"

namespace quarn::cache {

namespace json = lib::json;
using scrape::Page;

const Error ErrTagsUnsupported =
    base::NewError("the configured cache backend does not support tags");

// The pointer argument only selects the overload by its type; its value is not read. The record is
// built once, on the first call, and shared after that.
const json::Record<TaggedPage>& JsonRecord(const TaggedPage*) {
  static const json::Record<TaggedPage> r(
      "cache.TaggedPage",
      {
          json::Field("url", &TaggedPage::url),
          json::Field("title", &TaggedPage::title, json::kOmitEmpty),
          json::Field("description", &TaggedPage::description, json::kOmitEmpty),
          json::Field("tagged_at", &TaggedPage::tagged_at),
          json::Field("cached", &TaggedPage::cached),
      });
  return r;
}

// No field is omitted when empty, so an unknown tag still gives zero counts and "pages":[].
// "cached" counts over all entries of the tag, not only those in "pages".
const json::Record<TagView>& JsonRecord(const TagView*) {
  static const json::Record<TagView> r("cache.TagView",
                                       {
                                           json::Field("tag", &TagView::tag),
                                           json::Field("entries", &TagView::entries),
                                           json::Field("shown", &TagView::shown),
                                           json::Field("cached", &TagView::cached),
                                           json::Field("cache_status", &TagView::cache_status),
                                           json::Field("pages", &TagView::pages),
                                       });
  return r;
}

const json::Record<TagSummary>& JsonRecord(const TagSummary*) {
  static const json::Record<TagSummary> r(
      "cache.TagSummary", {
                              json::Field("name", &TagSummary::name),
                              json::Field("entries", &TagSummary::entries),
                              json::Field("cached", &TagSummary::cached),
                              json::Field("cache_status", &TagSummary::cache_status),
                          });
  return r;
}

// ---- entries ----

struct Cache::Entry {
  // Unix time in whole seconds, rounded down.
  int64_t cached_at = 0;
  std::string source;
  Page page;
  std::optional<std::vector<std::string>> links;  // present only for crawl entries
  // Empty means that no raw HTML was kept; GetRaw then reports a miss.
  std::string raw_html;
};

namespace {

// The decoding side of a cache entry ("l" stays tri-state: absent or null is
// not a crawl entry, [] is one without links).
struct EntryJSON {
  int64_t t = 0;
  std::string s;
  Page p;
  std::optional<std::vector<std::string>> l;
  std::string r;
};
// These names have to match the keys that encodeEntry writes by hand; a change to one side needs
// the same change on the other, or entries already stored stop decoding as meant.
const json::Record<EntryJSON>& JsonRecord(const EntryJSON*) {
  static const json::Record<EntryJSON> rec("cache.cacheEntry", {
                                                                   json::Field("t", &EntryJSON::t),
                                                                   json::Field("s", &EntryJSON::s),
                                                                   json::Field("p", &EntryJSON::p),
                                                                   json::Field("l", &EntryJSON::l),
                                                                   json::Field("r", &EntryJSON::r),
                                                               });
  return rec;
}

int64_t UnixSeconds(TimePoint t) {
  // floor rounds towards the past on both sides of 1970: half a second before it gives -1, where a
  // plain cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string FormatUTC(int64_t secs) {
  return base::Time::Unix(secs).UTC().RFC3339();
}

}  // namespace

// The first page write that failed, shared by a cache's copies.
struct storeFailures {
  std::mutex mu;
  Error first;  // guarded by mu
};

struct Cache::Impl {
  // Null in a tag index, whose page reads and writes therefore do nothing.
  std::shared_ptr<Store> store;
  // Copying an Impl copies this pointer, so handles derived from one cache report the same first
  // failure.
  std::shared_ptr<storeFailures> failures = std::make_shared<storeFailures>();
  // Zero makes every page lookup through getEntry a miss.
  base::Duration ttl{};
  // Set only by NewTagIndex; when present, tags() prefers it to the store.
  std::optional<tagDB> index;
  // The page cache behind a tag index; empty otherwise.
  Cache pages;
  // When empty, back-fill errors go to stderr.
  TagErrorHandler on_tag_error;
  base::WallClock clock = base::Now;
  base::Environment env;  // where the files are (DBPath, TagsPath)
};

// ---- construction ----

Result<std::string> DBPath(const base::Environment& env) {
  // Creates the directory, open to its owner only, but not the database file. Read-only callers
  // come through here too, so the directory can appear without a cache in it.
  auto dir = base::UserCacheDir(env);
  if (!dir) return Fail(dir.error());
  std::string q = *dir + "/quarn";
  if (Error e = base::MkdirAll(q, 0700)) return Fail(e);
  return q + "/cache.db";
}

// A failure to find the path or open the store gives an empty Cache instead of an error: its
// lookups miss and its writes return at once, so callers work on without caching.
Cache Cache::New(const base::Environment& env, base::Duration ttl, base::WallClock clock) {
  auto path = DBPath(env);
  if (!path) return {};
  // The store gets the clock before it is moved into the Impl below; the other way round it would
  // get an emptied one.
  auto store = NewFileStore(*path, clock);
  if (!store) return {};
  (*store)->set_tags(defaultTagDB(env));
  auto impl = std::make_shared<Impl>();
  impl->store = std::move(*store);
  impl->ttl = ttl;
  impl->clock = std::move(clock);
  impl->env = env;
  return Cache(std::move(impl));
}

Cache Cache::NewFromConfig(const settings::Config& cfg, base::WallClock clock) {
  return New(cfg.Env(), cfg.CacheTTL(), std::move(clock));
}

Cache Cache::NewReadOnly(const base::Environment& env, base::WallClock clock) {
  auto path = DBPath(env);
  if (!path) return {};
  auto store = NewFileStoreReadOnly(*path, clock);
  store->set_tags(defaultTagDB(env));
  // The TTL stays zero, so Get, GetCrawl and GetRaw find nothing through this handle. Usage,
  // Stats, Snapshot and the tag calls do not depend on it.
  auto impl = std::make_shared<Impl>();
  impl->store = std::move(store);
  impl->clock = std::move(clock);
  impl->env = env;
  return Cache(std::move(impl));
}

// The environment stays at its default and no index is set, so tags work only if the store itself
// is a tagStore.
Cache Cache::NewWithStore(std::shared_ptr<Store> store, base::Duration ttl, base::WallClock clock) {
  auto impl = std::make_shared<Impl>();
  impl->store = std::move(store);
  impl->ttl = ttl;
  impl->clock = std::move(clock);
  return Cache(std::move(impl));
}

Cache Cache::WithTagErrorHandler(TagErrorHandler fn) const {
  if (!impl_) return {};
  // The handler is set on a copy, so the handle this was called on keeps its own; both go on using
  // the same store.
  auto copy = std::make_shared<Impl>(*impl_);
  copy->on_tag_error = std::move(fn);
  return Cache(std::move(copy));
}

// The result has an index but no store of its own. Pages for titles and freshness come from a copy
// of the given cache, or, for freshness alone, from cache.db when none is given.
Cache NewTagIndex(const base::Environment& env, base::Duration ttl, const Cache& pages,
                  base::WallClock clock) {
  auto impl = std::make_shared<Cache::Impl>();
  impl->ttl = ttl;
  impl->clock = std::move(clock);
  impl->env = env;
  impl->index = defaultTagDB(env);
  if (pages) {
    // With a file store behind the pages, its tag database replaces the default one, so that
    // bookmarks and the back-fill after page writes meet in the same place.
    if (auto* fs = dynamic_cast<FileStore*>(pages.impl_->store.get())) impl->index = fs->tags();
    // Copied so that the new TTL does not reach the caller's cache.
    auto copy = std::make_shared<Cache::Impl>(*pages.impl_);
    copy->ttl = ttl;
    impl->pages = Cache(std::move(copy));
  }
  return Cache(std::move(impl));
}

base::Duration Cache::ttl() const {
  return impl_ ? impl_->ttl : base::Duration{};
}
std::shared_ptr<Store> Cache::store() const {
  return impl_ ? impl_->store : nullptr;
}
TimePoint Cache::now() const {
  return (impl_ ? impl_->clock() : base::Now()).ToSystem();
}

// ---- pages ----

std::optional<Cache::Entry> Cache::getEntry(const std::string& key) const {
  if (!impl_ || !impl_->store) return std::nullopt;
  // With a TTL of zero or less nothing is fresh, even within the same second.
  if (impl_->ttl <= base::Duration::zero()) return std::nullopt;
  auto v = impl_->store->Get(cacheKey(key));
  if (!v) return std::nullopt;
  EntryJSON ej;
  // A record that does not decode is a miss, so damage costs a new fetch and not an error.
  if (Error e = json::Unmarshal(*v, ej)) return std::nullopt;
  // Only an age above the TTL expires: with 1 hour, an entry stamped 08:00:00 is still a hit at
  // exactly 09:00:00. A stamp in the future gives a negative age and counts as fresh.
  if (now() - TimePoint(std::chrono::seconds(ej.t)) > impl_->ttl) return std::nullopt;
  Entry e;
  e.cached_at = ej.t;
  e.source = std::move(ej.s);
  e.page = std::move(ej.p);
  e.links = std::move(ej.l);
  e.raw_html = std::move(ej.r);
  return e;
}

bool KeySnapshot::MayHold(const std::string& key) const {
  // Compares numbers taken from the key digests. The binary search needs sorted_ in ascending
  // order, and a key whose digest gives no number is reported as not held.
  auto n = cacheKeyNumber(cacheKey(key));
  return n && std::binary_search(sorted_.begin(), sorted_.end(), *n);
}

// nullopt means that nothing is known about the stored keys, which differs from a snapshot without
// keys. Pages stored after the call are not in it.
std::optional<KeySnapshot> Cache::Snapshot(size_t max_keys) const {
  if (!impl_ || !impl_->store) return std::nullopt;
  auto* fs = dynamic_cast<FileStore*>(impl_->store.get());
  if (fs == nullptr) return std::nullopt;
  auto keys = fs->storedKeys(max_keys);
  if (!keys) return std::nullopt;
  return KeySnapshot(std::move(*keys));
}

Cache::Hit Cache::Get(const std::string& key) const {
  auto e = getEntry(key);
  if (!e) return {};
  return {std::move(e->page), std::move(e->source)};
}

Cache::CrawlHit Cache::GetCrawl(const std::string& key) const {
  auto e = getEntry(key);
  if (!e) return {};
  CrawlHit h;
  h.page = std::move(e->page);
  h.source = std::move(e->source);
  // has_links separates a crawled page without links from an entry that Put or PutRaw wrote; the
  // page is returned in both cases.
  if (e->links) {
    h.links = std::move(*e->links);
    h.has_links = true;
  }
  return h;
}

Cache::RawHit Cache::GetRaw(const std::string& key) const {
  auto e = getEntry(key);
  // A fresh entry without raw HTML is a miss here, though Get would return its page.
  if (!e || e->raw_html.empty()) return {};
  return {std::move(e->raw_html), std::move(e->source), std::move(e->page)};
}

void Cache::Put(const std::string& key, const Page& page, const std::string& source) const {
  if (!impl_ || !impl_->store) return;
  Entry e;
  e.cached_at = UnixSeconds(now());
  e.source = source;
  e.page = page;
  putEntry(key, page, e);
}

bool Cache::Keeps() const {
  if (!impl_ || !impl_->store) return false;
  auto* fs = dynamic_cast<FileStore*>(impl_->store.get());
  // A store of another kind is taken to keep what it is given; only a file store can say that it
  // is read-only.
  return fs == nullptr || !fs->readOnly();
}

void Cache::PutCrawl(const std::string& key, const Page& page, const std::string& source,
                     const std::vector<std::string>& links) const {
  if (!impl_ || !impl_->store) return;
  Entry e;
  e.cached_at = UnixSeconds(now());
  e.source = source;
  e.page = page;
  // Set even when the list is empty, so that "l":[] is written and GetCrawl later reports
  // has_links.
  e.links = links;
  putEntry(key, page, e);
}

void Cache::PutRaw(const std::string& key, const Page& page, const std::string& source,
                   const std::string& raw_html) const {
  if (!impl_ || !impl_->store) return;
  Entry e;
  e.cached_at = UnixSeconds(now());
  e.source = source;
  e.page = page;
  e.raw_html = raw_html;
  putEntry(key, page, e);
}

// Gives a record such as {"t":1800000000,"s":"http","p":{...}}, with "l" and "r" after it when
// present. An empty source or raw HTML is left out and reads back as empty.
std::optional<std::string> Cache::encodeEntry(const Entry& entry) const {
  // Entries are read only by this program, so HTML characters are written
  // as they are: raw HTML would otherwise grow up to six times.
  json::Writer w(/*escape_html=*/false);
  w.BeginObject().Key("t").Int(entry.cached_at);
  if (!entry.source.empty()) w.Key("s").String(entry.source);
  w.Key("p");
  json::Encode(w, entry.page);
  // Tests whether there is a list, not whether it holds anything: skipping an empty list would
  // turn a crawl entry into an ordinary one.
  if (entry.links) {
    // Links resolved against a URL with a password carry it: the entry keeps
    // them without (the crawler puts its own back when it follows them).
    w.Key("l").BeginArray();
    for (const auto& l : *entry.links) w.String(lib::url::RedactPassword(l));
    w.EndArray();
  }
  if (!entry.raw_html.empty()) w.Key("r").String(entry.raw_html);
  w.EndObject();
  // nullopt makes the callers store nothing, so no half-written record reaches the store.
  if (w.error()) return std::nullopt;
  return w.Take();
}

// Needs a non-null impl_, which the callers have checked. An error ends here, in the handler or on
// stderr, because the page write itself must not fail over a bookmark.
void Cache::backfillAfterWrite(const std::string& key, const Page& page) const {
  if (Error e = Backfill(key, page.url, &page)) {
    if (impl_->on_tag_error) {
      impl_->on_tag_error(e);
    } else {
      std::string line = Sprintf("warn: tag metadata backfill: %v\n", e);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
}

void Cache::putEntry(const std::string& key, const Page& page, const Entry& entry) const {
  auto value = encodeEntry(entry);
  if (!value) return;
  // The stamp passed to the store is the one inside the record, so the freshness index and
  // getEntry work from the same time.
  storePut(cacheKey(key), *value, entry.cached_at);
  // Runs even if the store refused the page, since the text comes from the page in hand and not
  // from the cache.
  backfillAfterWrite(key, page);
}

void Cache::PutAll(const std::vector<PageWrite>& writes) const {
  if (!impl_ || !impl_->store) return;
  auto* fs = dynamic_cast<FileStore*>(impl_->store.get());
  // Only a file store takes a batch; for others each write goes through the single-page calls.
  if (fs == nullptr) {
    for (const PageWrite& w : writes) {
      if (w.links)
        PutCrawl(w.key, w.page, w.source, *w.links);
      else if (w.raw)
        PutRaw(w.key, w.page, w.source, w.raw_html);
      else
        Put(w.key, w.page, w.source);
    }
    return;
  }
  // One stamp for the whole batch, so that its pages expire together.
  const int64_t stamp = UnixSeconds(now());
  // Points into writes, which outlives the call, and lists only the pages that could be encoded;
  // they are needed again for the back-fill.
  std::vector<const PageWrite*> encoded;
  std::vector<std::string> keys, values;
  for (const PageWrite& w : writes) {
    Entry e;
    e.cached_at = stamp;
    e.source = w.source;
    e.page = w.page;
    if (w.raw) e.raw_html = w.raw_html;
    e.links = w.links;
    auto value = encodeEntry(e);
    if (!value) continue;  // as Put: nothing stored, no back-fill
    encoded.push_back(&w);
    keys.push_back(cacheKey(w.key));
    values.push_back(std::move(*value));
  }
  // Built only after keys and values are complete: entries that merely view those strings would
  // dangle if the vectors still grew and moved them.
  std::vector<FileStore::PutEntry> entries;
  for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], values[i], stamp});
  // A page that cannot be cached is fetched again later; the failure is
  // kept for the caller to tell.
  for (const Error& e : fs->putEntries(entries, impl_->ttl)) noteStoreFailure(e);
  for (const PageWrite* w : encoded) backfillAfterWrite(w->key, w->page);
}

void Cache::storePut(const std::string& stored_key, const std::string& value,
                     int64_t stored_at) const {
  // A page that cannot be cached is fetched again later; the failure is
  // kept for the caller to tell.
  if (auto* fs = dynamic_cast<FileStore*>(impl_->store.get())) {
    for (const Error& e : fs->putEntries({{stored_key, value, stored_at}}, impl_->ttl))
      noteStoreFailure(e);
  } else {
    // Such a store gets neither stamp nor TTL; the "t" inside the record is then what getEntry
    // judges age by.
    noteStoreFailure(impl_->store->Put(stored_key, value));
  }
}

void Cache::noteStoreFailure(const Error& err) const {
  // A read-only store refuses writes by design, so that is not recorded as a failure.
  if (!err || base::Is(err, ErrReadOnly)) return;
  std::lock_guard lock(impl_->failures->mu);
  // Later errors are dropped: the first one stays until the last handle sharing it is gone.
  if (!impl_->failures->first) impl_->failures->first = err;
}

Error Cache::StoreFailure() const {
  if (!impl_) return {};
  std::lock_guard lock(impl_->failures->mu);
  // The copy to return is made before the lock is released.
  return impl_->failures->first;
}

FileStore::UsageResult Cache::Usage() const {
  if (!impl_ || !impl_->store) return {};
  if (auto* fs = dynamic_cast<FileStore*>(impl_->store.get())) return fs->Usage();
  auto s = impl_->store->Stats();
  return {s.entries, s.size, Error()};
}

StoreStats Cache::Stats() const {
  if (!impl_ || !impl_->store) return {};
  return impl_->store->Stats();
}

Error Cache::Clear() const {
  if (!impl_ || !impl_->store) return {};
  return impl_->store->Clear();
}

void Cache::Close() const {
  // the kept read connections close; a store has nothing else to report
  if (impl_ && impl_->store) (void)impl_->store->Close();
}

// ---- bookmarks ----

const tagStore* Cache::tags() const {
  // The index comes before the store, and null means no support for tags. The pointer refers to
  // state held by impl_ and must not outlive it.
  if (!impl_) return nullptr;
  if (impl_->index) return &*impl_->index;
  return dynamic_cast<const tagStore*>(impl_->store.get());
}

Error Cache::tagEntry(const std::string& tag, const std::string& url, const std::string& key,
                      const std::string& title, const std::string& description,
                      int64_t tagged_at) const {
  return tagEntries(tag, {{url, key, title, description, tagged_at}});
}

Error Cache::tagEntries(const std::string& tag, const std::vector<TagEntry>& entries) const {
  // The name is checked before the support for tags, so a bad name is reported the same way with
  // any backend.
  if (Error e = ValidateTagName(tag)) return e;
  const tagStore* ts = tags();
  if (ts == nullptr) return ErrTagsUnsupported;
  std::vector<std::string> encoded;
  encoded.reserve(entries.size());
  // Taken by value because the URL is changed below and the caller's entries must stay as they
  // are.
  for (TagEntry te : entries) {
    te.url = lib::url::RedactPassword(te.url);  // a bookmark keeps no password
    auto enc = json::Marshal(te);
    // Everything is encoded before the store is touched, so one entry that fails leaves none of
    // them written.
    if (!enc) return enc.error();
    encoded.push_back(std::move(*enc));
  }
  return ts->PutTagEntries(tag, encoded);
}

// The result runs parallel to keys, with nullopt where no fresh page was found.
std::vector<std::optional<Page>> Cache::freshPages(const std::vector<std::string>& keys) const {
  std::vector<std::optional<Page>> out(keys.size());
  if (!impl_) return out;
  // This cache comes first; the page cache behind it fills only the gaps that are left.
  for (const Cache* c : {this, &impl_->pages}) {
    if (!*c || !c->impl_->store) continue;
    // One read of the freshness index first, so that only the pages that
    // are fresh are read and decoded.
    std::optional<std::map<std::string, bool>> fresh;
    // If the index cannot be read, fresh stays unset and each key is tried with Get instead.
    if (auto* fs = dynamic_cast<FileStore*>(c->impl_->store.get()))
      if (auto got = fs->cachedKeys(keys, c->ttl())) fresh = std::move(*got);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (out[i]) continue;
      if (fresh) {
        auto f = fresh->find(keys[i]);
        if (f == fresh->end() || !f->second) continue;
      }
      // Get checks age and decoding again, so a page the index calls fresh can still come back
      // empty.
      if (auto hit = c->Get(keys[i]); hit.page) out[i] = std::move(hit.page);
    }
  }
  return out;
}

Result<std::vector<bool>> Cache::TagURLs(const std::string& tag,
                                         const std::vector<TagTarget>& targets) const {
  std::vector<std::string> keys;
  keys.reserve(targets.size());
  for (const auto& t : targets) keys.push_back(t.key);
  const auto pages = freshPages(keys);
  // All targets share one time, so ShowTag lists them among themselves by URL.
  const int64_t at = UnixSeconds(now());
  std::vector<TagEntry> entries;
  entries.reserve(targets.size());
  std::vector<bool> cached(targets.size(), false);
  for (size_t i = 0; i < targets.size(); ++i) {
    const auto& t = targets[i];
    if (pages[i]) {
      cached[i] = true;
      // TagEntry starts with the URL and TagTarget with the key. Both are strings, so swapping
      // them would compile without a warning and file the bookmark under the wrong URL.
      entries.push_back(
          {t.url, t.key, oneLine(pages[i]->title, 180), Describe(pages[i]->markdown), at});
    } else {
      // The bookmark is stored without a cached page too; a later write of that page can fill in
      // the text through Backfill.
      entries.push_back({t.url, t.key, "", "", at});
    }
  }
  if (Error e = tagEntries(tag, entries)) return Fail(e);
  return cached;
}

// Takes title and snippet as given, without looking in the page cache. The snippet is only
// collapsed and cut; the Markdown stripping and minimum length of Describe do not apply.
Error Cache::TagResults(const std::string& tag, const std::vector<TagTarget>& targets) const {
  const int64_t at = UnixSeconds(now());
  std::vector<TagEntry> entries;
  entries.reserve(targets.size());
  for (const auto& t : targets)
    entries.push_back({t.url, t.key, oneLine(t.title, 180), oneLine(t.snippet, 180), at});
  return tagEntries(tag, entries);
}

Error Cache::TagPage(const std::string& tag, const std::string& key, const std::string& url,
                     const Page& page) const {
  return tagEntry(tag, url, key, oneLine(page.title, 180), Describe(page.markdown),
                  UnixSeconds(now()));
}

Result<bool> Cache::TagURL(const std::string& tag, const std::string& key,
                           const std::string& url) const {
  auto cached = TagURLs(tag, {{key, url, "", ""}});
  if (!cached) return Fail(cached.error());
  // One target in gives one flag out, which is what front() relies on.
  return cached->front();
}

Error Cache::TagResult(const std::string& tag, const std::string& key, const std::string& url,
                       const std::string& title, const std::string& snippet) const {
  return TagResults(tag, {{key, url, title, snippet}});
}

namespace {

Result<std::vector<TagEntry>> readTagEntries(const tagStore& ts, const std::string& tag) {
  auto raw = ts.TagEntries(tag);
  if (!raw) return Fail(raw.error());
  std::vector<TagEntry> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) {
    TagEntry e;
    // One bookmark that does not decode fails the whole tag, so that a listing is not silently
    // short.
    if (Error err = json::Unmarshal(r, e))
      return Fail(base::Errorf("invalid bookmark in tag %q: %w", tag, err));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

struct Cache::Warmth {
  // Holds page keys, not URLs.
  std::unordered_set<std::string> fresh;
  // "unavailable" means that freshness is unknown; the empty set then does not say that nothing is
  // cached.
  std::string status = "available";
};

Cache::Warmth Cache::tagWarmth(const std::vector<TagEntry>& entries) const {
  Warmth w;
  // Without entries no cache is opened, and the status stays "available".
  if (entries.empty()) return w;
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(e.key);

  // tagPageReader: this cache, its page cache, or cache.db opened read-only.
  Cache reader;
  if (impl_ && impl_->store) {
    reader = *this;
  } else if (impl_ && impl_->pages && impl_->pages.impl_->store) {
    reader = impl_->pages;
  } else {
    auto path = DBPath(impl_ ? impl_->env : base::Environment());
    if (!path) {
      w.status = "unavailable";
      return w;
    }
    struct stat st;
    // Looks before opening, so that a cache that does not exist yet counts as available with
    // nothing in it.
    if (::stat(path->c_str(), &st) != 0) return w;  // nothing cached yet
    base::WallClock clock = impl_ ? impl_->clock : base::WallClock(base::Now);
    reader = NewWithStore(NewFileStoreReadOnly(*path, clock), ttl(), clock);
  }
  if (auto* fs = dynamic_cast<FileStore*>(reader.impl_->store.get())) {
    // Asks the freshness index for all keys at once, without decoding a page.
    auto fresh = fs->cachedKeys(keys, reader.ttl());
    if (!fresh) {
      w.status = "unavailable";
    } else {
      for (const auto& [k, f] : *fresh)
        if (f) w.fresh.insert(k);
    }
  } else {
    // Other stores have no such index, so each entry is read and decoded.
    for (const auto& k : keys)
      if (reader.getEntry(k)) w.fresh.insert(k);
  }
  reader.Close();
  return w;
}

std::pair<TagView, Error> Cache::ShowTag(const std::string& tag, int limit) const {
  TagView view;
  view.tag = tag;
  if (Error e = ValidateTagName(tag)) return {view, e};
  if (limit < 0) return {view, base::NewError("limit must be zero or greater")};
  const tagStore* ts = tags();
  if (ts == nullptr) return {view, ErrTagsUnsupported};
  auto entries = readTagEntries(*ts, tag);
  if (!entries) return {view, entries.error()};
  // Newest first, then by ascending URL, which keeps the order of bookmarks from the same second
  // the same on each call.
  std::stable_sort(entries->begin(), entries->end(), [](const TagEntry& a, const TagEntry& b) {
    if (a.tagged_at != b.tagged_at) return a.tagged_at > b.tagged_at;
    return a.url < b.url;
  });
  view.entries = static_cast<int>(entries->size());
  Warmth w = tagWarmth(*entries);
  view.cache_status = w.status;
  for (const auto& e : *entries) {
    // Runs over every entry, even past the limit, so that "cached" speaks for the whole tag: 5
    // bookmarks with limit 2 show 2 pages but count all fresh ones.
    bool fresh = w.fresh.contains(e.key);
    if (fresh) ++view.cached;
    if (limit == 0 || static_cast<int>(view.pages.size()) < limit)
      view.pages.push_back({lib::url::RedactPassword(e.url), e.title, e.description,
                            FormatUTC(e.tagged_at), fresh});  // an older record may hold one
  }
  view.shown = static_cast<int>(view.pages.size());
  return {view, Error()};
}

Result<std::vector<TaggedPage>> Cache::Tagged(const std::string& tag) const {
  auto [view, err] = ShowTag(tag, 0);
  if (err) return Fail(err);
  // Moved explicitly: view is a part of the pair, so a plain return would copy the pages.
  return std::move(view.pages);
}

Result<std::vector<TagSummary>> Cache::TagList() const {
  const tagStore* ts = tags();
  if (ts == nullptr) return Fail(ErrTagsUnsupported);
  auto names = ts->TagNames();
  if (!names) return Fail(names.error());
  std::vector<std::vector<TagEntry>> per;
  std::vector<TagEntry> all;
  for (const auto& n : *names) {
    auto entries = readTagEntries(*ts, n);
    if (!entries) return Fail(entries.error());
    // Copied into the joint list first; the move into per on the next line empties entries.
    all.insert(all.end(), entries->begin(), entries->end());
    per.push_back(std::move(*entries));
  }
  // One look at the page cache for all tags together, so a key found under two tags counts the
  // same in both, and all summaries carry the same status.
  Warmth w = tagWarmth(all);
  std::vector<TagSummary> out;
  for (size_t i = 0; i < names->size(); ++i) {
    int cached = 0;
    for (const auto& e : per[i])
      if (w.fresh.contains(e.key)) ++cached;
    out.push_back({(*names)[i], static_cast<int>(per[i].size()), cached, w.status});
  }
  return out;
}

Result<Cache::Counts> Cache::TagCounts() const {
  const tagStore* ts = tags();
  if (ts == nullptr) return Fail(ErrTagsUnsupported);
  auto names = ts->TagNames();
  if (!names) return Fail(names.error());
  Counts c;
  for (const auto& n : *names) {
    auto entries = ts->TagEntries(n);
    if (!entries) return Fail(entries.error());
    // Counts raw records without decoding them, so a damaged bookmark is included. A URL kept
    // under two tags counts twice.
    c.bookmarks += static_cast<int>(entries->size());
  }
  c.tags = static_cast<int>(names->size());
  return c;
}

Result<int> Cache::RemoveTag(const std::string& tag) const {
  if (Error e = ValidateTagName(tag)) return Fail(e);
  const tagStore* ts = tags();
  if (ts == nullptr) return Fail(ErrTagsUnsupported);
  return ts->DeleteTag(tag);
}

Cache::Removed Cache::RemoveTagged(const std::string& tag,
                                   const std::vector<std::string>& urls) const {
  Removed r;
  if (Error e = ValidateTagName(tag)) {
    r.err = e;
    return r;
  }
  const tagStore* ts = tags();
  if (ts == nullptr) {
    r.err = ErrTagsUnsupported;
    return r;
  }
  // A bookmark is kept under its URL without the password; one stored
  // before that under the URL as given, which a URL with its password
  // removes as well.
  std::vector<std::string> digests;
  // 0 can stand for "none" because the second digests start at index urls.size(), which is at
  // least 1 here. With three URLs of which the second has a password, digests 0 to 2 are the
  // stripped forms, digest 3 is the second as given, and older is {0, 3, 0}.
  std::vector<size_t> older(urls.size(), 0);  // a URL with a password: its second digest
  digests.reserve(urls.size());
  for (const auto& u : urls) digests.push_back(cacheKey(lib::url::RedactPassword(u)));
  for (size_t i = 0; i < urls.size(); ++i) {
    if (lib::url::RedactPassword(urls[i]) == urls[i]) continue;
    older[i] = digests.size();
    digests.push_back(cacheKey(urls[i]));
  }
  // The answer is read by position, one flag per digest, so the order of digests must not change
  // after older is filled.
  auto existed = ts->DeleteTagEntries(tag, digests);
  if (!existed) {
    r.err = existed.error();
    return r;
  }
  for (size_t i = 0; i < urls.size(); ++i) {
    // A URL found in either form counts once, even if both records were there.
    bool held = (*existed)[i] || (older[i] != 0 && (*existed)[older[i]]);
    if (held) {
      ++r.count;
    } else {
      r.not_held.push_back(lib::url::RedactPassword(urls[i]));
    }
  }
  return r;
}

Error Cache::Backfill(const std::string& key, const std::string& url, const Page* page) const {
  // Having nothing to fill, or nowhere to fill it, is a success; page writes come here without
  // checking for tags first.
  if (!impl_ || page == nullptr) return {};
  const tagStore* ts = tags();
  if (ts == nullptr) return {};
  // Title and description are worked out only when the store calls the function. It holds the bare
  // pointer, so page has to stay alive until the call returns.
  return ts->BackfillLazy(
      url, key, [page] { return std::pair(oneLine(page->title, 180), Describe(page->markdown)); });
}

// ---- text helpers ----

std::string truncate(std::string_view s, size_t n) {
  // Text that fits is returned byte for byte, invalid bytes included; only a cut text is rebuilt.
  if (base::RuneCount(s) <= n) return std::string(s);
  // Invalid bytes count as one character each and are kept as U+FFFD, so
  // byte offsets are those of the valid text.
  std::string kept;
  size_t count = 0;
  for (size_t i = 0; i < s.size() && count < n; ++count) {
    auto r = base::DecodeRune(s, i);
    base::AppendRune(kept, r.rune);
    i += r.size;
  }
  auto space = kept.rfind(' ');
  // Cuts back to the last space, but only beyond half the limit, so one long word does not cost
  // most of the text. "aaaa, bbbb; cccc" at 12 keeps "aaaa, bbbb; ", whose space at 11 is past 6,
  // and becomes "aaaa, bbbb;".
  if (space != std::string::npos && space > n / 2) kept.resize(space);
  // Drops the punctuation that would stand before the ellipsis, here the ";". Going byte by byte
  // cannot split a character, as no byte of a longer UTF-8 sequence equals an ASCII one. A text of
  // these signs alone shrinks to the bare ellipsis.
  while (!kept.empty() && std::string_view(" ,.;:-").find(kept.back()) != std::string_view::npos)
    kept.pop_back();
  return kept + "\u2026";
}

namespace {

std::string Collapse(std::string_view s) {
  // Splitting on runs of white space also drops them at both ends, and no line break survives.
  return base::Join(base::Fields(s), " ");
}

}  // namespace

std::string oneLine(std::string_view s, size_t n) {
  // Collapsed first, so that extra white space does not use up the limit.
  return truncate(Collapse(s), n);
}

std::string Describe(std::string_view markdown) {
  // Stripped before the lengths are measured, so that markup and link addresses do not help a
  // short paragraph over the minimum.
  std::string text = extract::StripMarkdown(markdown);
  for (const auto& piece : base::Split(text, "\n\n")) {
    std::string p = Collapse(piece);
    // 24 characters is the shortest that passes, which skips most short headings.
    if (base::RuneCount(p) <= 23) continue;
    bool letter = false;
    // Stops at the first letter of any script; a row of digits or signs has none and is skipped.
    for (size_t i = 0; i < p.size() && !letter;) {
      auto r = base::DecodeRune(p, i);
      letter = base::IsLetter(r.rune);
      i += r.size;
    }
    // The first paragraph that qualifies is used, even if a later one is longer.
    if (letter) return truncate(p, 180);
  }
  // Reached for empty text and for text in which no paragraph qualifies; callers then store an
  // empty description.
  return {};
}

}  // namespace quarn::cache
