#include "cache/store.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "lib/base/crypto.h"
#include "lib/base/fs.h"

namespace quarn::cache {

namespace kv = lib::kv;

struct RWLock::Impl {
  pthread_rwlock_t lock;
};

RWLock::RWLock() : impl_(new Impl) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&impl_->lock, &attr);
  pthread_rwlockattr_destroy(&attr);
}
RWLock::~RWLock() {
  pthread_rwlock_destroy(&impl_->lock);
  delete impl_;
}
void RWLock::lock() {
  pthread_rwlock_wrlock(&impl_->lock);
}
void RWLock::unlock() {
  pthread_rwlock_unlock(&impl_->lock);
}
void RWLock::lock_shared() {
  pthread_rwlock_rdlock(&impl_->lock);
}
void RWLock::unlock_shared() {
  pthread_rwlock_unlock(&impl_->lock);
}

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

Error storeTx(const std::string& path, std::string_view label, bool write, base::Duration lock_wait,
              const std::vector<std::string>& buckets, const std::function<Error(kv::Tx&)>& fn) {
  struct stat st;
  bool missing = false;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return base::Errorf("%s path is not a regular file: %s", label, path);
  } else {
    missing = errno == ENOENT;
  }
  if (write) {
    if (Error e = base::MkdirAll(base::filepath::Dir(path), 0700))
      return base::Errorf("prepare %s: %w", label, e);
  } else if (missing) {
    return {};
  }

  RWLock& lock = pathLock(path);
  if (write) {
    lock.lock();
  } else {
    lock.lock_shared();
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
        for (const auto& b : buckets) {
          auto made = tx.CreateBucketIfNotExists(b);
          if (!made) return made.error();
        }
        return fn(tx);
      });
    } else {
      result = (*db)->View(fn);
    }
    if (kv::IsOpenError(result)) result = base::Errorf("open %s: %w", label, result);
  }  // the file is closed here, before the lock is released
  if (write) {
    lock.unlock();
  } else {
    lock.unlock_shared();
  }
  return result;
}

}  // namespace quarn::cache
