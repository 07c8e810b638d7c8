// The tag index store: bookmarks in tags.db.
//
// Bucket "tags" maps tag, 0x00, cacheKey(URL) to the bookmark's JSON; bucket
// "sources" maps cacheKey(URL), 0x00, tag back to the "tags" key, so that the
// bookmarks of one tag and the tags of one URL are each neighbours. Both
// records of a bookmark are written and deleted in one transaction. A tagDB
// may be shared between threads; its copies share the read connections it
// keeps open between reads (see storeReaders), and a write opens the file
// for its transaction only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/process.h"
#include "lib/json/json.h"
#include "lib/kv/kv.h"

namespace quarn::cache {

namespace base = lib::base;

class storeReaders;

// One bookmark.
struct TagEntry {
  std::string url;          // "u": never empty
  std::string key;          // "k": the page-cache key of the URL's page
  std::string title;        // "t", omitted when empty
  std::string description;  // "d", omitted when empty
  int64_t tagged_at = 0;    // "a": seconds since 1970-01-01 UTC
};

inline const lib::json::Record<TagEntry>& JsonRecord(const TagEntry*) {
  namespace json = lib::json;
  static const json::Record<TagEntry> r(
      "cache.TagEntry", {
                            json::Field("u", &TagEntry::url),
                            json::Field("k", &TagEntry::key),
                            json::Field("t", &TagEntry::title, json::kOmitEmpty),
                            json::Field("d", &TagEntry::description, json::kOmitEmpty),
                            json::Field("a", &TagEntry::tagged_at),
                        });
  return r;
}

inline constexpr size_t kMaxTagNameBytes = 32751;

// The storage behind the bookmark operations.
class tagStore {
 public:
  virtual ~tagStore() = default;
  // Number of bookmarks deleted.
  virtual Result<int> DeleteTag(const std::string& tag) const = 0;
  // Whether the bookmark existed.
  virtual Result<bool> DeleteTagEntry(const std::string& tag,
                                      const std::string& url_digest) const = 0;
  virtual Error PutTagEntry(const std::string& tag, const std::string& url_digest,
                            std::string_view encoded) const = 0;
  // PutTagEntry of every encoded bookmark in order, all in one transaction:
  // all are stored or none.
  virtual Error PutTagEntries(const std::string& tag,
                              const std::vector<std::string>& encoded) const = 0;
  // DeleteTagEntry of every URL digest in order, in one transaction: whether
  // each bookmark existed.
  virtual Result<std::vector<bool>> DeleteTagEntries(
      const std::string& tag, const std::vector<std::string>& url_digests) const = 0;
  // The encoded bookmarks of the tag in key order.
  virtual Result<std::vector<std::string>> TagEntries(const std::string& tag) const = 0;
  // Each tag name once, in byte order.
  virtual Result<std::vector<std::string>> TagNames() const = 0;
  // Brings every bookmark of the URL up to date after its page was stored;
  // a busy tag index is no error.
  virtual Error Backfill(const std::string& url, const std::string& key, const std::string& title,
                         const std::string& description) const = 0;
  // Backfill with the title and description made only when some tag holds
  // the URL (describing a multi-megabyte page costs more than the lookup).
  virtual Error BackfillLazy(
      const std::string& url, const std::string& key,
      const std::function<std::pair<std::string, std::string>()>& meta) const = 0;
};

class tagDB : public tagStore {
 public:
  tagDB() = default;
  tagDB(std::string path, Error err);

  const std::string& path() const { return path_; }
  const Error& err() const { return err_; }

  Result<int> DeleteTag(const std::string& tag) const override;
  Result<bool> DeleteTagEntry(const std::string& tag, const std::string& url_digest) const override;
  Error PutTagEntry(const std::string& tag, const std::string& url_digest,
                    std::string_view encoded) const override;
  Error PutTagEntries(const std::string& tag,
                      const std::vector<std::string>& encoded) const override;
  Result<std::vector<bool>> DeleteTagEntries(
      const std::string& tag, const std::vector<std::string>& url_digests) const override;
  Result<std::vector<std::string>> TagEntries(const std::string& tag) const override;
  Result<std::vector<std::string>> TagNames() const override;
  Error Backfill(const std::string& url, const std::string& key, const std::string& title,
                 const std::string& description) const override;
  Error BackfillLazy(
      const std::string& url, const std::string& key,
      const std::function<std::pair<std::string, std::string>()>& meta) const override;

  // Tries what a bookmark write needs, storing nothing (probeStoreWrite).
  Error ProbeWrite() const;

  // Whether any tag holds the URL (a 100 ms read).
  Result<bool> hasMembership(const std::string& url) const;

  Error transaction(bool write, const std::function<Error(lib::kv::Tx&)>& fn) const;
  Error transactionTimeout(bool write, base::Duration wait,
                           const std::function<Error(lib::kv::Tx&)>& fn) const;

 private:
  std::string path_;
  Error err_;
  std::shared_ptr<storeReaders> readers_;
};

// Checks a tag name: not empty or padded, no control characters, at most
// kMaxTagNameBytes bytes.
Error ValidateTagName(std::string_view name);
// Checks a URL to bookmark: absolute http or https with a host, at most
// lib::url::kMaxURLBytes bytes (as a URL list's line; PutTagEntry refuses a
// longer one too).
Error ValidateBookmarkURL(std::string_view url);
// env's QUARN_TAGS_PATH made absolute, else tags.db in the user's config
// folder (of env's XDG_CONFIG_HOME or HOME).
Result<std::string> TagsPath(const base::Environment& env);
// The tag database at TagsPath(env), or one holding that lookup's error.
tagDB defaultTagDB(const base::Environment& env);

}  // namespace quarn::cache
