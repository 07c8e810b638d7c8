/*
 * Runs each operation on a store file as one transaction and returns failures as wrapped errors. A
 * call first checks the path, then takes that path's in-process lock, and only then opens the
 * store or, for storeReaders, picks up an idle connection. The wrapping keeps the cause, so
 * storeProblem can still classify an error and explainStoreError can word it for users. The write
 * probe uses the same transaction route and ends it with a deliberate error.
 */
#include "cache/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "lib/base/crypto.h"
#include "lib/base/fs.h"

namespace quarn::cache {

namespace kv = lib::kv;

// The mutex guards the table, not the returned lock. Entries are never erased and the table is
// never freed, so a reference stays valid until the process ends, even during static destruction.
RWLock& pathLock(std::string_view path) {
  static std::mutex mu;
  static auto* table = new std::map<std::string, std::unique_ptr<RWLock>, std::less<>>();
  std::string key = base::filepath::Clean(path);
  std::lock_guard g(mu);
  auto& slot = (*table)[key];
  if (!slot) slot = std::make_unique<RWLock>();
  return *slot;
}

std::string cacheKey(std::string_view s) {
  return base::HexEncode(base::Sha256(s).substr(0, 8));
}

// Sixteen hex digits fill the 64 bits exactly, so after the length check no digit is shifted out.
// Upper-case digits give none.
std::optional<uint64_t> cacheKeyNumber(std::string_view stored_key) {
  if (stored_key.size() != 16) return std::nullopt;
  uint64_t n = 0;
  for (char c : stored_key) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return std::nullopt;
    // Moves the earlier digits up four bits: fourteen zeros followed by "ff" give 15, then 15 * 16
    // + 15 = 255.
    n = (n << 4) | static_cast<uint64_t>(d);
  }
  return n;
}

StoreProblem storeProblem(const Error& err) {
  if (!err) return StoreProblem::kNone;
  if (base::Is(err, kv::ErrTimeout)) return StoreProblem::kBusy;
  if (base::Is(err, kv::ErrNotOurs)) return StoreProblem::kNotOurs;
  if (base::Is(err, kv::ErrDamaged) || base::Is(err, kv::ErrNotADatabase))
    return StoreProblem::kDamaged;
  return StoreProblem::kOther;
}

StoreFile cacheStoreFile(const std::string& path) {
  return {"cache", path, base::Sprintf("remove %s to reset it", path)};
}

StoreFile tagsStoreFile(const std::string& path) {
  // Bookmarks are never removed for the user: the damaged file may still
  // give them back.
  return {"tag index", path,
          base::Sprintf("move %s aside to start a new tag index; its bookmarks stay in that file",
                        path)};
}

namespace {

// Carries err under a new text, so callers still recognise it.
class ExplainedError : public ErrorImpl {
 public:
  ExplainedError(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  // Lets base::Is reach the cause, so storeProblem classifies the explained error just as it did
  // the plain one.
  std::vector<Error> Unwrap() const override { return {cause_}; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

Error explainStoreError(const Error& err, const StoreFile& file) {
  switch (storeProblem(err)) {
    case StoreProblem::kBusy:
      return base::Errorf("%s is busy in another process; try again: %w", file.name, err);
    case StoreProblem::kDamaged:
      return base::MakeError<ExplainedError>(base::Sprintf("unreadable: %v (%s)", err, file.reset),
                                             err);
    case StoreProblem::kNotOurs:
      // This text leaves out err's own message, so the cause has to travel beside it.
      return base::MakeError<ExplainedError>(
          base::Sprintf("%s holds another program's database, not quarn's %s; left untouched: "
                        "move it away or use another path",
                        file.path, file.name),
          err);
    case StoreProblem::kNone:
    case StoreProblem::kOther:
      break;
  }
  return err;
}

namespace {

// The checks before a transaction: a path that is not a regular file fails;
// a missing one is reported through missing.
Error checkStorePath(const std::string& path, std::string_view label, bool& missing) {
  struct stat st;
  missing = false;
  // stat follows symbolic links, so a link to a regular file passes.
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return base::Errorf("%s path is not a regular file: %s", label, path);
  } else {
    // Other failures, such as ENOTDIR when a parent is a plain file, leave missing false and are
    // not reported here; the later mkdir or open has to report them.
    missing = errno == ENOENT;
  }
  return {};
}

// Idle read connections kept per file: enough for the workers of a scrape.
constexpr size_t kMaxIdleReaders = 16;

}  // namespace

Error storeTx(const std::string& path, std::string_view label, bool write, base::Duration lock_wait,
              const std::vector<std::string>& buckets, const std::function<Error(kv::Tx&)>& fn) {
  bool missing = false;
  if (Error e = checkStorePath(path, label, missing)) return e;
  if (write) {
    if (Error e = base::MkdirAll(base::filepath::Dir(path), 0700))
      return base::Errorf("prepare %s: %w", label, e);
  } else if (missing) {
    return {};
  }

  RWLock& lock = pathLock(path);
  // Both guards start unlocked: the mode decides which one is taken, and its destructor releases
  // it on every way out.
  std::unique_lock<RWLock> writing(lock, std::defer_lock);
  std::shared_lock<RWLock> reading(lock, std::defer_lock);
  if (write) {
    writing.lock();
  } else {
    reading.lock();
  }
  Error result;
  {
    kv::Options opts;
    opts.read_only = !write;
    opts.lock_wait = lock_wait;
    auto db = kv::DB::Open(path, opts);
    if (!db) {
      result = base::Errorf("open %s: %w", label, db.error());
    } else if (write) {
      result = (*db)->Update([&](kv::Tx& tx) -> Error {
        // The buckets are made in fn's own transaction, so an error from fn undoes them as well.
        for (const auto& b : buckets) {
          auto made = tx.CreateBucketIfNotExists(b);
          if (!made) return made.error();
        }
        return fn(tx);
      });
    } else {
      result = (*db)->View(fn);
    }
    // Update and View can also return an open error, which gets the same prefix as a failure of
    // Open itself.
    if (kv::IsOpenError(result)) result = base::Errorf("open %s: %w", label, result);
  }  // the file is closed here, before the lock is released
  return result;
}

// Needs at least one bucket name, since the trial put goes into the first.
Error probeStoreWrite(const std::string& path, std::string_view label,
                      const std::vector<std::string>& buckets) {
  bool missing = false;
  if (Error e = checkStorePath(path, label, missing)) return e;
  if (missing) {
    const std::string lock = kv::LockPath(path);
    struct stat st;
    // lstat does not follow links, so a symbolic link at the lock path is refused too.
    if (::lstat(lock.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return base::Errorf("%s lock path is not a regular file: %s", label, lock);
    std::string dir = base::filepath::Dir(path);
    // Climbs to the nearest existing folder: for /data/a/b/cache.db with only /data present, it
    // tries /data/a/b and /data/a and stops at /data. An error other than ENOENT also ends the
    // climb, leaving the verdict to access.
    while (::stat(dir.c_str(), &st) != 0 && errno == ENOENT && dir != "/")
      dir = base::filepath::Dir(dir);
    if (::access(dir.c_str(), W_OK) != 0)
      return base::Errorf("%s folder %s takes no new files: %s", label, dir, std::strerror(errno));
    return {};
  }
  // Marks the intended rollback: getting this error back means that every step before it worked.
  static const Error rolled_back = base::NewError("write probe rolled back");
  Error e = storeTx(path, label, true, kStoreLockWait, buckets, [&](kv::Tx& tx) -> Error {
    auto b = tx.CreateBucketIfNotExists(buckets.front());
    if (!b) return b.error();
    if (Error put = b->Put(std::string(1, '\0') + "write probe", "")) return put;
    return rolled_back;
  });
  return base::Is(e, rolled_back) ? Error() : e;
}

}  // namespace quarn::cache

namespace quarn::cache {

Error storeReaders::View(base::Duration lock_wait, const std::function<Error(kv::Tx&)>& fn) {
  bool missing = false;
  if (Error e = checkStorePath(path_, label_, missing)) return e;
  if (missing) return {};

  // Declared before db, so a connection that is dropped on return closes while the lock is still
  // held.
  std::shared_lock<RWLock> reading(pathLock(path_));
  std::unique_ptr<kv::DB> db;
  {
    // mu_ covers the list and not the read, so readers can run side by side, each on its own
    // connection.
    std::lock_guard g(mu_);
    if (!idle_.empty()) {
      db = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!db) {
    kv::Options opts;
    opts.read_only = true;
    opts.lock_wait = lock_wait;
    opts.keep_open = true;
    auto opened = kv::DB::Open(path_, opts);
    if (!opened) {
      // Removed between the check above and the open: nothing stored.
      if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return {};
      return base::Errorf("open %s: %w", label_, opened.error());
    }
    db = std::move(*opened);
  }
  // An idle connection may still carry the wait of an earlier caller.
  db->set_lock_wait(lock_wait);
  Error result = db->View(fn);
  // On this return and the next, db is not put back, so a connection whose file failed is closed
  // rather than reused.
  if (base::Is(result, kv::ErrFileGone)) return {};  // removed meanwhile: nothing stored
  if (kv::IsOpenError(result)) return base::Errorf("open %s: %w", label_, result);
  std::lock_guard g(mu_);
  // An error from fn itself still lets the connection be kept. With 16 already idle, this one
  // closes on return.
  if (idle_.size() < kMaxIdleReaders) idle_.push_back(std::move(db));
  return result;
}

void storeReaders::Close() {
  // Declared before the guard, so mu_ is released before the connections are destroyed. A
  // connection in use by View is not in the list and may join it afterwards.
  std::vector<std::unique_ptr<kv::DB>> closing;
  std::lock_guard g(mu_);
  closing.swap(idle_);
}

}  // namespace quarn::cache
