#include "cache/filestore.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "cache/store.h"
#include "lib/base/time.h"
#include "lib/json/json.h"

namespace quarn::cache {

namespace kv = lib::kv;
namespace json = lib::json;

const Error ErrNotFound = base::NewError("not found");
const Error ErrReadOnly = base::NewError("cache store is read-only");

namespace {

const std::vector<std::string>& CacheBuckets() {
  static const std::vector<std::string> b{"pages", "freshness", "meta"};
  return b;
}

constexpr size_t kSweepLookLimit = 5000;
constexpr size_t kSweepDeleteLimit = 1000;
constexpr auto kSweepInterval = std::chrono::hours(1);

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The stored-at time "t" of an encoded entry, read as a record
// with one 64-bit integer field: invalid JSON or a "t" that is not an integer fails.
struct StoredAt {
  int64_t t = 0;
};
const json::Record<StoredAt>& JsonRecord(const StoredAt*) {
  static const json::Record<StoredAt> r("cache.storedAt", {json::Field("t", &StoredAt::t)});
  return r;
}

Result<int64_t> DecodeStoredAt(std::string_view value) {
  StoredAt s;
  if (Error e = json::Unmarshal(value, s)) return Fail(e);
  return s.t;
}

bool IsLegacyPageName(std::string_view name) {
  if (name.size() != 21 || !name.ends_with(".json")) return false;
  for (size_t i = 0; i < 16; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void removeLegacyPageFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!IsLegacyPageName(name)) continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) doomed.push_back(dir + "/" + name);
  }
  ::closedir(d);
  for (const auto& p : doomed) ::unlink(p.c_str());
  ::rmdir(dir.c_str());  // only succeeds when the folder is empty now
}

int64_t UnixSeconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}
TimePoint FromUnix(int64_t s) {
  return TimePoint(std::chrono::seconds(s));
}

Result<kv::Bucket> MustBucket(kv::Tx& tx, std::string_view name) {
  auto b = tx.GetBucket(name);
  if (!b) return Fail(b.error());
  if (!*b) return Fail(base::NewError(Sprintf("bucket %s missing", name)));
  return **b;
}

// One bounded step of the expiry sweep, inside the write transaction.
Error sweepExpired(kv::Tx& tx, base::Duration ttl, TimePoint now) {
  auto meta = MustBucket(tx, "meta");
  auto pages = MustBucket(tx, "pages");
  auto fresh = MustBucket(tx, "freshness");
  if (!meta) return meta.error();
  if (!pages) return pages.error();
  if (!fresh) return fresh.error();
  auto next = meta->Get("sweep_next");
  auto swept = meta->Get("swept");
  if (!next) return next.error();
  if (!swept) return swept.error();
  if (!*next && *swept && (*swept)->size() == 8 &&
      now - FromUnix(DecodeInt64(**swept)) < kSweepInterval)
    return {};

  const int64_t cutoff = UnixSeconds(now - std::chrono::duration_cast<TimePoint::duration>(ttl));
  auto cur = pages->NewCursor(/*values=*/false);
  auto item = *next ? cur.Seek(**next) : cur.First();
  size_t looked = 0;
  std::vector<std::string> expired;
  std::optional<std::string> resume;
  for (;;) {
    if (!item) return item.error();
    if (!*item) break;
    const std::string& key = (*item)->first;
    if (looked >= kSweepLookLimit || expired.size() >= kSweepDeleteLimit) {
      resume = key;
      break;
    }
    ++looked;
    auto fv = fresh->Get(key);
    if (!fv) return fv.error();
    if (!*fv || (*fv)->size() != 8 || DecodeInt64(**fv) < cutoff) expired.push_back(key);
    item = cur.Next();
  }
  for (const auto& k : expired) {
    (void)pages->Delete(k);  // an entry left is swept next time
    (void)fresh->Delete(k);  // an entry left is swept next time
  }
  if (resume) return meta->Put("sweep_next", *resume);
  (void)meta->Delete("sweep_next");  // a stale resume point only restarts the sweep there
  return meta->Put("swept", EncodeInt64(UnixSeconds(now)));
}

}  // namespace

std::string EncodeInt64(int64_t v) {
  auto u = static_cast<uint64_t>(v);
  std::string b(8, '\0');
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<char>(u & 0xff);
    u >>= 8;
  }
  return b;
}

int64_t DecodeInt64(std::string_view b) {
  uint64_t u = 0;
  for (size_t i = 0; i < 8 && i < b.size(); ++i) u = (u << 8) | static_cast<unsigned char>(b[i]);
  return static_cast<int64_t>(u);
}

FileStore::FileStore(std::string path, bool read_only, base::WallClock clock)
    : path_(std::move(path)),
      read_only_(read_only),
      clock_(std::move(clock)),
      tags_(DirOf(path_) + "/tags.db", Error()),
      readers_(path_, "cache db") {}

Error FileStore::tx(bool write, const std::function<Error(kv::Tx&)>& fn) {
  if (!write) return readers_.View(kStoreLockWait, fn);
  return storeTx(path_, "cache db", write, kStoreLockWait, CacheBuckets(), fn);
}

Result<std::shared_ptr<FileStore>> NewFileStore(const std::string& path, base::WallClock clock) {
  auto s = std::make_shared<FileStore>(path, false, std::move(clock));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err != ENOENT) {
      std::string text = std::strerror(err);
      if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return Fail(base::Errorf("open cache db: %w", base::NewError("stat " + path + ": " + text)));
    }
    Error e = s->tx(true, [](kv::Tx&) -> Error { return {}; });
    // A time-out means another process holds the file, which so exists.
    if (e && !base::Is(e, ErrStoreTimeout)) return Fail(e);
  } else if (!S_ISREG(st.st_mode)) {
    return Fail(base::Errorf("cache db path is not a regular file: %s", path));
  }
  return s;
}

std::shared_ptr<FileStore> NewFileStoreReadOnly(const std::string& path, base::WallClock clock) {
  return std::make_shared<FileStore>(path, true, std::move(clock));
}

Result<std::string> FileStore::Get(const std::string& key) {
  std::optional<std::string> value;
  Error e = tx(false, [&](kv::Tx& t) -> Error {
    auto b = t.GetBucket("pages");
    if (!b) return b.error();
    if (!*b) return {};
    auto v = (*b)->Get(key);
    if (!v) return v.error();
    value = std::move(*v);
    return {};
  });
  if (e) return Fail(e);
  if (!value) return Fail(ErrNotFound);
  return std::move(*value);
}

struct FileStore::PendingPut {
  std::string_view key;
  std::string_view value;
  std::optional<int64_t> stored_at;
  base::Duration ttl;
  const void* owner;  // the call that queued it
  Error result;
  bool done = false;
};

namespace {

// The most entries and value bytes one transaction takes; later writes wait
// for the next one.
constexpr size_t kMaxBatchEntries = 256;
constexpr size_t kMaxBatchBytes = 32 << 20;

}  // namespace

Error FileStore::writeEntries(const std::vector<PendingPut*>& batch) {
  const TimePoint now = clock_().ToSystem();
  base::Duration ttl{};
  for (const PendingPut* p : batch) ttl = std::max(ttl, p->ttl);
  return tx(true, [&](kv::Tx& t) -> Error {
    if (ttl > base::Duration::zero()) {
      if (Error e = sweepExpired(t, ttl, now)) return e;
    }
    auto pages = MustBucket(t, "pages");
    auto fresh = MustBucket(t, "freshness");
    if (!pages) return pages.error();
    if (!fresh) return fresh.error();
    // In arrival order, so that of two writes of one key the later stays.
    for (const PendingPut* p : batch) {
      if (Error e = pages->Put(p->key, p->value)) return e;
      Error e =
          p->stored_at ? fresh->Put(p->key, EncodeInt64(*p->stored_at)) : fresh->Delete(p->key);
      if (e) return e;
    }
    return {};
  });
}

void FileStore::writeBatch(const std::vector<PendingPut*>& batch) {
  Error e = writeEntries(batch);
  if (!e || batch.size() == 1) {
    for (PendingPut* p : batch) p->result = e;
    return;
  }
  for (PendingPut* p : batch) p->result = writeEntries({p});
}

Error FileStore::put(const std::string& key, const std::string& value, base::Duration ttl) {
  return putAll({{key, value}}, ttl).front();
}

std::vector<Error> FileStore::putAll(
    const std::vector<std::pair<std::string_view, std::string_view>>& entries, base::Duration ttl) {
  std::vector<PutEntry> known;
  known.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    auto stored_at = DecodeStoredAt(value);
    known.push_back({key, value, stored_at ? std::optional(*stored_at) : std::nullopt});
  }
  return putEntries(known, ttl);
}

std::vector<Error> FileStore::putEntries(const std::vector<PutEntry>& entries, base::Duration ttl) {
  if (read_only_) return std::vector<Error>(entries.size(), ErrReadOnly);
  if (entries.empty()) return {};
  std::deque<PendingPut> mine;  // stays in place while queued
  for (const PutEntry& e : entries)
    mine.push_back({e.key, e.value, e.stored_at, ttl, &mine, Error(), false});
  std::unique_lock lock(put_mu_);
  for (PendingPut& p : mine) put_queue_.push_back(&p);
  // Entries leave the queue from the front in order, so the last of ours is
  // done when all of them are.
  for (;;) {
    put_cv_.wait(lock, [&] { return mine.back().done || put_queue_.front()->owner == &mine; });
    if (mine.back().done) break;

    // This thread commits for everyone queued now, from the front.
    std::vector<PendingPut*> batch;
    size_t bytes = 0;
    for (PendingPut* p : put_queue_) {
      if (!batch.empty() &&
          (batch.size() == kMaxBatchEntries || bytes + p->value.size() > kMaxBatchBytes))
        break;
      batch.push_back(p);
      bytes += p->value.size();
    }
    lock.unlock();
    writeBatch(batch);
    lock.lock();
    for (PendingPut* p : batch) {
      p->done = true;
      put_queue_.pop_front();
    }
    put_cv_.notify_all();
  }
  std::vector<Error> results;
  results.reserve(mine.size());
  for (const PendingPut& p : mine) results.push_back(p.result);
  return results;
}

FileStore::UsageResult FileStore::Usage() {
  UsageResult r;
  Error e = tx(false, [&](kv::Tx& t) -> Error {
    auto b = t.GetBucket("pages");
    if (!b) return b.error();
    if (!*b) return {};
    auto n = (*b)->Count();
    if (!n) return n.error();
    r.entries = *n;
    return {};
  });
  if (e) r.entries = 0;
  r.err = e;
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) r.size = st.st_size;
  return r;
}

Error FileStore::ProbeWrite() const {
  return probeStoreWrite(path_, "cache db", CacheBuckets());
}

StoreStats FileStore::Stats() {
  auto u = Usage();
  return {u.entries, u.size};
}

Error FileStore::Clear() {
  if (read_only_) return ErrReadOnly;
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return base::Errorf("cache db path is not a regular file: %s", path_);
  const std::string dir = DirOf(path_);
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return {};  // nothing was ever stored
  {
    // The file and its journal go at once, without a transaction first: a
    // full disk has no room for one, and a damaged file cannot run one.
    // They go while this process holds the path exclusively and no other
    // process holds the file lock, so no writer can be left writing to an
    // unlinked file or leave a journal that would be rolled back into a new
    // one; when the lock cannot be had, nothing is removed.
    std::unique_lock<RWLock> held(pathLock(path_));
    kv::Options opts;
    opts.lock_wait = kStoreLockWait;
    if (Error e = kv::RemoveFiles(path_, opts)) {
      if (base::Is(e, kv::ErrTimeout)) return base::Errorf("open cache db: %w", e);
      return base::Errorf("clear cache db: %w", e);
    }
  }
  readers_.Close();  // the kept reads would hold the removed file until their next read
  removeLegacyPageFiles(dir + "/pages");
  return {};
}

Result<std::map<std::string, bool>> FileStore::cachedKeys(const std::vector<std::string>& keys,
                                                          base::Duration ttl) {
  std::map<std::string, bool> out;
  const TimePoint now = clock_().ToSystem();
  Error e = tx(false, [&](kv::Tx& t) -> Error {
    auto fresh = t.GetBucket("freshness");
    auto pages = t.GetBucket("pages");
    if (!fresh) return fresh.error();
    if (!pages) return pages.error();
    for (const auto& key : keys) {
      std::string ck = cacheKey(key);
      int64_t stored = 0;
      bool have = false;
      if (*fresh) {
        auto v = (*fresh)->Get(ck);
        if (!v) return v.error();
        if (*v && (*v)->size() == 8) {
          stored = DecodeInt64(**v);
          have = true;
        }
      }
      if (!have && *pages) {
        auto v = (*pages)->Get(ck);
        if (!v) return v.error();
        if (*v) {
          auto t2 = DecodeStoredAt(**v);
          if (t2) stored = *t2;
        }
      }
      out[key] = stored != 0 && ttl > base::Duration::zero() && now - FromUnix(stored) <= ttl;
    }
    return {};
  });
  if (e) return Fail(e);
  return out;
}

Result<std::vector<uint64_t>> FileStore::storedKeys(size_t max_keys) {
  std::vector<uint64_t> out;
  Error e = tx(false, [&](kv::Tx& t) -> Error {
    auto pages = t.GetBucket("pages");
    if (!pages) return pages.error();
    if (!*pages) return {};
    auto cur = (*pages)->NewCursor(/*values=*/false);
    for (auto item = cur.First();; item = cur.Next()) {
      if (!item) return item.error();
      if (!*item) return {};
      auto n = cacheKeyNumber((*item)->first);
      if (!n) continue;  // no cacheKey value: no lookup asks for it
      if (out.size() == max_keys)
        return base::NewError(Sprintf("more than %d stored keys", max_keys));
      out.push_back(*n);
    }
  });
  if (e) return Fail(e);
  // Already in order as the cursor gives them (byte order of lower-case hex
  // of one length); sorting keeps that from being a hidden assumption.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quarn::cache
