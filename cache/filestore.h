// The page store: cached pages in cache.db.
//
// Buckets: "pages" (cacheKey -> cache entry JSON), "freshness" (cacheKey ->
// the entry's stored-at time as 8 bytes big-endian) and "meta" (the expiry
// sweep's resume key "sweep_next" and its last completion time "swept").
// Writes with a positive TTL run one bounded step of the expiry sweep inside
// their transaction. Writes that arrive while another thread's write of the
// same FileStore is committing wait and then go together in the next
// transaction (one commit and one sync for all of them); each returns once
// its own entry is committed, or with the error that dropped it. Reads go
// through connections kept open between them (see storeReaders: the file
// locks are still taken per read); a write opens the file for its
// transaction only. A FileStore holds no memory cache; it may be used from
// any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/store.h"
#include "cache/tags.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/time.h"

namespace quarn::cache {

namespace base = lib::base;

// Text "not found".
extern const Error ErrNotFound;
// Text "cache store is read-only".
extern const Error ErrReadOnly;

using TimePoint = std::chrono::system_clock::time_point;

struct StoreStats {
  int64_t entries = 0;
  int64_t size = 0;
};

// A page store.
class Store {
 public:
  virtual ~Store() = default;
  virtual Error Clear() = 0;
  virtual Error Close() = 0;
  // The value of a stored key; ErrNotFound when it has none.
  virtual Result<std::string> Get(const std::string& key) = 0;
  virtual Error Put(const std::string& key, const std::string& value) = 0;
  virtual StoreStats Stats() = 0;
};

class FileStore : public Store, public tagStore {
 public:
  // Touches no file; the tag database is tags.db beside path. clock dates
  // the writes and tells which entries are fresh.
  FileStore(std::string path, bool read_only, base::WallClock clock = base::Now);

  const std::string& path() const { return path_; }
  bool readOnly() const { return read_only_; }
  const tagDB& tags() const { return tags_; }
  void set_tags(tagDB t) { tags_ = std::move(t); }

  Error Clear() override;
  // Closes the kept read connections; a later read opens the file again.
  Error Close() override {
    readers_.Close();
    return {};
  }
  Result<std::string> Get(const std::string& key) override;
  // put with a TTL of 0: no sweep.
  Error Put(const std::string& key, const std::string& value) override {
    return put(key, value, {});
  }
  StoreStats Stats() override;

  // The page cache's write: sweeps first when ttl is positive.
  Error put(const std::string& key, const std::string& value, base::Duration ttl);
  // put of several entries at once, in order, sharing one transaction as far
  // as the batch limits allow; one error (or none) per entry.
  std::vector<Error> putAll(
      const std::vector<std::pair<std::string_view, std::string_view>>& entries,
      base::Duration ttl);
  // One entry of putEntries with its stored-at time "t" known to the caller
  // (none: the value has no valid one), so the value need not be parsed.
  struct PutEntry {
    std::string_view key;
    std::string_view value;
    std::optional<int64_t> stored_at;
  };
  // putAll of entries whose stored-at times are given.
  std::vector<Error> putEntries(const std::vector<PutEntry>& entries, base::Duration ttl);
  // Entries, file size and the read's error (the size is given even then).
  struct UsageResult {
    int64_t entries = 0;
    int64_t size = 0;
    Error err;
  };
  UsageResult Usage();
  // Tries what a page write needs, storing nothing (probeStoreWrite); also
  // on a read-only store.
  Error ProbeWrite() const;
  // For each page-cache key, whether it has a fresh entry.
  Result<std::map<std::string, bool>> cachedKeys(const std::vector<std::string>& keys,
                                                 base::Duration ttl);
  // The stored page keys that are cacheKey values, as the numbers their hex
  // digits spell, in ascending order, read in one transaction; fails when
  // there are more than max_keys.
  Result<std::vector<uint64_t>> storedKeys(size_t max_keys);
  Error tx(bool write, const std::function<Error(lib::kv::Tx&)>& fn);

  // Tag operations, passed to tags(); the read-only flag does not apply.
  Result<int> DeleteTag(const std::string& tag) const override { return tags_.DeleteTag(tag); }
  Result<bool> DeleteTagEntry(const std::string& tag, const std::string& d) const override {
    return tags_.DeleteTagEntry(tag, d);
  }
  Error PutTagEntry(const std::string& tag, const std::string& d,
                    std::string_view enc) const override {
    return tags_.PutTagEntry(tag, d, enc);
  }
  Error PutTagEntries(const std::string& tag, const std::vector<std::string>& enc) const override {
    return tags_.PutTagEntries(tag, enc);
  }
  Result<std::vector<bool>> DeleteTagEntries(const std::string& tag,
                                             const std::vector<std::string>& d) const override {
    return tags_.DeleteTagEntries(tag, d);
  }
  Result<std::vector<std::string>> TagEntries(const std::string& tag) const override {
    return tags_.TagEntries(tag);
  }
  Result<std::vector<std::string>> TagNames() const override { return tags_.TagNames(); }
  Error Backfill(const std::string& url, const std::string& key, const std::string& title,
                 const std::string& description) const override {
    return tags_.Backfill(url, key, title, description);
  }
  Error BackfillLazy(
      const std::string& url, const std::string& key,
      const std::function<std::pair<std::string, std::string>()>& meta) const override {
    return tags_.BackfillLazy(url, key, meta);
  }

 private:
  struct PendingPut;
  // Writes the batch in one transaction; when that fails and the batch has
  // more than one entry, each entry alone, so one bad entry drops only itself.
  void writeBatch(const std::vector<PendingPut*>& batch);
  Error writeEntries(const std::vector<PendingPut*>& batch);

  std::string path_;
  bool read_only_;
  base::WallClock clock_;
  tagDB tags_;
  storeReaders readers_;
  // The writes waiting to be committed, oldest first; the front one's thread
  // commits every write in the queue at that moment.
  std::mutex put_mu_;
  std::condition_variable put_cv_;
  std::deque<PendingPut*> put_queue_;
};

// A writable store; creates a missing file with its buckets.
Result<std::shared_ptr<FileStore>> NewFileStore(const std::string& path,
                                                base::WallClock clock = base::Now);
// A read-only store; touches no file.
std::shared_ptr<FileStore> NewFileStoreReadOnly(const std::string& path,
                                                base::WallClock clock = base::Now);

// The 8-byte big-endian form of a signed 64-bit integer, and back.
std::string EncodeInt64(int64_t v);
int64_t DecodeInt64(std::string_view b);

}  // namespace quarn::cache
