// The libcurl transport.
//
// A transport has kEngines engines; each owns a curl multi handle, its
// connection pool and every easy handle added to it. A calling thread always
// uses the same engine, so its sequential requests reuse that engine's
// connections, while calling threads spread over the engines instead of
// queueing behind one another. An engine has no thread of its own: a caller
// that waits for its transfer (for the header, or for body bytes) drives the
// engine itself, round by round, while nobody else does; a caller that
// finds another thread driving waits on its transfer's condition until the
// driver reports progress on it or, leaving, hands the engine over. So a
// request whose thread is the only one waiting on its engine costs no
// hand-off between threads. Commands (add, abort, resume) go through a
// queue: the driver, woken from its poll by curl_multi_wakeup, carries them
// out in its next round, and with no driver whoever posts one carries it
// out at once.
//
// A transfer's response state lives in a Transfer shared by the driver and
// the caller, guarded by the transfer's own mutex. Body bytes are buffered
// up to a high-water mark; past it the write callback pauses the transfer
// until the reader has taken most of the buffer. A waiting follower is woken
// once per engine round, after curl has read what the sockets hold, not for
// every piece. Cancellation comes from the request's Context through
// AfterFunc: it marks the transfer failed (waking any waiting caller at
// once) and queues its removal from the multi handle. Nothing is read from a
// socket while no caller waits on that engine: the kernel holds what
// arrives meanwhile.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lib/base/strings.h"
#include "lib/http/coding.h"
#include "lib/http/curl_library.h"
#include "lib/http/http.h"
#include "lib/url/wire.h"

namespace quarn::lib::http {

using base::MakeError;

namespace {

constexpr size_t kHighWater = 1 << 20;
constexpr size_t kLowWater = 256 << 10;
// Body bytes are kept in chunks of at least this size (below the allocator's
// mapping threshold, so chunks come from the heap, not from fresh mappings
// that fault in page by page); a read-out chunk is
// kept for reuse, so a long body does not allocate (and fault in) fresh
// memory for every piece.
constexpr size_t kChunk = 64 << 10;
// What curl hands the write callback at most at once. curl allocates this
// buffer for every transfer and frees it at the transfer's end; it stays
// under 64 KiB because the allocator sweeps its fast bins on every free of
// 64 KiB or more.
constexpr long kReceiveBuffer = 60 << 10;
// Engines per transport. An engine costs nothing until a thread first uses
// it, so there are enough for every worker of a crawl or a fan-out to have
// its own and never wait on another's transfers.
constexpr size_t kEngines = 16;
// Easy handles an engine keeps for its next transfers.
constexpr size_t kIdleEasyHandles = 4;

// The loaded library; only called once LoadCurl has succeeded (a transfer
// or a multi handle exists only then).
const CurlLibrary& Curl() {
  return **LoadCurl();
}

bool AsciiIEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string StatusText(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

constexpr const char* kHeaderLineTooLarge = "http: response header line too large (over 100 KiB)";

// A failure reported by curl.
class CurlError : public ErrorImpl {
 public:
  CurlError(CURLcode code, std::string msg) : code_(code), msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }
  bool Is(const Error& target) const override {
    return code_ == CURLE_OPERATION_TIMEDOUT && target == base::DeadlineExceeded;
  }

 private:
  CURLcode code_;
  std::string msg_;
};

const Error kClosedBody = base::NewError("http: read on closed response body");

// Emptied body chunks of one engine, kept for its next transfers: a fresh
// chunk per piece of every body was a malloc, a free on the reader's thread
// and, at many transfers at once, memory faulted in again and again.
class ChunkPool {
 public:
  // An empty chunk with room for kChunk bytes, or an empty string when none
  // is kept.
  std::string Take() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return {};
    std::string c = std::move(free_.back());
    free_.pop_back();
    return c;
  }
  void Give(std::string&& c) {
    if (c.capacity() < kChunk || c.capacity() > 2 * kChunk) return;
    c.clear();
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxKept) free_.push_back(std::move(c));
  }

 private:
  static constexpr size_t kMaxKept = 32;  // 2 MiB per engine at most
  std::mutex mu_;
  std::vector<std::string> free_;
};

class Engine;

// Transfers in flight per connection-pool key, over all engines of a
// transport: the per-host idle limit holds for the transport as a whole.
class HostCounts {
 public:
  // Counts a transfer in; true when the host had `limit` or more already.
  bool Enter(const std::string& key, int limit) {
    std::lock_guard lock(mu_);
    return counts_[key]++ >= limit;
  }
  void Leave(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = counts_.find(key);
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, int> counts_;
};

struct Transfer : std::enable_shared_from_this<Transfer> {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<ChunkPool> chunk_pool;  // the engine's
  // Engine side (or the caller before the handle is queued).
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string req_body;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool decoding = false;  // we asked for the codings we decode

  std::mutex mu;
  std::condition_variable cv;
  int status = 0;
  std::string proto = "HTTP/1.1";
  std::string reason;
  Header header;
  bool headers_done = false;
  // Body bytes not yet taken by the reader, in arrival order; buffered
  // counts them. The reader takes whole chunks and copies out of them
  // without the lock, so the engine thread never waits on a reader's copy.
  std::deque<std::string> chunks;
  size_t buffered = 0;
  // While the reader waits with nothing buffered, its own buffer: the engine
  // copies the bytes that come next straight into it (no chunk, no second
  // copy) until it is full; direct_got counts them.
  char* direct = nullptr;
  size_t direct_room = 0;
  size_t direct_got = 0;
  bool paused = false;
  bool wake_queued = false;  // the driver wakes the reader at the end of its round
  // Set (under the engine's lock) when a leaving driver hands the engine to
  // this transfer's waiting caller.
  std::atomic<bool> handed{false};
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string curl_msg;
  Error err;  // the context's error once it ended the transfer
  bool closed = false;
  std::function<bool()> stop_watch;  // unregisters the context callback

  // The connection pool key: scheme, host and port, and the proxy.
  std::string pool_key;

  ~Transfer();

  // Set (under mu) with err or closed, so the reader's lock-free path
  // notices the end at once.
  std::atomic<bool> ended{false};

  void DropBuffered() {
    for (auto& c : chunks) chunk_pool->Give(std::move(c));
    chunks.clear();
    buffered = 0;
  }
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  enum class Op { Add, Abort, Resume };
  struct Cmd {
    Op op;
    std::shared_ptr<Transfer> t;
  };

  Engine(const TransportOptions& opts, long max_connects, std::shared_ptr<HostCounts> hosts)
      : opts_(opts), max_connects_(max_connects), hosts_(std::move(hosts)) {}
  ~Engine() {
    for (CURL* e : idle_easy_) Curl().easy_cleanup(e);
    if (multi_) Curl().multi_cleanup(multi_);
  }

  const std::shared_ptr<ChunkPool>& chunk_pool() const { return chunk_pool_; }

  // Makes the multi handle once; only called once LoadCurl has succeeded.
  void Open() {
    std::call_once(open_, [this] {
      multi_ = Curl().multi_init();
      Curl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_connects_);
      Curl().multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    });
  }

  // An easy handle for a new transfer: one a finished transfer left, with
  // every option back at its default, or a new one. Reusing them spares a
  // request the handle's set-up and its receive buffer.
  CURL* TakeEasy() {
    {
      std::lock_guard lock(easy_mu_);
      if (!idle_easy_.empty()) {
        CURL* e = idle_easy_.back();
        idle_easy_.pop_back();
        return e;
      }
    }
    return Curl().easy_init();
  }
  // Takes back the handle of a transfer that has left the multi handle.
  void GiveEasy(CURL* e) {
    Curl().easy_reset(e);
    {
      std::lock_guard lock(easy_mu_);
      if (idle_easy_.size() < kIdleEasyHandles) {
        idle_easy_.push_back(e);
        return;
      }
    }
    Curl().easy_cleanup(e);
  }

  // Queues a command. A driver sees it in its next round (woken from its
  // poll); with no driver, the calling thread carries it out at once, so no
  // command waits for a driver that may never come.
  void Post(Op op, std::shared_ptr<Transfer> t) {
    auto self = shared_from_this();  // the command may hold the last transfer
    {
      std::lock_guard lock(mu_);
      cmds_.push_back({op, std::move(t)});
      if (driving_) {
        Curl().multi_wakeup(multi_);
        return;
      }
      driving_ = true;
    }
    Leave();
  }

  // Waits, holding t's lock, until done() (read under that lock) holds.
  // While nobody drives the engine the caller does, round by round, so a
  // transfer with a single waiting thread needs no other thread at all;
  // while another thread drives, the caller waits on t's condition until
  // the driver reports progress on t or hands the engine over.
  template <class Done>
  void Await(const std::shared_ptr<Transfer>& t, std::unique_lock<std::mutex>& lock, Done done) {
    auto self = shared_from_this();
    while (!done()) {
      bool drive = false;
      {
        std::lock_guard g(mu_);
        if (!driving_) {
          driving_ = true;
          drive = true;
        } else {
          waiters_.push_back(t);
        }
      }
      if (drive) {
        lock.unlock();
        Drive(*t, done);
        lock.lock();
        continue;
      }
      t->cv.wait(lock, [&] { return done() || t->handed.load(std::memory_order_acquire); });
      if (t->handed.exchange(false, std::memory_order_acq_rel)) {
        // The engine was handed to t: drive it, or pass it on when t no
        // longer needs it.
        if (done()) {
          lock.unlock();
          Leave();
          lock.lock();
          return;
        }
        lock.unlock();
        Drive(*t, done);
        lock.lock();
        continue;
      }
      // Done without the engine: t leaves the waiters, unless a leaving
      // driver took it out just now and so hands the engine to t.
      bool was_waiting;
      {
        std::lock_guard g(mu_);
        auto it = std::find(waiters_.begin(), waiters_.end(), t);
        was_waiting = it != waiters_.end();
        if (was_waiting) waiters_.erase(it);
      }
      if (!was_waiting && t->handed.exchange(false, std::memory_order_acq_rel)) {
        lock.unlock();
        Leave();
        lock.lock();
      }
    }
  }

  // Driver only, under t's lock: t's waiting reader is woken once the
  // driver has read what the sockets hold, so that it takes many pieces per
  // wake instead of waking for each one.
  void QueueWake(Transfer& t) {
    if (t.wake_queued) return;
    t.wake_queued = true;
    wakes_.push_back(t.shared_from_this());
  }

 private:
  // Runs engine rounds (commands, curl's work, progress reports, a poll of
  // the sockets) until `own`'s done() holds, then leaves the engine.
  template <class Done>
  void Drive(Transfer& own, Done& done) {
    for (;;) {
      std::vector<Cmd> cmds;
      {
        std::lock_guard lock(mu_);
        cmds.swap(cmds_);
      }
      for (auto& c : cmds) Handle(c);
      cmds.clear();
      int running = 0;
      Curl().multi_perform(multi_, &running);
      WakeReaders();
      int queued = 0;
      while (CURLMsg* m = Curl().multi_info_read(multi_, &queued)) {
        if (m->msg == CURLMSG_DONE) Finish(m->easy_handle, m->data.result);
      }
      {
        std::lock_guard lock(own.mu);
        if (done()) break;
      }
      // curl shortens the wait to its own next time-out; a posted command
      // ends it at once.
      Curl().multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    Leave();
  }

  // The driver gives the engine up: it carries out what was posted
  // meanwhile, then hands the engine to the longest waiter, if any.
  void Leave() {
    for (;;) {
      std::vector<Cmd> cmds;
      std::shared_ptr<Transfer> next;
      {
        std::lock_guard lock(mu_);
        if (!cmds_.empty()) {
          cmds.swap(cmds_);
        } else if (!waiters_.empty()) {
          next = std::move(waiters_.front());
          waiters_.pop_front();
          next->handed.store(true, std::memory_order_release);
        } else {
          driving_ = false;
          return;
        }
      }
      if (next) {
        std::lock_guard lock(next->mu);
        next->cv.notify_all();
        return;
      }
      for (auto& c : cmds) Handle(c);
      WakeReaders();
    }
  }

  void Handle(Cmd& c) {
    Transfer* t = c.t.get();
    switch (c.op) {
      case Op::Add: {
        {
          std::lock_guard lock(t->mu);
          if (t->err || t->closed) {
            t->done = true;
            t->cv.notify_all();
            return;
          }
        }
        // Connections beyond the per-host idle limit close after their
        // transfer instead of joining the pool: curl has no per-host idle
        // cap of its own, and a reusing transfer always takes an idle
        // connection first, so at most that many stay idle per host.
        bool over = hosts_->Enter(t->pool_key, opts_.max_idle_conns_per_host);
        Curl().easy_setopt(t->easy, CURLOPT_FORBID_REUSE, over ? 1L : 0L);
        Curl().multi_add_handle(multi_, t->easy);
        active_[t->easy] = c.t;
        return;
      }
      case Op::Abort: {
        auto it = active_.find(t->easy);
        if (it == active_.end()) return;
        Curl().multi_remove_handle(multi_, t->easy);
        active_.erase(it);
        Release(*t);
        std::lock_guard lock(t->mu);
        t->done = true;
        if (!t->err && !t->closed) t->result = CURLE_ABORTED_BY_CALLBACK;
        t->cv.notify_all();
        return;
      }
      case Op::Resume: {
        if (active_.contains(t->easy)) Curl().easy_pause(t->easy, CURLPAUSE_CONT);
        return;
      }
    }
  }

  void Finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    auto t = it->second;
    active_.erase(it);
    Curl().multi_remove_handle(multi_, easy);
    Release(*t);
    std::lock_guard lock(t->mu);
    t->done = true;
    t->result = code;
    if (code != CURLE_OK) t->curl_msg = t->errbuf[0] ? t->errbuf : Curl().easy_strerror(code);
    // curl bounds a response head (300 KiB in all) and each of its lines
    // (100 KiB), and reports a line past its bound as running out of memory.
    if (!t->headers_done && code == CURLE_OUT_OF_MEMORY) t->curl_msg = kHeaderLineTooLarge;
    t->cv.notify_all();
  }

  void WakeReaders() {
    for (auto& t : wakes_) {
      std::lock_guard lock(t->mu);
      t->wake_queued = false;
      t->cv.notify_all();
    }
    wakes_.clear();
  }

  // A transfer left the multi handle.
  void Release(const Transfer& t) { hosts_->Leave(t.pool_key); }

  TransportOptions opts_;
  long max_connects_;
  std::shared_ptr<HostCounts> hosts_;
  std::shared_ptr<ChunkPool> chunk_pool_ = std::make_shared<ChunkPool>();
  std::mutex easy_mu_;
  std::vector<CURL*> idle_easy_;  // guarded by easy_mu_
  std::once_flag open_;
  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<Cmd> cmds_;                          // guarded by mu_
  bool driving_ = false;                           // guarded by mu_: a thread drives the engine
  std::deque<std::shared_ptr<Transfer>> waiters_;  // guarded by mu_: waiting while another drives
  // The driver's alone.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::vector<std::shared_ptr<Transfer>> wakes_;
};

Transfer::~Transfer() {
  // Out of the multi handle by now: it held the transfer while it was in.
  if (easy) engine->GiveEasy(easy);
  if (headers) Curl().slist_free_all(headers);
}

// ---- curl callbacks (the driver) ----

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::lock_guard lock(t->mu);
  if (t->headers_done) return len;  // trailers
  if (line.starts_with("HTTP/")) {
    t->header = Header();
    auto sp = line.find(' ');
    std::string_view ver = line.substr(0, sp);
    t->proto = ver == "HTTP/2" ? "HTTP/2.0" : ver == "HTTP/3" ? "HTTP/3.0" : std::string(ver);
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    auto sp2 = rest.find(' ');
    t->status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
    t->reason = sp2 == std::string_view::npos ? "" : std::string(rest.substr(sp2 + 1));
    while (!t->reason.empty() && t->reason.back() == ' ') t->reason.pop_back();
    return len;
  }
  if (line.empty()) {
    if (t->status >= 200) {
      t->headers_done = true;
      t->cv.notify_all();
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->header.Add(name, std::string(value));
  return len;
}

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * n;
  size_t len = total;
  std::lock_guard lock(t->mu);
  if (t->closed) return len;  // discarded; the abort is on its way
  if (t->err) return 0;
  if (t->direct != nullptr && t->buffered == 0) {
    const size_t k = std::min(len, t->direct_room - t->direct_got);
    std::memcpy(t->direct + t->direct_got, data, k);
    t->direct_got += k;
    data += k;
    len -= k;
    t->engine->QueueWake(*t);
    // What did not fit follows in chunks; with nothing buffered before it,
    // the transfer is not paused below.
    if (len == 0) return total;
  }
  if (t->buffered >= kHighWater) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->chunks.empty() || t->chunks.back().capacity() - t->chunks.back().size() < len) {
    t->chunks.push_back(t->chunk_pool->Take());
    t->chunks.back().reserve(std::max(len, kChunk));
  }
  t->chunks.back().append(data, len);
  bool was_empty = t->buffered == 0;
  t->buffered += len;
  if (was_empty) t->engine->QueueWake(*t);  // a reader waits only on an empty buffer
  return total;
}

// Marks t as ended by err and wakes everyone waiting on it.
void AbortTransfer(const std::shared_ptr<Transfer>& t, Error err) {
  {
    std::lock_guard lock(t->mu);
    if (!t->err) t->err = std::move(err);
    t->ended = true;
    t->cv.notify_all();
  }
  t->engine->Post(Engine::Op::Abort, t);
}

class EngineBody : public Body {
 public:
  EngineBody(std::shared_ptr<Transfer> t, int64_t length) : t_(std::move(t)), length_(length) {}
  ~EngineBody() override { Close(); }

  int64_t LengthHint() const override { return length_; }

  Result<size_t> Read(char* out, size_t n) override {
    if (n == 0) return size_t{0};
    if (cur_pos_ < cur_.size() && !t_->ended.load(std::memory_order_acquire))
      return CopyOut(out, n);
    t_->chunk_pool->Give(std::move(cur_));
    cur_.clear();
    cur_pos_ = 0;
    std::unique_lock lock(t_->mu);
    if (t_->buffered == 0 && !t_->done) {
      t_->direct = out;
      t_->direct_room = n;
      t_->direct_got = 0;
    }
    t_->engine->Await(t_, lock, [&] {
      return t_->closed || t_->err || t_->buffered > 0 || t_->done || t_->direct_got > 0;
    });
    // out is the caller's only until this returns.
    const size_t got = t_->direct_got;
    t_->direct = nullptr;
    t_->direct_room = 0;
    t_->direct_got = 0;
    if (t_->closed) return Fail(kClosedBody);
    if (t_->err) return Fail(t_->err);
    if (got > 0) return got;  // it came before anything buffered
    if (t_->buffered > 0) {
      cur_ = std::move(t_->chunks.front());
      t_->chunks.pop_front();
      t_->buffered -= cur_.size();
      bool resume = t_->paused && t_->buffered < kLowWater;
      if (resume) t_->paused = false;
      lock.unlock();
      if (resume) t_->engine->Post(Engine::Op::Resume, t_);
      return CopyOut(out, n);
    }
    // done
    if (t_->result != CURLE_OK) return Fail(MakeError<CurlError>(t_->result, t_->curl_msg));
    lock.unlock();
    Unwatch();
    return size_t{0};
  }

  void Close() override {
    t_->chunk_pool->Give(std::move(cur_));
    cur_.clear();
    cur_pos_ = 0;
    bool finished;
    {
      std::lock_guard lock(t_->mu);
      if (t_->closed) return;
      t_->closed = true;
      t_->ended = true;
      t_->DropBuffered();
      finished = t_->done;
      t_->cv.notify_all();
    }
    Unwatch();
    if (!finished) t_->engine->Post(Engine::Op::Abort, t_);
  }

 private:
  size_t CopyOut(char* out, size_t n) {
    size_t k = std::min(n, cur_.size() - cur_pos_);
    std::memcpy(out, cur_.data() + cur_pos_, k);
    cur_pos_ += k;
    return k;
  }

  void Unwatch() {
    std::function<bool()> stop;
    {
      std::lock_guard lock(t_->mu);
      stop = std::move(t_->stop_watch);
      t_->stop_watch = nullptr;
    }
    if (stop) stop();
  }
  std::shared_ptr<Transfer> t_;
  // The chunk being read, taken from the transfer; reader's side only.
  std::string cur_;
  size_t cur_pos_ = 0;
  int64_t length_;
};

class CurlTransport : public RoundTripper {
 public:
  explicit CurlTransport(TransportOptions opts) : opts_(std::move(opts)) {
    const size_t n = kEngines;
    // The idle pool's overall cap, shared out between the engines.
    long max_connects = std::max<long>(1, (opts_.max_idle_conns + long(n) - 1) / long(n));
    auto hosts = std::make_shared<HostCounts>();
    for (size_t i = 0; i < n; ++i)
      engines_.push_back(std::make_shared<Engine>(opts_, max_connects, hosts));
  }

  Result<Response> RoundTrip(const Request& req) override {
    if (req.url.scheme != "http" && req.url.scheme != "https")
      return Fail(Errorf("unsupported protocol scheme %q", req.url.scheme));
    if (req.url.host.empty()) return Fail(base::NewError("http: no Host in request URL"));
    if (Error e = req.ctx.Err()) return Fail(e);
    if (!ValidHeaderName(req.method))
      return Fail(Errorf("net/http: invalid method %q", req.method));
    for (const auto& [name, values] : req.header.map()) {
      if (!ValidHeaderName(name))
        return Fail(Errorf("net/http: invalid header field name %q", name));
      for (const auto& v : values)
        for (char ch : v) {
          auto c = static_cast<unsigned char>(ch);
          if ((c < 0x20 && c != '\t') || c == 0x7f)
            return Fail(Errorf("net/http: invalid header field value for %q", name));
        }
    }
    // The URL as sent: the host in its ASCII form, the query escaped.
    auto wire = url::WireString(req.url);
    if (!wire) return Fail(wire.error());
    if (auto lib = LoadCurl(); !lib) return Fail(lib.error());
    const std::shared_ptr<Engine>& engine = EngineForThisThread();
    engine->Open();

    auto t = std::make_shared<Transfer>();
    t->engine = engine;
    t->chunk_pool = engine->chunk_pool();
    if (!Setup(*t, req, *wire)) return Fail(base::NewError("http: cannot set up the transfer"));

    std::weak_ptr<Transfer> weak = t;
    Context ctx = req.ctx;
    t->stop_watch = base::AfterFunc(ctx, [weak, ctx] {
      if (auto s = weak.lock()) AbortTransfer(s, ctx.Err());
    });
    engine->Post(Engine::Op::Add, t);

    std::unique_lock lock(t->mu);
    engine->Await(t, lock, [&] { return t->headers_done || t->done || t->err; });
    if (t->err) {
      Error e = t->err;
      lock.unlock();
      return Fail(e);
    }
    if (!t->headers_done) {
      // Ended before a complete header: a transport failure.
      Error e = MakeError<CurlError>(t->result == CURLE_OK ? CURLE_GOT_NOTHING : t->result,
                                     t->curl_msg.empty()
                                         ? "http: server closed the connection without a response"
                                         : t->curl_msg);
      lock.unlock();
      std::function<bool()> stop = std::move(t->stop_watch);
      if (stop) stop();
      return Fail(e);
    }
    Response resp;
    resp.status_code = t->status;
    std::string reason = t->reason.empty() ? StatusText(t->status) : t->reason;
    resp.status = std::to_string(t->status) + (reason.empty() ? "" : " " + reason);
    resp.proto = t->proto;
    resp.header = t->header;
    lock.unlock();
    if (auto cl = resp.header.Get("Content-Length"); !cl.empty()) {
      char* end = nullptr;
      long long v = std::strtoll(cl.c_str(), &end, 10);
      if (end && *end == '\0' && v >= 0) resp.content_length = v;
    }
    // A coding we did not ask for is decoded too when we know it; one we
    // do not know fails the body's first read rather than passing it on.
    // Codings on several header lines are one list, in the order of the lines.
    const std::string coding =
        t->decoding ? base::Join(resp.header.Values("Content-Encoding"), ", ") : std::string();
    const bool encoded = !coding.empty() && !AsciiIEq(base::TrimSpace(coding), "identity");
    if (encoded && CanDecode(coding)) {
      resp.header.Del("Content-Encoding");
      resp.header.Del("Content-Length");
      resp.content_length = -1;
      resp.uncompressed = true;
    }
    // A HEAD answer and a 204 or 304 announce a length but carry no body.
    const bool bodiless = req.method == "HEAD" || resp.status_code == 204 ||
                          resp.status_code == 304 || resp.status_code < 200;
    resp.body = std::make_shared<EngineBody>(t, bodiless ? -1 : resp.content_length);
    if (!bodiless) {
      // curl takes off the chunked framing and hands on the bytes of every
      // other transfer coding as they came; the hop applied those last, so
      // they are undone first, whatever the caller asked of the content.
      std::shared_ptr<Body> framed = resp.body;
      resp.body = TransferDecodedBody(base::Join(resp.header.Values("Transfer-Encoding"), ", "),
                                      std::move(resp.body));
      if (resp.body != framed) {
        resp.header.Del("Content-Length");
        resp.content_length = -1;
      }
    }
    if (encoded && !bodiless) resp.body = DecodedBody(coding, std::move(resp.body));
    resp.request = std::make_shared<const Request>(req);
    return resp;
  }

 private:
  bool Setup(Transfer& t, const Request& req, const std::string& wire_url) {
    const CurlLibrary& c = Curl();
    CURL* e = t.engine->TakeEasy();
    if (!e) return false;
    t.easy = e;
    c.easy_setopt(e, CURLOPT_URL, wire_url.c_str());
    c.easy_setopt(e, CURLOPT_PRIVATE, &t);
    c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    c.easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    c.easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    // curl times the TCP connect and the TLS handshake as one phase: an https
    // connection gets both budgets together.
    Duration connect = opts_.connect_timeout;
    if (req.url.scheme == "https") connect += opts_.tls_handshake_timeout;
    c.easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(connect).count()));
    c.easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    long ka = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(opts_.keep_alive).count());
    if (ka > 0) {
      c.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
      c.easy_setopt(e, CURLOPT_TCP_KEEPIDLE, ka);
      c.easy_setopt(e, CURLOPT_TCP_KEEPINTVL, ka);
    }
    c.easy_setopt(e, CURLOPT_HTTP_VERSION,
                  opts_.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    c.easy_setopt(
        e, CURLOPT_MAXAGE_CONN,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(opts_.idle_conn_timeout).count()));
    c.easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS,
                  static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        opts_.expect_continue_timeout)
                                        .count()));
    c.easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    c.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    auto proxy = opts_.proxy ? opts_.proxy(req.url) : ProxyForURL(opts_.proxies, req.url);
    std::string proxy_s = proxy ? proxy->String() : "";
    t.pool_key = req.url.scheme + "://" + req.url.host + " " + proxy_s;
    c.easy_setopt(e, CURLOPT_PROXY, proxy_s.c_str());
    c.easy_setopt(e, CURLOPT_NOPROXY, "");  // the choice above is final
    c.easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    c.easy_setopt(e, CURLOPT_HEADERDATA, &t);
    c.easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    c.easy_setopt(e, CURLOPT_WRITEDATA, &t);

    const std::string& m = req.method;
    if (req.body) t.req_body = *req.body;
    bool sends_body = req.body.has_value() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
      c.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m == "GET" && !req.body) {
      c.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (m != "POST") c.easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
      if (sends_body) {
        c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req_body.size()));
        c.easy_setopt(e, CURLOPT_POSTFIELDS, t.req_body.data());
      }
    }

    bool has_accept = false, has_expect = false, has_ctype = false, has_ua = false, has_ae = false,
         has_range = false;
    curl_slist* list = nullptr;
    for (const auto& [name, values] : req.header.map()) {
      if (AsciiIEq(name, "Content-Length") || AsciiIEq(name, "Connection") ||
          AsciiIEq(name, "Transfer-Encoding"))
        continue;
      if (AsciiIEq(name, "Accept")) has_accept = true;
      if (AsciiIEq(name, "Expect")) has_expect = true;
      if (AsciiIEq(name, "Content-Type")) has_ctype = true;
      if (AsciiIEq(name, "User-Agent")) has_ua = true;
      if (AsciiIEq(name, "Accept-Encoding")) has_ae = true;
      if (AsciiIEq(name, "Range")) has_range = true;
      for (const auto& v : values) {
        std::string line = v.empty() ? name + ";" : name + ": " + v;
        list = c.slist_append(list, line.c_str());
      }
    }
    if (!has_accept) list = c.slist_append(list, "Accept:");
    if (sends_body && !has_expect) list = c.slist_append(list, "Expect:");
    if (sends_body && !has_ctype) list = c.slist_append(list, "Content-Type:");
    if (!has_ua) {
      if (opts_.user_agent.empty())
        list = c.slist_append(list, "User-Agent:");
      else
        list = c.slist_append(list, ("User-Agent: " + opts_.user_agent).c_str());
    }
    if (!has_ae && !has_range && m != "HEAD" && !c.accept_encoding.empty()) {
      // curl only sends the header: the body is decoded as it is read
      // (DecodedBody), where a reader's size cap stops the decoding too.
      c.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, c.accept_encoding.c_str());
      t.decoding = true;
    }
    // curl decodes no coding itself, a transfer coding included (it would,
    // unbounded, for a caller that sent its own Accept-Encoding): the
    // transport undoes them as the body is read. Chunked framing is apart.
    c.easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    t.headers = list;
    c.easy_setopt(e, CURLOPT_HTTPHEADER, list);
    return true;
  }

  // Calling threads are numbered in the order they first make a request;
  // thread k uses engine k mod the engine count.
  const std::shared_ptr<Engine>& EngineForThisThread() const {
    static std::atomic<unsigned> next_thread{0};
    thread_local const unsigned thread_number = next_thread.fetch_add(1);
    return engines_[thread_number % engines_.size()];
  }

  TransportOptions opts_;
  std::vector<std::shared_ptr<Engine>> engines_;
};

}  // namespace

std::shared_ptr<RoundTripper> NewTransport(TransportOptions opts) {
  return std::make_shared<CurlTransport>(std::move(opts));
}

std::shared_ptr<RoundTripper> DefaultTransport() {
  static auto* t = new std::shared_ptr<RoundTripper>(NewTransport());
  return *t;
}

}  // namespace quarn::lib::http
