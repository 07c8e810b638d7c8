// The DevTools protocol client over a pipe.
//
// A Conn speaks the browser's DevTools protocol over a stream descriptor:
// each message is one JSON object followed by a NUL byte. One reader thread
// owns the read side; it matches replies to commands by id and hands events
// to listeners. Listeners run on the reader thread and must not block (they
// push into a queue or signal a waiter); command replies are delivered the
// same way, so nothing a caller does can stall the reader.
//
// Commands carry an id, an optional session id (flattened target sessions)
// and a time-out. When the connection ends (the browser closed the pipe,
// sent something that is not a protocol message, or Close was called) every
// pending command fails with an error that is ErrClosed, and every listener
// is told. When a session detaches, its pending commands fail with
// ErrDetached and its listeners are told.
//
// A Conn is safe to use from any number of threads. Callbacks must not drop
// the last reference to their Conn.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/json/json.h"

namespace quarn::lib::cdp {

using base::Context;
using base::Duration;
using base::Error;
using base::Result;

extern const Error ErrClosed;    // "browser connection closed"
extern const Error ErrDetached;  // "target session detached"

// An error answer of the browser: "message (code)", or "message (code): data".
class ProtocolError final : public base::ErrorImpl {
 public:
  ProtocolError(int64_t code, std::string message, std::string data)
      : code_(code), message_(std::move(message)), data_(std::move(data)) {}
  std::string Message() const override;
  int64_t Code() const { return code_; }

 private:
  int64_t code_;
  std::string message_, data_;
};

// One event: its method, the session it belongs to ("" for the browser's own
// session), its parameters and when the reader received it.
struct Event {
  std::string method;
  std::string session;
  json::Value params;
  base::TimePoint received;
};

struct ConnOptions {
  // The time-out of a command when the caller gives none.
  Duration command_timeout = std::chrono::seconds(60);
  // A message longer than this is skipped (the command it answers fails).
  size_t max_message = 256u << 20;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  using Reply = std::function<void(Result<json::Value>)>;
  using EventFunc = std::function<void(const Event&)>;
  using CloseFunc = std::function<void(const Error&)>;

  // Takes ownership of fd (a socket or pipe used both ways) and starts the
  // reader. Reading and writing may also use two descriptors.
  static std::shared_ptr<Conn> Open(int read_fd, int write_fd, ConnOptions opts = {});
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends a command; done runs exactly once with the result, on the reader
  // thread or the thread that ends the connection or session. It must not
  // block. An empty params value sends no params.
  void Send(std::string_view method, json::Value params, std::string_view session, Reply done);

  // Sends a command and waits for its answer, the context's end or the
  // time-out (zero: the connection's default), whichever comes first.
  // Errors read "METHOD: cause".
  Result<json::Value> Call(const Context& ctx, std::string_view method, json::Value params = {},
                           std::string_view session = "", Duration timeout = Duration(0));

  class Listener {
   public:
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

   private:
    friend class Conn;
    Listener(std::weak_ptr<Conn> c, uint64_t id) : conn_(std::move(c)), id_(id) {}
    std::weak_ptr<Conn> conn_;
    uint64_t id_;
  };
  // Calls on_event for each event of the session until the Listener is
  // dropped; on_close once when the session detaches or the connection ends
  // (at once when it has ended). Both run on the reader thread and must not
  // block. A dropped Listener may still see a call that was under way.
  std::unique_ptr<Listener> Listen(std::string session, EventFunc on_event, CloseFunc on_close);

  // Ends the connection: pending commands fail with ErrClosed (wrapping
  // cause when given). Safe to call more than once and from any thread.
  void Close(Error cause = Error());
  // No error while open; then why it ended.
  Error Err() const;

 private:
  Conn(int read_fd, int write_fd, ConnOptions opts);
  struct Pending {
    std::string method;
    std::string session;
    Reply done;
  };
  struct Sub {
    std::string session;
    EventFunc on_event;
    CloseFunc on_close;
  };
  void ReadLoop();
  void Dispatch(std::string msg);
  void SkipOversized(std::string_view head);
  void Detach(const std::string& session);
  void Unlisten(uint64_t id);

  int read_fd_, write_fd_;
  ConnOptions opts_;
  mutable std::mutex mu_;
  std::mutex write_mu_;
  int64_t next_id_ = 1;
  uint64_t next_sub_ = 1;
  std::map<int64_t, Pending> pending_;
  std::map<uint64_t, std::shared_ptr<Sub>> subs_;
  Error err_;
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace quarn::lib::cdp
