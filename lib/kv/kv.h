// An embedded key-value store in one file, over SQLite.
//
// A file holds named top-level buckets; a bucket holds non-empty byte-string
// keys (at most kMaxKeySize bytes) in byte order, each with a byte-string
// value. Keys and values are BLOBs, so NUL bytes and byte order hold. Each
// bucket is one table whose name is "b_" plus the hex form of the bucket name;
// SQL never sees a name or a key as text.
//
// Processes share a file through a cross-process lock: an flock on the
// sidecar file "<path>.lock" (never on the database file itself), shared for
// read-only opens and exclusive for read-write opens, retried until the lock
// wait runs out and then reported as ErrTimeout. Takers queue fairly: each
// waits in a turnstile (a record lock on the lock file's first byte, held
// only while waiting) before it takes the flock, so a process that takes the
// lock again at once waits behind the one that was waiting before it. SQLite's own locks stay in
// force underneath (rollback journal, never WAL). By default a DB holds its
// lock from Open until it is destroyed; a DB opened with keep_open holds it
// only during Open and during each transaction, so an idle connection stops
// nobody, and each transaction first checks that the path still names the
// file it has open: a file that RemoveFiles removed (or that was replaced)
// since is opened afresh at the path, and a read of a path left without a
// file fails with ErrFileGone.
//
// A DB is one open connection and is used by one thread at a time; a Tx and
// the Buckets and Cursors taken from it are valid until the transaction ends.
// Different DB values may be used from different threads at once. A DB keeps
// the statements of its single-row operations (Get, Put, Delete, bucket
// lookups, transaction control) prepared between transactions, so a short
// transaction parses no SQL after the first use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quarn::lib::kv {

namespace internal {
class Statements;
}  // namespace internal

// The lock wait ran out. Text "timeout".
extern const Error ErrTimeout;
// DeleteBucket of a bucket that does not exist. Text "bucket not found".
extern const Error ErrBucketNotFound;
// A keep_open read found no file at the path. Text "database file removed".
extern const Error ErrFileGone;
// The file at the path is not an SQLite database. Text "file is not a
// database".
extern const Error ErrNotADatabase;
// The file is damaged (SQLite's corruption errors, with SQLite's text).
extern const Error ErrDamaged;
// The file is an SQLite database with tables that are not buckets: another
// program's, refused by Open and by RemoveFiles and left untouched. Text
// "the file holds another program's database".
extern const Error ErrNotOurs;

inline constexpr size_t kMaxKeySize = 32768;

struct Options {
  // Read-only opens never create a file; they take the shared lock.
  bool read_only = false;
  // The longest wait for the cross-process lock.
  base::Duration lock_wait = std::chrono::seconds(1);
  // Permission bits of a database or lock file that Open creates.
  mode_t file_mode = 0600;
  // Ends the lock wait early when cancelled.
  base::Context ctx;
  // The connection stays open between transactions while the file lock is
  // taken per transaction, each waiting at most lock_wait (see above).
  bool keep_open = false;
};

class Tx;
class Bucket;

// A key and its value; the value is empty for key-only cursors.
using Item = std::pair<std::string, std::string>;

// Steps over a bucket's keys in byte order. A key-only cursor never reads
// values (cheap over multi-megabyte values).
class Cursor {
 public:
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // The first item, or none for an empty bucket.
  Result<std::optional<Item>> First();
  // The first item whose key is equal to or greater than `key`.
  Result<std::optional<Item>> Seek(std::string_view key);
  // The item after the last one returned, or none at the end.
  Result<std::optional<Item>> Next();

 private:
  friend class Bucket;
  Cursor(sqlite3* db, std::string table, bool values);
  Result<std::optional<Item>> Step();

  sqlite3* db_ = nullptr;
  std::string table_;
  bool values_ = true;
  sqlite3_stmt* stmt_ = nullptr;
  std::string seek_key_;
};

// A bucket inside a transaction. Writes on a read-only transaction fail.
class Bucket {
 public:
  // The key's value, copied out; none when the key is absent.
  Result<std::optional<std::string>> Get(std::string_view key) const;
  // Stores a value; an empty or over-long key is refused.
  Error Put(std::string_view key, std::string_view value);
  // Removes a key; an absent key is no error.
  Error Delete(std::string_view key);
  // Visits every key and value in byte order of the keys. A non-empty error
  // from fn stops the walk and is returned.
  Error ForEach(const std::function<Error(std::string_view, std::string_view)>& fn) const;
  Result<int64_t> Count() const;
  Cursor NewCursor(bool values = true) const;

 private:
  friend class Tx;
  Bucket(sqlite3* db, internal::Statements* stmts, std::string table)
      : db_(db), stmts_(stmts), table_(std::move(table)) {}
  sqlite3* db_;
  internal::Statements* stmts_;
  std::string table_;
};

class Tx {
 public:
  bool writable() const { return writable_; }
  // The bucket, or none when it does not exist.
  Result<std::optional<Bucket>> GetBucket(std::string_view name) const;
  Result<Bucket> CreateBucketIfNotExists(std::string_view name);
  // Fails when the bucket exists.
  Result<Bucket> CreateBucket(std::string_view name);
  // ErrBucketNotFound when the bucket does not exist.
  Error DeleteBucket(std::string_view name);

 private:
  friend class DB;
  Tx(sqlite3* db, internal::Statements* stmts, bool writable)
      : db_(db), stmts_(stmts), writable_(writable) {}
  sqlite3* db_;
  internal::Statements* stmts_;
  bool writable_;
};

class DB {
 public:
  // Opens the file, waiting at most opts.lock_wait for the file lock. A
  // read-write open creates a missing file with opts.file_mode; a read-only
  // open of a missing file fails. A file that is not a database, or another
  // program's database (ErrNotOurs), fails here and is left untouched.
  static Result<std::unique_ptr<DB>> Open(const std::string& path, const Options& opts);

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  // Closes the connection, then releases the file lock.
  ~DB();

  // Runs fn in one read-write transaction: committed when fn returns no
  // error, rolled back otherwise. Errors of starting the transaction are
  // returned as OpenError values (see IsOpenError).
  Error Update(const std::function<Error(Tx&)>& fn);
  // Runs fn in one read-only transaction that sees one consistent state.
  Error View(const std::function<Error(Tx&)>& fn);

  bool read_only() const { return read_only_; }
  const std::string& path() const { return path_; }
  // The longest wait for the file lock of later transactions (keep_open).
  void set_lock_wait(base::Duration wait) { lock_wait_ = wait; }

 private:
  DB();
  Error Begin(bool write);
  // Finalises the kept statements, then closes the connection.
  void CloseConnection();
  // Ends a transaction: releases the file lock of a keep_open DB.
  void End();
  // The file lock for a keep_open transaction, and the file at the path
  // opened afresh when it is not the one open.
  Error LockForTransaction();
  Error OpenConnection();
  // Opens the lock file; a read-only open may find none.
  Error OpenLockFile();

  std::string path_;
  bool read_only_ = false;
  bool keep_open_ = false;
  mode_t file_mode_ = 0600;
  base::Duration lock_wait_{};
  sqlite3* db_ = nullptr;
  std::unique_ptr<internal::Statements> stmts_;
  int lock_fd_ = -1;
  // The file the connection has open (keep_open).
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  base::Clock::time_point deadline_{};
  base::Context ctx_;
};

// True for an error of DB::Update or DB::View that arose while starting the
// transaction (a lock time-out, a file that is not a database), before fn ran.
bool IsOpenError(const Error& err);

// Removes the database file and its rollback journal while holding the
// exclusive file lock, waiting at most opts.lock_wait for it. The lock file
// itself stays. A missing file is no error; another program's database is
// not removed (ErrNotOurs).
Error RemoveFiles(const std::string& path, const Options& opts);

// The lock file beside a database file.
std::string LockPath(const std::string& path);

}  // namespace quarn::lib::kv
