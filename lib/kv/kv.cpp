#include "lib/kv/kv.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace quarn::lib::kv {

using base::Errorf;
using base::NewError;

const Error ErrTimeout = NewError("timeout");
const Error ErrBucketNotFound = NewError("bucket not found");
const Error ErrFileGone = NewError("database file removed");
const Error ErrNotADatabase = NewError("file is not a database");
const Error ErrDamaged = NewError("database disk image is malformed");
const Error ErrNotOurs = NewError("the file holds another program's database");

namespace {

// Marks a failure to start a transaction, which callers report as an open
// failure. The text is the cause's.
class OpenFailure : public ErrorImpl {
 public:
  explicit OpenFailure(Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<Error> Unwrap() const override { return {cause_}; }

 private:
  Error cause_;
};

constexpr auto kPollInterval = std::chrono::milliseconds(5);

// A damaged file: SQLite's own words, counting as ErrDamaged.
class DamagedFile : public ErrorImpl {
 public:
  explicit DamagedFile(std::string msg) : msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }
  bool Is(const Error& target) const override { return target == ErrDamaged; }

 private:
  std::string msg_;
};

Error SqliteError(sqlite3* db, int rc) {
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return ErrTimeout;
  if ((rc & 0xff) == SQLITE_NOTADB) return ErrNotADatabase;
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (db != nullptr && sqlite3_errcode(db) != rc) msg = sqlite3_errstr(rc);
  if ((rc & 0xff) == SQLITE_CORRUPT) return base::MakeError<DamagedFile>(msg != nullptr ? msg : "");
  return NewError(msg != nullptr ? msg : "sqlite error");
}

// Reads the schema, which checks that the file is a database (and rolls
// back a hot journal), and refuses a database with any table or index that
// is not one of a bucket's: another program's file, which is left as it is.
Error CheckSchema(sqlite3* db) {
  static constexpr char kForeign[] =
      "SELECT count(*) FROM sqlite_master WHERE substr(tbl_name, 1, 2) <> 'b_' OR "
      "substr(tbl_name, 3) GLOB '*[^0-9a-f]*'";
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, kForeign, -1, &s, nullptr);
  if (rc != SQLITE_OK) return SqliteError(db, rc);
  rc = sqlite3_step(s);
  const int64_t foreign = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW) return SqliteError(db, rc);
  return foreign > 0 ? ErrNotOurs : Error();
}

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  return NewError(Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

std::string TableName(std::string_view bucket) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t = "b_";
  for (unsigned char c : bucket) {
    t.push_back(kHex[c >> 4]);
    t.push_back(kHex[c & 15]);
  }
  return t;
}

// A prepared statement that finalises itself.
class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() {
    if (s_ != nullptr) sqlite3_finalize(s_);
  }
  Error Prepare(sqlite3* db, const std::string& sql) {
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s_, nullptr);
    return rc == SQLITE_OK ? Error() : SqliteError(db, rc);
  }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

std::string_view ColumnBlob(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  int n = sqlite3_column_bytes(s, i);
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(n)};
}

Error Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Error() : SqliteError(db, rc);
}

Error CheckKey(std::string_view key) {
  if (key.empty()) return NewError("key required");
  if (key.size() > kMaxKeySize) return NewError("key too large");
  return {};
}

// The turnstile: an open-file-description lock on the first byte of the
// lock file, which a taker of the file lock holds while it waits for that
// lock and lets go once it has it. Whoever holds the turnstile is next, so a
// process that takes the file lock again at once queues behind the waiter
// that was there first instead of overtaking it (flock alone wakes nobody in
// order, and a poll misses a lock that is free for a moment only). It needs
// a lock file open for writing; without one the flock is taken alone.
bool SetTurnstile(int fd, bool take) {
  struct flock fl {};
  fl.l_type = take ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Polls, starting short (a reader passing the turnstile holds it for a few
// system calls) and growing to kPollInterval.
constexpr auto kFirstPoll = std::chrono::microseconds(50);

// Takes an flock on fd, through the turnstile when the file is open for
// writing, polling until the deadline.
Error LockWithWait(int fd, int op, base::Clock::time_point deadline, const base::Context& ctx) {
  const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  bool turnstile = access == O_RDWR || access == O_WRONLY;
  bool in_turnstile = false;
  auto leave = [&] {
    if (in_turnstile) (void)SetTurnstile(fd, false);  // closing the file would too
    in_turnstile = false;
  };
  base::Clock::duration poll = kFirstPoll;
  for (;;) {
    if (turnstile && !in_turnstile) {
      if (SetTurnstile(fd, true)) {
        in_turnstile = true;
      } else if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        turnstile = false;  // no record locks here: the flock alone
      }
    }
    if (in_turnstile || !turnstile) {
      if (::flock(fd, op | LOCK_NB) == 0) {
        leave();
        return {};
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        const int err = errno;
        leave();
        return NewError(Sprintf("flock: %s", std::strerror(err)));
      }
    }
    if (Error e = ctx.Err()) {
      leave();
      return e;
    }
    auto now = base::Clock::now();
    if (now >= deadline) {
      leave();
      return ErrTimeout;
    }
    auto wait = std::min<base::Clock::duration>(poll, deadline - now);
    poll = std::min<base::Clock::duration>(poll * 2, kPollInterval);
    (void)ctx.WaitFor(wait);  // the context is checked on the next round
  }
}

int RemainingMillis(base::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

namespace internal {

// The prepared statements of one connection, by their SQL text. A statement
// is handed out for one step sequence at a time (see Use) and is reset, its
// bindings cleared, when that ends, so a kept statement holds no lock and
// points at no caller's bytes.
class Statements {
 public:
  Statements() = default;
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;
  ~Statements() { Clear(); }

  // Finalises every kept statement (before the connection closes).
  void Clear() {
    for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
    kept_.clear();
  }

  // One use of a statement; resets it, or finalises one that is not kept.
  class Use {
   public:
    Use(sqlite3_stmt* s, bool kept) : s_(s), kept_(kept) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() {
      if (s_ == nullptr) return;
      if (kept_) {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
      } else {
        sqlite3_finalize(s_);
      }
    }
    sqlite3_stmt* get() const { return s_; }
    void BindBlob(int i, std::string_view b) {
      // A zero-length blob must still bind as a blob, never as NULL.
      static const char kEmpty = 0;
      sqlite3_bind_blob64(s_, i, b.empty() ? &kEmpty : b.data(), b.size(), SQLITE_STATIC);
    }

   private:
    sqlite3_stmt* s_;
    bool kept_;
  };

  // The statement of sql, prepared on its first use on this connection.
  Error Prepare(sqlite3* db, const std::string& sql, std::optional<Use>& out) {
    if (auto it = kept_.find(sql); it != kept_.end()) {
      out.emplace(it->second, true);
      return {};
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return SqliteError(db, rc);
    // The statements of a store's few buckets; past that a statement is used once.
    const bool keep = kept_.size() < kMaxKept;
    if (keep) kept_.emplace(sql, stmt);
    out.emplace(stmt, keep);
    return {};
  }

  // Runs a statement that returns at most one row it is run for (transaction
  // control, the schema check).
  Error Run(sqlite3* db, const std::string& sql) {
    std::optional<Use> s;
    if (Error e = Prepare(db, sql, s)) return e;
    int rc = sqlite3_step(s->get());
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? Error() : SqliteError(db, rc);
  }

 private:
  static constexpr size_t kMaxKept = 64;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

}  // namespace internal

using internal::Statements;

bool IsOpenError(const Error& err) {
  return err && dynamic_cast<const OpenFailure*>(err.get());
}

std::string LockPath(const std::string& path) {
  return path + ".lock";
}

// ---- Cursor ----

Cursor::Cursor(sqlite3* db, std::string table, bool values)
    : db_(db), table_(std::move(table)), values_(values) {}

Cursor::Cursor(Cursor&& o) noexcept
    : db_(o.db_),
      table_(std::move(o.table_)),
      values_(o.values_),
      stmt_(std::exchange(o.stmt_, nullptr)),
      seek_key_(std::move(o.seek_key_)) {}

Cursor& Cursor::operator=(Cursor&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = o.db_;
    table_ = std::move(o.table_);
    values_ = o.values_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    seek_key_ = std::move(o.seek_key_);
  }
  return *this;
}

Cursor::~Cursor() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<std::optional<Item>> Cursor::First() {
  return Seek({});
}

Result<std::optional<Item>> Cursor::Seek(std::string_view key) {
  if (stmt_ != nullptr) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  std::string sql = values_ ? "SELECT k, v FROM " : "SELECT k FROM ";
  sql += table_ + " WHERE k >= ? ORDER BY k";
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) return Fail(SqliteError(db_, rc));
  // The statement reads the bound key while it steps; keep our own copy.
  seek_key_.assign(key);
  static const char kEmpty = 0;
  sqlite3_bind_blob64(stmt_, 1, seek_key_.empty() ? &kEmpty : seek_key_.data(), seek_key_.size(),
                      SQLITE_STATIC);
  return Step();
}

Result<std::optional<Item>> Cursor::Next() {
  if (stmt_ == nullptr) return std::optional<Item>();
  return Step();
}

Result<std::optional<Item>> Cursor::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return std::optional<Item>();
  }
  if (rc != SQLITE_ROW) return Fail(SqliteError(db_, rc));
  Item it;
  it.first = std::string(ColumnBlob(stmt_, 0));
  if (values_) it.second = std::string(ColumnBlob(stmt_, 1));
  return std::optional<Item>(std::move(it));
}

// ---- Bucket ----

Result<std::optional<std::string>> Bucket::Get(std::string_view key) const {
  if (key.empty()) return std::optional<std::string>();
  std::optional<Statements::Use> s;
  if (Error e = stmts_->Prepare(db_, "SELECT v FROM " + table_ + " WHERE k = ?", s)) return Fail(e);
  s->BindBlob(1, key);
  int rc = sqlite3_step(s->get());
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return Fail(SqliteError(db_, rc));
  return std::optional<std::string>(std::string(ColumnBlob(s->get(), 0)));
}

Error Bucket::Put(std::string_view key, std::string_view value) {
  if (Error e = CheckKey(key)) return e;
  std::optional<Statements::Use> s;
  if (Error e =
          stmts_->Prepare(db_,
                          "INSERT INTO " + table_ +
                              " (k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                          s))
    return e;
  s->BindBlob(1, key);
  s->BindBlob(2, value);
  int rc = sqlite3_step(s->get());
  return rc == SQLITE_DONE ? Error() : SqliteError(db_, rc);
}

Error Bucket::Delete(std::string_view key) {
  if (key.empty()) return {};
  std::optional<Statements::Use> s;
  if (Error e = stmts_->Prepare(db_, "DELETE FROM " + table_ + " WHERE k = ?", s)) return e;
  s->BindBlob(1, key);
  int rc = sqlite3_step(s->get());
  return rc == SQLITE_DONE ? Error() : SqliteError(db_, rc);
}

Error Bucket::ForEach(const std::function<Error(std::string_view, std::string_view)>& fn) const {
  Stmt s;
  if (Error e = s.Prepare(db_, "SELECT k, v FROM " + table_ + " ORDER BY k")) return e;
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return SqliteError(db_, rc);
    if (Error e = fn(ColumnBlob(s.get(), 0), ColumnBlob(s.get(), 1))) return e;
  }
}

Result<int64_t> Bucket::Count() const {
  Stmt s;
  if (Error e = s.Prepare(db_, "SELECT count(*) FROM " + table_)) return Fail(e);
  int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return Fail(SqliteError(db_, rc));
  return static_cast<int64_t>(sqlite3_column_int64(s.get(), 0));
}

Cursor Bucket::NewCursor(bool values) const {
  return Cursor(db_, table_, values);
}

// ---- Tx ----

Result<std::optional<Bucket>> Tx::GetBucket(std::string_view name) const {
  std::string table = TableName(name);
  std::optional<Statements::Use> s;
  if (Error e =
          stmts_->Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", s))
    return Fail(e);
  sqlite3_bind_text(s->get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s->get());
  if (rc == SQLITE_DONE) return std::optional<Bucket>();
  if (rc != SQLITE_ROW) return Fail(SqliteError(db_, rc));
  return std::optional<Bucket>(Bucket(db_, stmts_, std::move(table)));
}

Result<Bucket> Tx::CreateBucketIfNotExists(std::string_view name) {
  if (name.empty()) return Fail(NewError("bucket name required"));
  std::string table = TableName(name);
  std::string sql =
      "CREATE TABLE IF NOT EXISTS " + table + " (k BLOB PRIMARY KEY NOT NULL, v BLOB NOT NULL)";
  if (Error e = Exec(db_, sql.c_str())) return Fail(e);
  return Bucket(db_, stmts_, std::move(table));
}

Result<Bucket> Tx::CreateBucket(std::string_view name) {
  auto existing = GetBucket(name);
  if (!existing) return Fail(existing.error());
  if (*existing) return Fail(NewError("bucket already exists"));
  return CreateBucketIfNotExists(name);
}

Error Tx::DeleteBucket(std::string_view name) {
  auto existing = GetBucket(name);
  if (!existing) return existing.error();
  if (!*existing) return ErrBucketNotFound;
  std::string sql = "DROP TABLE " + TableName(name);
  return Exec(db_, sql.c_str());
}

// ---- DB ----

DB::DB() : stmts_(std::make_unique<Statements>()) {}

void DB::CloseConnection() {
  stmts_->Clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<std::unique_ptr<DB>> DB::Open(const std::string& path, const Options& opts) {
  std::unique_ptr<DB> d(new DB());
  d->path_ = path;
  d->read_only_ = opts.read_only;
  d->keep_open_ = opts.keep_open;
  d->file_mode_ = opts.file_mode;
  d->lock_wait_ = opts.lock_wait;
  d->ctx_ = opts.ctx;
  d->deadline_ =
      base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(opts.lock_wait);

  if (Error e = d->OpenLockFile()) return Fail(e);
  if (d->lock_fd_ >= 0) {
    if (Error e =
            LockWithWait(d->lock_fd_, opts.read_only ? LOCK_SH : LOCK_EX, d->deadline_, opts.ctx))
      return Fail(e);  // the destructor closes the lock file
  }
  if (Error e = d->OpenConnection()) return Fail(e);
  d->End();
  return d;
}

Error DB::OpenLockFile() {
  // The cross-process lock. A read never creates the lock file: without one
  // no writer of ours holds the file, and SQLite's own locks still keep the
  // read consistent.
  std::string lock = LockPath(path_);
  // A reader opens it for writing where it may, to queue in the turnstile.
  int lfd = read_only_ ? ::open(lock.c_str(), O_RDWR | O_CLOEXEC)
                       : ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, file_mode_);
  if (lfd < 0 && read_only_ && errno != ENOENT) lfd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (lfd < 0 && read_only_ && errno != ENOENT && errno != EACCES)
    return ErrnoError("open", lock, errno);
  if (lfd < 0 && !read_only_) return ErrnoError("open", lock, errno);
  lock_fd_ = lfd;
  return {};
}

Error DB::OpenConnection() {
  int flags = SQLITE_OPEN_NOMUTEX;
  if (read_only_) {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return ErrnoError("stat", path_, errno);
    // Read-write without create, so that a hot journal left by a crashed
    // writer can be rolled back; query_only keeps the connection from writing.
    flags |= ::access(path_.c_str(), W_OK) == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  } else {
    // Create the file ourselves so it gets our permission bits; SQLite gives
    // its journal the same bits. An empty file is an empty database.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, file_mode_);
    if (fd < 0) return ErrnoError("open", path_, errno);
    ::close(fd);
    flags |= SQLITE_OPEN_READWRITE;
  }
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return SqliteError(db_, rc);
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, std::max(RemainingMillis(deadline_), 1));
  if (read_only_) {
    if (Error e = Exec(db_, "PRAGMA query_only = 1")) return e;
  }
  // Before anything is written to it.
  if (Error e = CheckSchema(db_)) return e;
  if (keep_open_) {
    // Under the file lock nobody can have replaced the file since it was
    // opened: this is the file the connection holds.
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return ErrnoError("stat", path_, errno);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  return {};
}

Error DB::LockForTransaction() {
  deadline_ = base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(lock_wait_);
  // A writer may have made the lock file since a read-only open found none.
  if (lock_fd_ < 0) {
    if (Error e = OpenLockFile()) return e;
  }
  if (lock_fd_ >= 0) {
    if (Error e = LockWithWait(lock_fd_, read_only_ ? LOCK_SH : LOCK_EX, deadline_, ctx_)) return e;
  }
  struct stat st;
  const bool found = ::stat(path_.c_str(), &st) == 0;
  const int stat_errno = errno;
  if (db_ != nullptr && found && st.st_dev == dev_ && st.st_ino == ino_) return {};
  // Removed or replaced since the last transaction: the file at the path now.
  CloseConnection();
  Error err;
  if (!found && read_only_ && stat_errno == ENOENT)
    err = ErrFileGone;
  else
    err = OpenConnection();
  if (err) {
    End();
    CloseConnection();
  }
  return err;
}

void DB::End() {
  if (keep_open_ && lock_fd_ >= 0) (void)::flock(lock_fd_, LOCK_UN);  // closing would too
}

DB::~DB() {
  CloseConnection();
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing releases the flock
}

Error DB::Begin(bool write) {
  if (keep_open_) {
    if (Error e = LockForTransaction()) return MakeError<OpenFailure>(e);
  }
  sqlite3_busy_timeout(db_, std::max(RemainingMillis(deadline_), 1));
  if (Error e = stmts_->Run(db_, write ? "BEGIN IMMEDIATE" : "BEGIN")) {
    End();
    return MakeError<OpenFailure>(e);
  }
  // Take the read lock now, so a busy or damaged file fails before fn runs.
  if (Error e = stmts_->Run(db_, "SELECT count(*) FROM sqlite_master")) {
    (void)stmts_->Run(db_, "ROLLBACK");  // the first failure is the one returned
    End();
    return MakeError<OpenFailure>(e);
  }
  return {};
}

Error DB::Update(const std::function<Error(Tx&)>& fn) {
  if (read_only_) return NewError("database is read-only");
  if (Error e = Begin(true)) return e;
  Tx tx(db_, stmts_.get(), true);
  Error err = fn(tx);
  if (err) {
    (void)stmts_->Run(db_, "ROLLBACK");  // the first failure is the one returned
    End();
    return err;
  }
  // A commit that finds the file busy waits as long as a write may.
  sqlite3_busy_timeout(db_, 60000);
  if (Error e = stmts_->Run(db_, "COMMIT")) {
    (void)stmts_->Run(db_, "ROLLBACK");  // the first failure is the one returned
    End();
    return e;
  }
  End();
  return {};
}

Error DB::View(const std::function<Error(Tx&)>& fn) {
  if (Error e = Begin(false)) return e;
  Tx tx(db_, stmts_.get(), false);
  Error err = fn(tx);
  (void)stmts_->Run(db_, "ROLLBACK");  // a read transaction has nothing to undo
  End();
  return err;
}

Error RemoveFiles(const std::string& path, const Options& opts) {
  std::string lock = LockPath(path);
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, opts.file_mode);
  if (fd < 0) return ErrnoError("open", lock, errno);
  auto deadline =
      base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(opts.lock_wait);
  if (Error e = LockWithWait(fd, LOCK_EX, deadline, opts.ctx)) {
    ::close(fd);
    return e;
  }
  Error err;
  // Another program's database is never removed; a damaged file is.
  sqlite3* db = nullptr;
  if (::access(path.c_str(), F_OK) == 0 &&
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
          SQLITE_OK &&
      base::Is(CheckSchema(db), ErrNotOurs))
    err = ErrNotOurs;
  if (db != nullptr) sqlite3_close_v2(db);
  if (err) {
    ::close(fd);
    return err;
  }
  for (const std::string& p : {path, path + "-journal"}) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT && !err) err = ErrnoError("remove", p, errno);
  }
  ::close(fd);
  return err;
}

}  // namespace quarn::lib::kv
