/*
 * Stores bookmarks as pairs of records and finds them again by key prefix. Puts are checked and
 * decoded before a write transaction opens, and a deletion reads the stored JSON to find the
 * second record of the pair. Operations reach the file through transactionTimeout, which returns a
 * path lookup error kept since construction, picks the shared readers or a fresh write, and puts
 * store errors into words. Backfill looks for the URL with a short read first and takes the write
 * lock when a tag holds it.
 */
#include "cache/tags.h"

#include <cstdlib>

#include "cache/store.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/url/url.h"

namespace quarn::cache {

namespace kv = lib::kv;
namespace json = lib::json;

namespace {

const std::vector<std::string>& TagBuckets() {
  static const std::vector<std::string> b{"tags", "sources"};
  return b;
}

// Builds the keys of both buckets, with the arguments swapped for "sources". An empty second part
// gives a scan prefix: TagKey("ab", "") is "ab" and a NUL, which matches the bookmarks of "ab" but
// not those of "abc".
std::string TagKey(std::string_view tag, std::string_view digest) {
  std::string k(tag);
  k.push_back('\0');
  k.append(digest);
  return k;
}

// A missing value goes to the decoder as empty text, so the optional is not dereferenced when it
// holds nothing.
Result<TagEntry> DecodeEntry(const std::optional<std::string>& v) {
  TagEntry e;
  if (Error err = json::Unmarshal(v ? std::string_view(*v) : std::string_view(), e))
    return Fail(err);
  return e;
}

Error putTagEntry(kv::Bucket& tags, const std::string& key, const TagEntry& e) {
  auto enc = json::Marshal(e);
  if (!enc) return enc.error();
  return tags.Put(key, *enc);
}

// Folds a failed lookup and an absent bucket into one error, for the write paths. The read paths
// call GetBucket themselves, because there an absent bucket means an empty index.
Result<kv::Bucket> Bucket(kv::Tx& tx, std::string_view name) {
  auto b = tx.GetBucket(name);
  if (!b) return Fail(b.error());
  if (!*b) return Fail(base::NewError(Sprintf("bucket %s missing", name)));
  return **b;
}

// The "tags" keys (and values) under a prefix, in order.
Result<std::vector<kv::Item>> Scan(const kv::Bucket& b, const std::string& prefix, bool values) {
  std::vector<kv::Item> out;
  auto cur = b.NewCursor(values);
  // Keys come in order, so the first one without the prefix ends the scan. A cursor error is told
  // apart from the end of the bucket and fails the whole scan.
  for (auto it = cur.Seek(prefix);; it = cur.Next()) {
    if (!it) return Fail(it.error());
    if (!*it || !(*it)->first.starts_with(prefix)) break;
    out.push_back(std::move(**it));
  }
  return out;
}

// Deletes both records of one bookmark. The "sources" key needs the URL's digest, which is taken
// from the stored JSON, so the value must be read before it is deleted, and a bookmark that does
// not decode fails the caller's transaction.
Error deleteTagEntry(kv::Tx& tx, const std::string& key) {
  auto tags = Bucket(tx, "tags");
  auto sources = Bucket(tx, "sources");
  if (!tags) return tags.error();
  if (!sources) return sources.error();
  auto v = tags->Get(key);
  if (!v) return v.error();
  auto entry = DecodeEntry(*v);
  if (!entry) return entry.error();
  // The first NUL is the separator, since ValidateTagName refuses control characters in a name.
  std::string tag = key.substr(0, key.find('\0'));
  if (Error e = sources->Delete(TagKey(cacheKey(entry->url), tag))) return e;
  return tags->Delete(key);
}

}  // namespace

Error ValidateTagName(std::string_view name) {
  if (name.empty() || base::TrimSpace(name).size() != name.size())
    return base::NewError("tag name must not be empty or padded with spaces");
  // Decodes whole runes because a byte test would refuse good text: the euro sign is E2 82 AC, and
  // its 82 lies in the 7F to 9F control range.
  for (size_t i = 0; i < name.size();) {
    auto r = base::DecodeRune(name, i);
    if (r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F))
      return base::NewError("tag name must not contain control characters");
    i += r.size;
  }
  if (name.size() > kMaxTagNameBytes)
    return base::Errorf("tag name must not exceed %d bytes", kMaxTagNameBytes);
  return {};
}

namespace {

// The checks of a bookmark's URL that the store makes as well.
Error checkBookmarkURLText(std::string_view raw) {
  if (raw.empty()) return base::NewError("bookmark URL must not be empty");
  if (raw.size() > lib::url::kMaxURLBytes)
    return base::Errorf("bookmark URL must not exceed %d bytes", lib::url::kMaxURLBytes);
  return {};
}

}  // namespace

Error ValidateBookmarkURL(std::string_view raw) {
  if (Error e = checkBookmarkURLText(raw)) return e;
  auto u = lib::url::Parse(raw);
  if (!u || u->host.empty() ||
      (base::ToLower(u->scheme) != "http" && base::ToLower(u->scheme) != "https"))
    return base::Errorf("bookmark URL must be an absolute http:// or https:// URL, got %q",
                        lib::url::RedactPassword(raw));
  return {};
}

Result<std::string> TagsPath(const base::Environment& env) {
  // An empty variable counts as unset and falls through to the config folder.
  if (auto named = env.Get("QUARN_TAGS_PATH"); !named.empty()) return base::filepath::Abs(named);
  auto dir = base::UserConfigDir(env);
  if (!dir) return Fail(dir.error());
  return *dir + "/quarn/tags.db";
}

// Does not fail when no path can be found: the error travels inside the tagDB and comes back from
// the first operation that needs a transaction.
tagDB defaultTagDB(const base::Environment& env) {
  auto p = TagsPath(env);
  if (!p) return tagDB("", p.error());
  return tagDB(*p, Error());
}

// The readers are built from path_, not from the parameter, which has been moved from by then.
// This relies on path_ being declared before readers_.
tagDB::tagDB(std::string path, Error err)
    : path_(std::move(path)),
      err_(std::move(err)),
      readers_(std::make_shared<storeReaders>(path_, "tag index")) {}

Error tagDB::transaction(bool write, const std::function<Error(kv::Tx&)>& fn) const {
  return transactionTimeout(write, kStoreLockWait, fn);
}

Error tagDB::transactionTimeout(bool write, base::Duration wait,
                                const std::function<Error(kv::Tx&)>& fn) const {
  if (err_) return err_;
  // A default-constructed tagDB has no readers, so its reads take the storeTx path as writes do.
  Error e = !write && readers_ ? readers_->View(wait, fn)
                               : storeTx(path_, "tag index", write, wait, TagBuckets(), fn);
  return explainStoreError(e, tagsStoreFile(path_));
}

Error tagDB::ProbeWrite() const {
  if (err_) return err_;
  return explainStoreError(probeStoreWrite(path_, "tag index", TagBuckets()), tagsStoreFile(path_));
}

// The digest argument is ignored, as the key is computed from the URL inside the encoded bookmark.
Error tagDB::PutTagEntry(const std::string& tag, const std::string&,
                         std::string_view encoded) const {
  return PutTagEntries(tag, {std::string(encoded)});
}

// Decodes and checks the whole batch before opening the store, so one bad bookmark stops the put
// without taking the write lock. An empty batch still has its tag name checked, then returns
// without touching the file.
Error tagDB::PutTagEntries(const std::string& tag, const std::vector<std::string>& encoded) const {
  if (Error e = ValidateTagName(tag)) return e;
  std::vector<TagEntry> entries(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (Error e = json::Unmarshal(encoded[i], entries[i])) return e;
    if (Error e = checkBookmarkURLText(entries[i].url)) return e;
  }
  if (entries.empty()) return {};
  return transaction(true, [&](kv::Tx& tx) -> Error {
    auto tags = Bucket(tx, "tags");
    auto sources = Bucket(tx, "sources");
    if (!tags) return tags.error();
    if (!sources) return sources.error();
    for (TagEntry& entry : entries) {
      // The key is formed from the URL itself.
      const std::string digest = cacheKey(entry.url);
      const std::string key = TagKey(tag, digest);
      auto old = tags->Get(key);
      if (!old) return old.error();
      // A new bookmark with no title or description inherits the stored one, while its key and
      // time replace the old. Over "Title" and "Desc" at 100, a put of "New" and "" at 300 stores
      // "New", "Desc" and 300.
      if (*old) {
        auto stored = DecodeEntry(*old);
        if (!stored) return stored.error();
        if (entry.title.empty()) entry.title = stored->title;
        if (entry.description.empty()) entry.description = stored->description;
      }
      if (Error e = putTagEntry(*tags, key, entry)) return e;
      // The value is the full "tags" key, so BackfillLazy can go from a URL to its bookmarks
      // without rebuilding keys.
      if (Error e = sources->Put(TagKey(digest, tag), key)) return e;
    }
    return {};
  });
}

// Returns the stored JSON undecoded; decoding, and any failure in it, is left to the caller.
Result<std::vector<std::string>> tagDB::TagEntries(const std::string& tag) const {
  std::vector<std::string> out;
  Error e = transaction(false, [&](kv::Tx& tx) -> Error {
    auto tags = tx.GetBucket("tags");
    if (!tags) return tags.error();
    if (!*tags) return {};
    auto items = Scan(**tags, TagKey(tag, ""), true);
    if (!items) return items.error();
    for (auto& it : *items) out.push_back(std::move(it.second));
    return {};
  });
  if (e) return Fail(e);
  return out;
}

Result<std::vector<std::string>> tagDB::TagNames() const {
  std::vector<std::string> out;
  Error e = transaction(false, [&](kv::Tx& tx) -> Error {
    auto tags = tx.GetBucket("tags");
    if (!tags) return tags.error();
    if (!*tags) return {};
    auto cur = (*tags)->NewCursor(false);
    for (auto it = cur.First();; it = cur.Next()) {
      if (!it) return it.error();
      if (!*it) break;
      const std::string& k = (*it)->first;
      auto nul = k.find('\0');
      if (nul == std::string::npos) continue;
      std::string_view name(k.data(), nul);
      // One tag's keys are neighbours, so comparing with the last name found is enough to list
      // each name once. The name is a view into the cursor's item and is copied before the cursor
      // moves.
      if (out.empty() || out.back() != name) out.emplace_back(name);
    }
    return {};
  });
  if (e) return Fail(e);
  return out;
}

Result<int> tagDB::DeleteTag(const std::string& tag) const {
  int count = 0;
  Error e = transaction(true, [&](kv::Tx& tx) -> Error {
    auto tags = Bucket(tx, "tags");
    if (!tags) return tags.error();
    // The keys are collected before the first deletion, so no cursor is walking the bucket while
    // it changes. Values are not fetched, as deleteTagEntry reads each one itself.
    auto items = Scan(*tags, TagKey(tag, ""), false);
    if (!items) return items.error();
    for (const auto& it : *items) {
      if (Error d = deleteTagEntry(tx, it.first)) return d;
      ++count;
    }
    return {};
  });
  if (e) return Fail(e);
  return count;
}

Result<bool> tagDB::DeleteTagEntry(const std::string& tag, const std::string& url_digest) const {
  auto existed = DeleteTagEntries(tag, {url_digest});
  if (!existed) return Fail(existed.error());
  // One digest in gives one flag out, so front() has an element.
  return existed->front();
}

Result<std::vector<bool>> tagDB::DeleteTagEntries(
    const std::string& tag, const std::vector<std::string>& url_digests) const {
  std::vector<bool> existed(url_digests.size(), false);
  if (url_digests.empty()) return existed;
  Error e = transaction(true, [&](kv::Tx& tx) -> Error {
    auto tags = Bucket(tx, "tags");
    if (!tags) return tags.error();
    for (size_t i = 0; i < url_digests.size(); ++i) {
      const std::string key = TagKey(tag, url_digests[i]);
      auto v = tags->Get(key);
      if (!v) return v.error();
      // An absent bookmark is no error: its flag stays false, at the same index as its digest.
      if (!*v) continue;
      existed[i] = true;
      if (Error d = deleteTagEntry(tx, key)) return d;
    }
    return {};
  });
  if (e) return Fail(e);
  return existed;
}

Result<bool> tagDB::hasMembership(const std::string& url) const {
  if (err_) return Fail(err_);
  bool found = false;
  Error e = transactionTimeout(false, kBackfillLockWait, [&](kv::Tx& tx) -> Error {
    auto sources = tx.GetBucket("sources");
    if (!sources) return sources.error();
    if (!*sources) return {};
    const std::string prefix = TagKey(cacheKey(url), "");
    auto cur = (*sources)->NewCursor(false);
    // A single seek settles it, since one key under the URL's prefix is proof enough.
    auto it = cur.Seek(prefix);
    if (!it) return it.error();
    found = *it && (*it)->first.starts_with(prefix);
    return {};
  });
  if (e) return Fail(e);
  return found;
}

Error tagDB::Backfill(const std::string& url, const std::string& key, const std::string& title,
                      const std::string& description) const {
  return BackfillLazy(url, key, [&] { return std::pair(title, description); });
}

Error tagDB::BackfillLazy(const std::string& url, const std::string& key,
                          const std::function<std::pair<std::string, std::string>()>& meta) const {
  auto member = hasMembership(url);
  if (!member) return base::Is(member.error(), ErrStoreTimeout) ? Error() : member.error();
  if (!*member) return {};
  // Runs between the two transactions, so slow work in meta does not hold the write lock.
  const auto [title, description] = meta();
  Error e = transactionTimeout(true, kBackfillLockWait, [&](kv::Tx& tx) -> Error {
    auto tags = Bucket(tx, "tags");
    auto sources = Bucket(tx, "sources");
    if (!tags) return tags.error();
    if (!sources) return sources.error();
    // Tags may have come or gone since the membership read, so the list is taken afresh under the
    // write lock. If none is left, the loop writes nothing.
    auto refs = Scan(*sources, TagKey(cacheKey(url), ""), true);
    if (!refs) return refs.error();
    for (const auto& ref : *refs) {
      const std::string& tag_key = ref.second;
      auto v = tags->Get(tag_key);
      if (!v) return v.error();
      auto entry = DecodeEntry(*v);
      if (!entry) return entry.error();
      TagEntry updated = *entry;
      if (updated.title.empty()) updated.title = title;
      if (updated.description.empty()) updated.description = description;
      updated.key = key;
      // A bookmark that already matches is not rewritten. tagged_at is not compared because the
      // copy keeps it.
      if (updated.title == entry->title && updated.description == entry->description &&
          updated.key == entry->key)
        continue;
      if (Error p = putTagEntry(*tags, tag_key, updated)) return p;
    }
    return {};
  });
  if (base::Is(e, ErrStoreTimeout)) return {};
  return e;
}

}  // namespace quarn::cache
