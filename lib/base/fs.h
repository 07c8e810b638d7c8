// Files, folders and Unix paths.
//
// Failures are PathError values whose text reads ("open /x/y: no
// such file or directory"): the operation, the path and the lower-case
// system error text. They wrap an ErrnoError, which counts as ErrNotExist,
// ErrExist or ErrPermission where the system error means that, so
// Is(err, ErrNotExist) works through any wrapping. Paths are plain strings
// with "/" separators. All functions are safe to call from any thread
// (the folder lookups read the environment, which must not change meanwhile).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace quarn::lib::base {

class Environment;  // lib/base/process.h

extern const Error ErrNotExist;    // "file does not exist"
extern const Error ErrExist;       // "file already exists"
extern const Error ErrPermission;  // "permission denied"

// A system error number with its text ("no such file or directory").
class ErrnoError final : public ErrorImpl {
 public:
  explicit ErrnoError(int code) : code_(code) {}
  std::string Message() const override;
  bool Is(const Error& target) const override;
  int Code() const { return code_; }

 private:
  int code_;
};
Error Errno(int code);
// The lower-case text of a system error number.
std::string ErrnoText(int code);

// A failed operation on a path: "op path: cause".
class PathError final : public ErrorImpl {
 public:
  PathError(std::string op, std::string path, Error err)
      : op_(std::move(op)), path_(std::move(path)), err_(std::move(err)) {}
  std::string Message() const override { return op_ + " " + path_ + ": " + err_.Message(); }
  std::vector<Error> Unwrap() const override { return {err_}; }
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  const Error& Err() const { return err_; }

 private:
  std::string op_, path_;
  Error err_;
};
Error NewPathError(std::string op, std::string path, int code);
Error NewPathError(std::string op, std::string path, Error cause);

// The system error number behind err, or 0.
int ErrnoOf(const Error& err);

// ---- per-user folders (home, XDG config and cache) ----

// The folders are read from the Environment handed in, never from the
// process's variables.
// $HOME; "$HOME is not defined" when it is empty or unset.
Result<std::string> UserHomeDir(const Environment& env);
// $XDG_CONFIG_HOME (must be absolute), else $HOME/.config.
Result<std::string> UserConfigDir(const Environment& env);
// $XDG_CACHE_HOME (must be absolute), else $HOME/.cache.
Result<std::string> UserCacheDir(const Environment& env);
// $TMPDIR of env, else "/tmp"; the program hands in its start-up record or
// a child's environment. TempDir() reads the process (tests, tools).
std::string TempDir(const Environment& env);
std::string TempDir();
// The running executable's path (/proc/self/exe resolved).
Result<std::string> Executable();
Result<std::string> Getwd();

// ---- paths (Unix, lexical) ----
namespace filepath {
std::string Clean(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
std::string Join(const std::vector<std::string>& elems);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
// The extension with its dot ("" when none).
std::string Ext(std::string_view path);
inline bool IsAbs(std::string_view path) {
  return !path.empty() && path[0] == '/';
}
// The absolute, cleaned form of path, relative to the working directory.
Result<std::string> Abs(std::string_view path);
// The absolute path with every symbolic link resolved (realpath(3));
// "lstat PATH: ..." when a part of it does not exist.
Result<std::string> EvalSymlinks(const std::string& path);
}  // namespace filepath

// ---- files ----

// An open file descriptor that is closed when the object goes away.
class File {
 public:
  File() = default;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Writes all of data; "write NAME: ..." on failure.
  Error Write(std::string_view data);
  Result<std::string> ReadAll();
  Error Sync();
  Error Close();
  // Gives up ownership of the descriptor.
  int Release();

 private:
  int fd_ = -1;
  std::string name_;
};

// open(2) with O_CLOEXEC added; "open PATH: ...".
Result<File> OpenFile(const std::string& path, int flags, mode_t mode = 0);

Result<std::string> ReadFile(const std::string& path);

extern const Error ErrNotRegular;  // "not a regular file"
extern const Error ErrTooLarge;    // "file too large"
// Reads a whole file that must be a regular file of at most max_bytes
// bytes: the bounded reader for every file named by a user or a setting.
// The open never blocks (a FIFO is refused, not waited on). A folder fails
// with "read PATH: is a directory" (as reading it would), any other
// non-regular file (a device, a FIFO, a socket) with "open PATH: not a
// regular file", and a file that holds more than max_bytes (counted while
// reading, so files that report no size, as in /proc, count too) with
// "read PATH: file too large (over N MiB)". The last two wrap ErrNotRegular
// and ErrTooLarge.
Result<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes);
// Creates or truncates the file; mode applies (under the umask) when it is created.
Error WriteFile(const std::string& path, std::string_view data, mode_t mode);
// Replaces path with data as a whole: a temporary file with exactly `mode`
// in the same folder, written, synced and renamed over path. The old file
// stays whole when anything fails, and no temporary file is left behind.
Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t mode);

Error Mkdir(const std::string& path, mode_t mode);
// Creates path and its missing parents; an existing folder is fine.
Error MkdirAll(const std::string& path, mode_t mode);
// Removes a file or an empty folder.
Error Remove(const std::string& path);
// Removes path and everything below it; a missing path is fine.
Error RemoveAll(const std::string& path);
// "rename OLD NEW: ..." on failure.
Error Rename(const std::string& from, const std::string& to);
Error Chmod(const std::string& path, mode_t mode);

struct FileInfo {
  std::string name;  // base name
  int64_t size = 0;
  mode_t mode = 0;  // st_mode
  std::chrono::system_clock::time_point mod_time;
  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
  mode_t Perm() const { return mode & 07777; }
};
Result<FileInfo> Stat(const std::string& path);
Result<FileInfo> Lstat(const std::string& path);
// True when path names anything (a dangling symbolic link counts).
bool Exists(const std::string& path);

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_regular = false;
};
// The entries of a folder sorted by name, without "." and "..".
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

// A new file (mode 0600) in dir (TempDir() when empty)
// named by pattern with its last "*" replaced by a random number, or the
// number appended when there is no "*".
Result<File> CreateTemp(const std::string& dir, std::string_view pattern);
// The same naming for a new folder with mode 0700.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern);

}  // namespace quarn::lib::base
