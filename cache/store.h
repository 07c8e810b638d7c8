// Store files: the per-transaction opener shared by cache.db and tags.db.
//
// No store file is held open between operations: storeTx opens the file,
// runs one transaction and closes it again, so that several processes can
// share the file. Inside the process a reader/writer lock per cleaned path
// orders transactions (readers together, writers alone, no time limit);
// between processes the store's file lock does the same with a bounded wait,
// after which the open fails with ErrStoreTimeout wrapped as "open %s: %w".
// The in-process lock is not re-entrant: never open a transaction on a file
// from inside a transaction on the same or the other file.
//
// All functions are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/sync.h"
#include "lib/kv/kv.h"

namespace quarn::cache {

namespace base = lib::base;

// The lock wait ran out; text "timeout". Callers test for it with Is.
inline const Error& ErrStoreTimeout = lib::kv::ErrTimeout;

// The lock waits of the callers.
inline constexpr auto kStoreLockWait = std::chrono::seconds(1);
inline constexpr auto kBackfillLockWait = std::chrono::milliseconds(100);

// The in-process lock: writer-preferring, so a stream of readers cannot
// starve writers.
using RWLock = lib::base::RWLock;

// The lock of the lexically cleaned path; one per path for the process life.
RWLock& pathLock(std::string_view path);

// Runs fn once in one transaction on the file at path (see the file comment).
// A read of a missing file succeeds without running fn and creates nothing;
// a write creates the folder (0700), the file (0600) and every bucket of
// `buckets` before fn runs. fn's error rolls a write back and is returned.
Error storeTx(const std::string& path, std::string_view label, bool write, base::Duration lock_wait,
              const std::vector<std::string>& buckets,
              const std::function<Error(lib::kv::Tx&)>& fn);

// Tries what a write through storeTx needs without changing what is stored:
// the lock file opened for writing and a write transaction that changes a
// page (so its journal is written) and is rolled back. The lock file is
// created when missing, as any write would. A missing store file is not
// created: then the lock path must not be something other than a file and
// the nearest existing folder on the way must take new files. Fails with
// storeTx's errors (ErrStoreTimeout wrapped when another process holds the
// file).
Error probeStoreWrite(const std::string& path, std::string_view label,
                      const std::vector<std::string>& buckets);

// Read connections of one store file kept open between reads, so that a
// read need not open the file and read its schema each time. A read through
// them is storeTx's read: the same in-process lock, the same file lock (taken
// for the transaction only, so an idle connection stops no writer), the same
// errors, and a missing file read as empty; a file removed or replaced since
// is opened afresh. At most a few idle connections are kept; the connections
// close with the storeReaders. Safe to use from any thread.
class storeReaders {
 public:
  storeReaders(std::string path, std::string label)
      : path_(std::move(path)), label_(std::move(label)) {}
  storeReaders(const storeReaders&) = delete;
  storeReaders& operator=(const storeReaders&) = delete;

  Error View(base::Duration lock_wait, const std::function<Error(lib::kv::Tx&)>& fn);
  // Closes the idle connections (after the file was removed, say).
  void Close();

 private:
  const std::string path_;
  const std::string label_;
  std::mutex mu_;
  std::vector<std::unique_ptr<lib::kv::DB>> idle_;
};

// What stands in the way of a store file.
enum class StoreProblem {
  kNone,
  kBusy,     // another process holds it beyond the lock wait
  kDamaged,  // not readable as a store (damaged, or not a database at all)
  kNotOurs,  // another program's database: refused and left untouched
  kOther,
};
StoreProblem storeProblem(const Error& err);

// A store file as its diagnoses name it.
struct StoreFile {
  std::string_view name;  // "cache", "tag index"
  std::string path;
  std::string reset;  // what to do with a damaged file, e.g. "remove <path> to reset it"
};
// The page cache and the tag index at their paths.
StoreFile cacheStoreFile(const std::string& path);
StoreFile tagsStoreFile(const std::string& path);

// A store file's failure as users are told it, with the same words for both
// files: "<name> is busy in another process; try again: <err>", "unreadable:
// <err> (<reset>)", "<path> holds another program's database, not quarn's
// <name>; left untouched: move it away or use another path"; any other
// error unchanged. The result wraps err, keeping its identity.
Error explainStoreError(const Error& err, const StoreFile& file);

// The first 8 bytes of the SHA-256 of s as 16 lower-case hex digits.
std::string cacheKey(std::string_view s);
// The number a cacheKey value spells (its 16 hex digits read big-endian);
// none for any other text.
std::optional<uint64_t> cacheKeyNumber(std::string_view stored_key);

}  // namespace quarn::cache
