/*
 * Wraps the Linux calls for files, folders and temporary names, and handles paths as text. A
 * failed call comes back as an Error, mostly a PathError that holds the operation, the path and an
 * ErrnoError with the code. ErrnoError::Is maps codes to the shared errors such as ErrNotExist, so
 * callers can ask for a meaning instead of a number. File owns one descriptor, and the functions
 * that read or write whole files are built on it. AtomicWriteFile joins CreateTemp, File and
 * Rename to replace a file in one step.
 */
#include "lib/base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "lib/base/format.h"
#include "lib/base/process.h"

namespace quarn::lib::base {

// ErrnoError::Is ties the first three to errno codes. ErrNotRegular and ErrTooLarge belong to no
// code; ReadRegularFile puts them into its errors itself.
const Error ErrNotExist = NewError("file does not exist");
const Error ErrExist = NewError("file already exists");
const Error ErrPermission = NewError("permission denied");
const Error ErrNotRegular = NewError("not a regular file");
const Error ErrTooLarge = NewError("file too large");

std::string ErrnoText(int code) {
  // This glibc call gives untranslated text, so messages do not change with the locale, and null
  // for an unknown code.
  const char* d = strerrordesc_np(code);
  if (!d) return "errno " + std::to_string(code);
  std::string s(d);
  // Lowers the first letter so that the text reads well after a prefix: "No such file or
  // directory" starts with "no". Two capitals in a row are taken as an abbreviation and kept.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] + 32);
  return s;
}

std::string ErrnoError::Message() const {
  return ErrnoText(code_);
}

bool ErrnoError::Is(const Error& target) const {
  if (target == ErrNotExist) return code_ == ENOENT;
  // A folder that is not empty counts as existing as well, so a rename onto one matches ErrExist.
  if (target == ErrExist) return code_ == EEXIST || code_ == ENOTEMPTY;
  if (target == ErrPermission) return code_ == EACCES || code_ == EPERM;
  return false;
}

Error Errno(int code) {
  return MakeError<ErrnoError>(code);
}

Error NewPathError(std::string op, std::string path, int code) {
  return MakeError<PathError>(std::move(op), std::move(path), Errno(code));
}

Error NewPathError(std::string op, std::string path, Error cause) {
  return MakeError<PathError>(std::move(op), std::move(path), std::move(cause));
}

// Returns 0 when err holds no ErrnoError, a value that no failed call uses as its code.
int ErrnoOf(const Error& err) {
  const ErrnoError* e = As<ErrnoError>(err);
  return e ? e->Code() : 0;
}

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Unset and empty variables count the same. With XDG_CONFIG_HOME empty and HOME=/home/u the result
// is /home/u/.config; a relative value in the variable itself is an error, not a reason to fall
// back.
template <class Get>
Result<std::string> XdgDir(const Get& env, const char* var, const char* fallback) {
  std::string dir = env(var);
  if (dir.empty()) {
    dir = env("HOME");
    if (dir.empty())
      return Fail(NewError(std::string("neither $") + var + " nor $HOME are defined"));
    return dir + "/" + fallback;
  }
  if (!filepath::IsAbs(dir)) return Fail(NewError(std::string("path in $") + var + " is relative"));
  return dir;
}

Result<std::string> HomeDir(const std::string& home) {
  if (home.empty()) return Fail(NewError("$HOME is not defined"));
  return home;
}

}  // namespace

Result<std::string> UserHomeDir(const Environment& env) {
  return HomeDir(env.Get("HOME"));
}

Result<std::string> UserConfigDir(const Environment& env) {
  return XdgDir([&env](const char* name) { return env.Get(name); }, "XDG_CONFIG_HOME", ".config");
}
Result<std::string> UserCacheDir(const Environment& env) {
  return XdgDir([&env](const char* name) { return env.Get(name); }, "XDG_CACHE_HOME", ".cache");
}

std::string TempDir(const Environment& env) {
  std::string d = env.Get("TMPDIR");
  return d.empty() ? "/tmp" : d;
}

std::string TempDir() {
  std::string d = Env("TMPDIR");
  return d.empty() ? "/tmp" : d;
}

Result<std::string> Executable() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return Fail(NewPathError("readlink", "/proc/self/exe", errno));
  // readlink cuts a long target without saying so and adds no terminator, so a full buffer has to
  // be treated as too long.
  if (static_cast<size_t>(n) >= sizeof buf)
    return Fail(NewPathError("readlink", "/proc/self/exe", ENAMETOOLONG));
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::string> Getwd() {
  std::string buf(4096, '\0');
  if (!getcwd(buf.data(), buf.size())) return Fail(NewPathError("getwd", ".", errno));
  // getcwd leaves a C string in the larger buffer; without this cut the result would carry the
  // zero bytes behind it.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// ---- paths ----

namespace filepath {

// Works on the text alone and never asks the file system, so "a/link/.." becomes "a" even if link
// points elsewhere.
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r is the read position. dotdot is the length of out that a later ".." must not cut into: the
  // root slash, or the leading ".." elements kept so far.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drops the last element and the slash before it, so "a/b" shrinks to "a", while "/a" stops
      // at the root slash.
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        // With nothing left to drop, a relative path keeps its "..": "../../a" stays as it is. In
        // a rooted path it vanishes, so "/.." gives "/".
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {
template <class R>
std::string JoinElems(const R& elems) {
  std::string joined;
  bool any = false;
  for (const auto& e : elems) {
    // Skipping empty elements keeps an empty first one from turning a relative path into a rooted
    // one: "" and "a" give "a". If all are empty the result is empty, not ".".
    if (std::string_view(e).empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  return any ? Clean(joined) : std::string();
}
}  // namespace

std::string Join(std::initializer_list<std::string_view> elems) {
  return JoinElems(elems);
}
std::string Join(const std::vector<std::string>& elems) {
  return JoinElems(elems);
}

// The slash is kept for Clean, so that "/a" gives "/" and not "."; "a/b/" gives "a/b", and a path
// without a slash gives ".".
std::string Dir(std::string_view path) {
  size_t i = path.rfind('/');
  return Clean(i == std::string_view::npos ? std::string_view() : path.substr(0, i + 1));
}

std::string Base(std::string_view path) {
  // Empty input and input made only of slashes both end up empty after trimming, so the first must
  // be told apart beforehand.
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t i = path.rfind('/');
  if (i != std::string_view::npos) path = path.substr(i + 1);
  return std::string(path);
}

// Searches backwards and stops at a slash, so a dot in a folder name does not count. "a.tar.gz"
// gives ".gz", and ".profile" is returned whole.
std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i)
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  return "";
}

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  auto wd = Getwd();
  if (!wd) return Fail(wd.error());
  return Join({*wd, path});
}

Result<std::string> EvalSymlinks(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free. Every part of the path must exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Fail(NewPathError("lstat", path, errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace filepath

// ---- files ----

File& File::operator=(File&& o) noexcept {
  // Without this test, assigning a File to itself would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    // Only one object may own the descriptor, or both destructors would close it.
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// write may take fewer bytes than offered, so the loop goes on with the rest. After an error, the
// part already taken stays in the file.
Error File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewPathError("write", name_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// Reads from the current offset, not from the start of the file, until read returns 0.
Result<std::string> File::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(NewPathError("read", name_, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Error File::Sync() {
  if (::fsync(fd_) != 0) return NewPathError("sync", name_, errno);
  return Error();
}

Error File::Close() {
  if (fd_ < 0) return NewPathError("close", name_, EBADF);
  int fd = fd_;
  // Cleared before the call, so that the destructor cannot close the same number again after
  // another open has reused it. A second Close reports EBADF.
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR, so that counts as success and
  // must not be retried.
  if (::close(fd) != 0 && errno != EINTR) return NewPathError("close", name_, errno);
  return Error();
}

// Hands the descriptor to the caller, who must now close it; the destructor then does nothing.
int File::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<File> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is always added, so programs started by exec do not inherit the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(NewPathError("open", path, errno));
  return File(fd, path);
}

Result<std::string> ReadFile(const std::string& path) {
  auto f = OpenFile(path, O_RDONLY);
  if (!f) return Fail(f.error());
  return f->ReadAll();
}

namespace {

// "16 MiB" for whole mebibytes, else the byte count.
std::string SizeText(int64_t n) {
  constexpr int64_t kMiB = 1 << 20;
  if (n >= kMiB && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
  return std::to_string(n) + " bytes";
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  auto f = OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!f) return Fail(f.error());
  struct stat st;
  // The type is taken from the open descriptor, so it describes the very file that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(f->fd(), &st) != 0) return Fail(NewPathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(NewPathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(NewPathError("open", path, ErrNotRegular));
  std::string out;
  // The size is only a hint for the allocation: files under /proc report 0 and others can grow, so
  // the loop below counts for itself.
  if (st.st_size > 0 && st.st_size <= max_bytes) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the cap tells a file of exactly max_bytes from a longer one.
    int64_t room = max_bytes + 1 - static_cast<int64_t>(out.size());
    // For a cap of zero or more, room is at least 1 here, because out never holds more than
    // max_bytes at this point. A request for 0 bytes would look like the end of the file.
    ssize_t n = ::read(f->fd(), buf, static_cast<size_t>(std::min<int64_t>(room, sizeof buf)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(NewPathError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(out.size()) > max_bytes) {
      return Fail(
          NewPathError("read", path, Errorf("%w (over %s)", ErrTooLarge, SizeText(max_bytes))));
    }
  }
}

// Empties the file before writing, so a failure can leave it short. The mode, reduced by the
// umask, matters only if the file is created. Errors from Close are passed on because some file
// systems report a failed write only there.
Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  auto f = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f) return f.error();
  if (Error e = f->Write(data)) return e;
  return f->Close();
}

// Until the rename succeeds, path keeps its old content, and a failure before that removes the
// temporary file. If path is a symbolic link, the link itself is replaced.
Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = filepath::Dir(path);
  // It must lie in the target's own folder, since rename does not work across file systems.
  auto tmp = CreateTemp(dir, "." + filepath::Base(path) + ".tmp-*");
  if (!tmp) return tmp.error();
  std::string tmp_name = tmp->Name();
  Error err;
  // CreateTemp makes the file with mode 0600; fchmod sets the wanted mode exactly, as the umask
  // does not apply to it.
  if (::fchmod(tmp->fd(), mode) != 0) err = NewPathError("chmod", tmp_name, errno);
  if (!err) err = tmp->Write(data);
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // empty or partial file.
  if (!err) err = tmp->Sync();
  if (!err) err = tmp->Close();
  if (!err) err = Rename(tmp_name, path);
  if (err) {
    ::unlink(tmp_name.c_str());
    return err;
  }
  // Make the rename itself durable; failing here loses nothing already written.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Error();
}

Error Mkdir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return NewPathError("mkdir", path, errno);
  return Error();
}

Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return NewPathError("mkdir", path, ENOTDIR);
  }
  // Collect the missing folders from the deepest up, then create them in order.
  std::vector<std::string> missing{path};
  std::string cur = path;
  for (;;) {
    while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    size_t i = cur.rfind('/');
    // Above the first element lies only the current folder or the root, so the search ends here.
    // For "a/b/c" with only "a" present, the list is "a/b/c", "a/b".
    if (i == std::string::npos || i == 0) break;
    cur.resize(i);
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return NewPathError("mkdir", cur, ENOTDIR);
      break;
    }
    missing.push_back(cur);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      // Saved because lstat may overwrite errno. Another process may have made the folder since
      // the check above, which is as good as making it here.
      int e = errno;
      if (::lstat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return NewPathError("mkdir", *it, e);
    }
  }
  return Error();
}

// Tries both calls instead of asking for the type first. For a folder unlink fails and rmdir
// decides, so one that is not empty reports ENOTEMPTY.
Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  int e = errno;
  if (::rmdir(path.c_str()) == 0) return Error();
  // rmdir of a file says ENOTDIR: then unlink's error is the real one.
  if (errno != ENOTDIR) e = errno;
  return NewPathError("remove", path, e);
}

// A path that does not exist counts as removed, and an empty one does nothing. Symbolic links are
// removed themselves, not what they point to.
Error RemoveAll(const std::string& path) {
  if (path.empty()) return Error();
  if (path == "." || path.ends_with("/.")) return NewPathError("RemoveAll", path, EINVAL);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec.value() != ENOENT) return NewPathError("unlinkat", path, ec.value());
  return Error();
}

Error Rename(const std::string& from, const std::string& to) {
  // A rename has two paths, so the message is built by hand instead of with a PathError; the code
  // is wrapped so that it can still be looked up.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return WrapError("rename " + from + " " + to + ": " + ErrnoText(errno), {Errno(errno)});
  return Error();
}

Error Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return NewPathError("chmod", path, errno);
  return Error();
}

bool FileInfo::IsDir() const {
  return S_ISDIR(mode);
}
bool FileInfo::IsRegular() const {
  return S_ISREG(mode);
}
bool FileInfo::IsSymlink() const {
  return S_ISLNK(mode);
}

namespace {
FileInfo InfoOf(const std::string& path, const struct stat& st) {
  FileInfo fi;
  fi.name = filepath::Base(path);
  fi.size = st.st_size;
  fi.mode = st.st_mode;
  // Joins seconds and nanoseconds first and then converts to whatever resolution the system clock
  // has.
  fi.mod_time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}
}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(NewPathError("stat", path, errno));
  return InfoOf(path, st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(NewPathError("lstat", path, errno));
  return InfoOf(path, st);
}

// lstat does not follow links, so a link with a missing target exists. A failure for another
// reason, such as a folder that may not be searched, also gives false.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return Fail(NewPathError("open", path, errno));
  std::vector<DirEntry> out;
  int dfd = ::dirfd(d);
  // readdir returns null both at the end and on failure and sets errno only on failure. It is
  // therefore zeroed before the loop and again after each entry, where fstatat may have set it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.name = name;
    unsigned char type = e->d_type;
    // Some file systems do not fill in the type, so it is looked up without following links. If
    // that fails too, the entry is still listed, with all three flags false.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISLNK(st.st_mode) ? DT_LNK
               : S_ISREG(st.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
      }
    }
    de.is_dir = type == DT_DIR;
    de.is_symlink = type == DT_LNK;
    de.is_regular = type == DT_REG;
    out.push_back(std::move(de));
    errno = 0;
  }
  // Taken before closedir, which may change errno.
  int e = errno;
  ::closedir(d);
  if (e != 0) return Fail(NewPathError("readdirent", path, e));
  // readdir gives no fixed order; sorting by the bytes of the name makes the result repeatable.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

namespace {

// The number need not be unique, because callers retry when the name is taken. The per-thread
// generator is used only if getrandom does not fill the value.
std::string RandomPart() {
  uint32_t v;
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    static thread_local std::mt19937 gen{std::random_device{}()};
    v = gen();
  }
  return std::to_string(v);
}

struct TempName {
  std::string prefix, suffix;
};

// A slash would move the result out of the chosen folder, so it is refused. The last * marks the
// place of the random part: "a*b*c" splits into "a*b" and "c". Without a * it goes at the end.
Result<TempName> SplitPattern(const char* op, std::string_view pattern) {
  if (pattern.find('/') != std::string_view::npos)
    return Fail(
        NewPathError(op, std::string(pattern), NewError("pattern contains path separator")));
  size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return TempName{std::string(pattern), ""};
  return TempName{std::string(pattern.substr(0, star)), std::string(pattern.substr(star + 1))};
}

// An empty dir stands for the folder from TempDir().
std::string TempPath(const std::string& dir, const TempName& n) {
  std::string d = dir.empty() ? TempDir() : dir;
  if (!d.empty() && d.back() != '/') d += '/';
  return d + n.prefix + RandomPart() + n.suffix;
}

}  // namespace

Result<File> CreateTemp(const std::string& dir, std::string_view pattern) {
  auto n = SplitPattern("createtemp", pattern);
  if (!n) return Fail(n.error());
  for (int attempt = 0;; ++attempt) {
    std::string name = TempPath(dir, *n);
    // O_EXCL makes the call fail if the name exists, even as a symbolic link, so the file returned
    // is a new one. Mode 0600 leaves access to the owner alone.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return File(fd, name);
    // Only a taken name is worth another random number; any other error would come back each time
    // and ends the loop at once.
    if (errno == EEXIST && attempt < 10000) continue;
    return Fail(NewPathError("open", name, errno));
  }
}

Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern) {
  auto n = SplitPattern("mkdirtemp", pattern);
  if (!n) return Fail(n.error());
  for (int attempt = 0;; ++attempt) {
    std::string name = TempPath(dir, *n);
    // mkdir fails by itself on an existing name, so it needs no counterpart to O_EXCL.
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno == EEXIST && attempt < 10000) continue;
    return Fail(NewPathError("mkdirtemp", name, errno));
  }
}

}  // namespace quarn::lib::base
