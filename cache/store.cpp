#include "cache/store.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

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
  std::string key = CleanPath(path);
  std::lock_guard g(mu);
  auto& slot = (*table)[key];
  if (!slot) slot = std::make_unique<RWLock>();
  return *slot;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

namespace {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::NewError(Sprintf("mkdir %s: %s", dir, ErrnoText(ENOTDIR)));
  }
  std::string parent = DirName(CleanPath(dir));
  if (parent != dir && parent != "." && parent != "/") {
    if (Error e = MkdirAll(parent, mode)) return e;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::NewError(Sprintf("mkdir %s: %s", dir, ErrnoText(err)));
  }
  return {};
}

std::string cacheKey(std::string_view s) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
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
    if (Error e = MkdirAll(DirName(path), 0700)) return base::Errorf("prepare %s: %w", label, e);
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
