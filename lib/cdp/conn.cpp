/*
 * Carries JSON messages, each ended by a NUL, between callers and the browser. Send files a
 * command in pending_ under a fresh id and writes it on the caller's thread; the reader thread
 * cuts the incoming stream into messages, and Dispatch completes the matching command or passes an
 * event to its session's listeners. Call is a blocking wait built on Send. Whoever removes an
 * entry from the maps under mu_ also completes it, so a reply, a detach and a close cannot answer
 * one command twice. Callbacks run with mu_ released, often on the reader thread.
 */
#include "lib/cdp/conn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/base/fs.h"

namespace quarn::lib::cdp {

const Error ErrClosed = base::NewError("browser connection closed");
const Error ErrDetached = base::NewError("target session detached");

// Code -32602 with message "bad" gives "bad (-32602)", and data "x" makes it "bad (-32602): x".
std::string ProtocolError::Message() const {
  std::string s = base::Sprintf("%s (%d)", message_, code_);
  if (!data_.empty()) s += ": " + data_;
  return s;
}

std::shared_ptr<Conn> Conn::Open(int read_fd, int write_fd, ConnOptions opts) {
  std::shared_ptr<Conn> c(new Conn(read_fd, write_fd, opts));
  c->reader_ = std::thread([p = c.get()] { p->ReadLoop(); });
  return c;
}

Conn::Conn(int read_fd, int write_fd, ConnOptions opts)
    : read_fd_(read_fd), write_fd_(write_fd), opts_(opts) {}

Conn::~Conn() {
  Close();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      // The descriptors stay open until this join is over, so a read still under way cannot land
      // on a reused number.
      reader_.join();
    }
  }
  ::close(read_fd_);
  // A socket uses one number for both directions, and closing it twice could hit a descriptor
  // opened elsewhere in between.
  if (write_fd_ != read_fd_) ::close(write_fd_);
}

Error Conn::Err() const {
  std::lock_guard<std::mutex> l(mu_);
  return err_;
}

// The first call wins and later causes are dropped. Both maps are emptied under the lock but their
// callbacks run after it, since a callback may send or drop a listener, and both take mu_.
void Conn::Close(Error cause) {
  std::map<int64_t, Pending> pending;
  std::map<uint64_t, std::shared_ptr<Sub>> subs;
  Error err;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    closed_ = true;
    err_ = cause ? base::Errorf("%w: %w", ErrClosed, cause) : ErrClosed;
    err = err_;
    pending.swap(pending_);
    subs.swap(subs_);
  }
  // Wakes the reader; for a pipe the browser ends when its side closes.
  ::shutdown(read_fd_, SHUT_RDWR);
  ::shutdown(write_fd_, SHUT_RDWR);
  // Listeners first: once a command has failed, they have been told.
  for (auto& [id, s] : subs)
    if (s->on_close) s->on_close(err);
  for (auto& [id, p] : pending) p.done(Fail(err));
}

void Conn::Send(std::string_view method, json::Value params, std::string_view session, Reply done) {
  json::Writer w(false);
  int64_t id;
  {
    std::unique_lock<std::mutex> l(mu_);
    if (closed_) {
      Error err = err_;
      l.unlock();
      done(Fail(err));
      return;
    }
    id = next_id_++;
    // Filed before the write, because the reply can reach the reader thread before send returns.
    pending_.emplace(id, Pending{std::string(method), std::string(session), std::move(done)});
  }
  w.BeginObject().Key("id").Int(id).Key("method").String(method);
  if (!params.IsNull()) w.Key("params").Write(params);
  if (!session.empty()) w.Key("sessionId").String(session);
  w.EndObject();
  std::string msg = w.Take();
  msg.push_back('\0');

  std::lock_guard<std::mutex> wl(write_mu_);
  size_t off = 0;
  while (off < msg.size()) {
    ssize_t n = ::send(write_fd_, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
    // send works only on sockets; a pipe answers ENOTSOCK and gets a plain write.
    if (n < 0 && errno == ENOTSOCK) n = ::write(write_fd_, msg.data() + off, msg.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // This also fails the command just filed, so done still gets its answer. The callbacks run
      // with write_mu_ held, but a Send from one of them sees closed_ and returns before it needs
      // that lock.
      Close(base::Errorf("write to browser: %w", base::Errno(errno)));
      return;
    }
    off += static_cast<size_t>(n);
  }
}

Result<json::Value> Conn::Call(const Context& ctx, std::string_view method, json::Value params,
                               std::string_view session, Duration timeout) {
  if (Error e = ctx.Err()) return Fail(base::Errorf("%s: %w", method, e));
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<json::Value>> r;
  };
  // Shared with the callbacks, as a reply may come after Call has returned.
  auto w = std::make_shared<Waiter>();
  auto [cctx, cancel] =
      base::WithTimeout(ctx, timeout.count() > 0 ? timeout : opts_.command_timeout);
  auto stop = base::AfterFunc(cctx, [w] {
    // Without the lock the context could end between the waiter's check and its sleep, and the
    // wake-up would be lost.
    std::lock_guard<std::mutex> l(w->mu);
    w->cv.notify_all();
  });
  Send(method, std::move(params), session, [w](Result<json::Value> r) {
    std::lock_guard<std::mutex> l(w->mu);
    w->r = std::move(r);
    w->cv.notify_all();
  });
  // Locked only after Send, which may run the reply callback on this very thread, and that takes
  // the same mutex.
  std::unique_lock<std::mutex> l(w->mu);
  w->cv.wait(l, [&] { return w->r.has_value() || cctx.Done(); });
  stop();
  cancel();
  // A reply that is there wins, even if the deadline has passed meanwhile.
  if (w->r) {
    if (!*w->r) return Fail(base::Errorf("%s: %w", method, w->r->error()));
    return std::move(**w->r);
  }
  // The reply, if it ever comes, goes to a waiter nobody reads.
  return Fail(base::Errorf("%s: %w", method, cctx.Err()));
}

Conn::Listener::~Listener() {
  if (auto c = conn_.lock()) c->Unlisten(id_);
}

std::unique_ptr<Conn::Listener> Conn::Listen(std::string session, EventFunc on_event,
                                             CloseFunc on_close) {
  auto sub =
      std::make_shared<Sub>(Sub{std::move(session), std::move(on_event), std::move(on_close)});
  uint64_t id;
  {
    std::unique_lock<std::mutex> l(mu_);
    id = next_sub_++;
    // A late listener hears of the close at once, on the caller's thread. Its id is not in subs_,
    // so removing it later does nothing.
    if (closed_) {
      Error err = err_;
      l.unlock();
      if (sub->on_close) sub->on_close(err);
    } else {
      subs_.emplace(id, sub);
    }
  }
  return std::unique_ptr<Listener>(new Listener(weak_from_this(), id));
}

// Does not wait for a callback under way: Dispatch works on its own copies of the subscriptions.
void Conn::Unlisten(uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  subs_.erase(id);
}

void Conn::ReadLoop() {
  std::string buf;
  size_t start = 0;  // first byte of the message being read
  size_t scan = 0;   // bytes before this hold no NUL
  bool skipping = false;
  std::string skipped_head;
  constexpr size_t kChunk = 1 << 20;
  Error end;
  while (!closed_) {
    size_t old = buf.size();
    buf.resize(old + kChunk);
    ssize_t n = ::read(read_fd_, buf.data() + old, kChunk);
    if (n < 0 && errno == EINTR) {
      buf.resize(old);
      continue;
    }
    if (n <= 0) {
      buf.resize(old);
      end = n == 0 ? base::NewError("the browser closed the pipe")
                   : base::Errorf("read from browser: %w", base::Errno(errno));
      break;
    }
    buf.resize(old + static_cast<size_t>(n));
    while (true) {
      // Starting at scan means that a long message arriving in many reads is searched only once.
      const void* nul = std::memchr(buf.data() + scan, '\0', buf.size() - scan);
      if (nul == nullptr) {
        scan = buf.size();
        break;
      }
      size_t pos = static_cast<size_t>(static_cast<const char*>(nul) - buf.data());
      if (skipping) {
        skipping = false;
        SkipOversized(skipped_head);
      } else {
        Dispatch(std::string(buf.data() + start, pos - start));
      }
      start = scan = pos + 1;
      if (closed_) return;
    }
    if (skipping) {
      buf.clear();
      start = scan = 0;
    } else if (buf.size() - start > opts_.max_message) {
      skipping = true;
      // 64 bytes are enough for the id prefix and its digits, by which SkipOversized finds the
      // command.
      skipped_head.assign(buf.data() + start, 64);
      buf.clear();
      start = scan = 0;
    } else if (start > 0) {
      // Moves the unfinished tail to the front: of 25 bytes with start at 10, 15 remain and scan
      // goes from 25 to 15.
      buf.erase(0, start);
      scan -= start;
      start = 0;
    }
  }
  // If the connection was closed elsewhere this does nothing, and the first cause stands.
  Close(end);
}

void Conn::SkipOversized(std::string_view head) {
  // Replies start with their id: {"id":12,...
  constexpr std::string_view kPrefix = "{\"id\":";
  if (head.substr(0, kPrefix.size()) != kPrefix) return;
  int64_t id = 0;
  size_t i = kPrefix.size();
  // Stops at the first character that is not a digit, so {"id":12,"result" gives 12.
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) id = id * 10 + (head[i] - '0');
  std::optional<Pending> p;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    p = std::move(it->second);
    pending_.erase(it);
  }
  p->done(Fail(base::Errorf("browser message exceeds %d bytes", opts_.max_message)));
}

void Conn::Dispatch(std::string msg) {
  auto parsed = json::ParseOwned(std::move(msg));
  if (!parsed) {
    Close(base::Errorf("invalid message from browser: %w", parsed.error()));
    return;
  }
  json::Value& v = *parsed;
  if (!v.IsObject()) {
    Close(base::NewError("invalid message from browser: not a JSON object"));
    return;
  }
  if (const json::Value* idv = v.FindExact("id")) {
    auto id = idv->AsInt64();
    if (!id) return;
    std::optional<Pending> p;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = pending_.find(*id);
      if (it == pending_.end()) return;
      p = std::move(it->second);
      pending_.erase(it);
    }
    if (const json::Value* e = v.FindExact("error")) {
      p->done(Fail(base::MakeError<ProtocolError>(e->GetInt64("code").value_or(0),
                                                  e->GetString("message").value_or(""),
                                                  e->GetString("data").value_or(""))));
      return;
    }
    // A reply without a result completes with an empty object, not null.
    json::Value result = json::Value::MakeObject();
    for (auto& m : v.MutableMembers())
      if (m.key == "result") result = std::move(m.value);
    p->done(std::move(result));
    return;
  }
  Event ev;
  ev.method = v.GetString("method").value_or("");
  if (ev.method.empty()) return;
  ev.session = v.GetString("sessionId").value_or("");
  ev.received = base::Clock::now();
  for (auto& m : v.MutableMembers())
    if (m.key == "params") ev.params = std::move(m.value);
  // The ended session is cleaned up first; the event then still goes to listeners registered
  // without a session.
  if (ev.method == "Target.detachedFromTarget" && ev.session.empty()) {
    if (auto s = ev.params.GetString("sessionId")) Detach(*s);
  }
  std::vector<std::shared_ptr<Sub>> subs;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [id, s] : subs_)
      if (s->session == ev.session) subs.push_back(s);
  }
  // A listener may send or unlisten here, but must not wait in Call: this same thread would have
  // to read the reply.
  for (auto& s : subs)
    if (s->on_event) s->on_event(ev);
}

void Conn::Detach(const std::string& session) {
  std::vector<Pending> pending;
  std::vector<std::shared_ptr<Sub>> subs;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.session == session) {
        pending.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = subs_.begin(); it != subs_.end();) {
      if (it->second->session == session) {
        subs.push_back(it->second);
        it = subs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : subs)
    if (s->on_close) s->on_close(ErrDetached);
  // As in Close, the listeners have been told before the commands fail.
  for (auto& p : pending) p.done(Fail(ErrDetached));
}

}  // namespace quarn::lib::cdp
