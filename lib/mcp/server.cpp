#include "lib/mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>
#include <variant>

#include "lib/base/format.h"

namespace quarn::lib::mcp {

const base::Error ErrInvalidArguments = base::NewError("invalid arguments");
const base::Error ErrCallsOutlived =
    base::NewError("tool calls still running after the end of input");

using json::Value;
using json::Writer;

const json::Record<ToolAnnotations>& JsonRecord(const ToolAnnotations*) {
  static const json::Record<ToolAnnotations> r(
      "mcp.ToolAnnotations",
      {
          json::Field("destructiveHint", &ToolAnnotations::destructive_hint, json::kOmitEmpty),
          json::Field("idempotentHint", &ToolAnnotations::idempotent_hint, json::kOmitEmpty),
          json::Field("openWorldHint", &ToolAnnotations::open_world_hint, json::kOmitEmpty),
          json::Field("readOnlyHint", &ToolAnnotations::read_only_hint, json::kOmitEmpty),
          json::Field("title", &ToolAnnotations::title, json::kOmitEmpty),
      });
  return r;
}

std::string_view NegotiateVersion(std::string_view requested) {
  for (std::string_view v : kProtocolVersions) {
    if (v == requested) return v;
  }
  return kLatestProtocolVersion;
}

void NormalizeIntegers(json::Value& root) {
  std::vector<Value*> stack{&root};
  while (!stack.empty()) {
    Value* v = stack.back();
    stack.pop_back();
    switch (v->kind()) {
      case json::Kind::Array:
        for (Value& item : v->MutableItems()) stack.push_back(&item);
        break;
      case json::Kind::Object:
        for (json::Member& m : v->MutableMembers()) stack.push_back(&m.value);
        break;
      case json::Kind::Number: {
        std::string_view lit = v->NumberText();
        if (lit.find_first_of(".eE") == std::string_view::npos) break;
        auto d = v->AsDouble();
        // Beyond 1e21 a double has no plain integer form in JSON; such a
        // literal stays as it is and fails decoding into an integer.
        if (!d || !std::isfinite(*d) || std::floor(*d) != *d || std::fabs(*d) >= 1e21) break;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", *d);
        *v = Value::MakeNumber(buf);
        break;
      }
      default:
        break;
    }
  }
}

namespace {
// The fixed parts of a tool result's answer line, around its id and its two
// copies of the result (SendToolOutput writes them).
constexpr std::string_view kResultLineHead = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view kResultTextOpen = R"(,"result":{"content":[{"type":"text","text":")";
constexpr std::string_view kResultTextClose = R"("}])";
constexpr std::string_view kResultStructured = R"(,"structuredContent":)";
constexpr std::string_view kResultLineEnd = "}}\n";
}  // namespace

size_t ResultLineBytes(std::string_view result_json) {
  std::string quoted;
  json::AppendQuoted(quoted, result_json, false);
  return kResultLineHead.size() + kResultTextOpen.size() + (quoted.size() - 2) +
         kResultTextClose.size() + kResultStructured.size() + result_json.size() +
         kResultLineEnd.size();
}

namespace detail {

base::Result<ToolOutput> FinishOutput(base::Result<std::string> encoded,
                                      const json::Value& schema) {
  if (!encoded) return base::Fail(base::Errorf("encoding tool output: %w", encoded.error()));
  auto parsed = json::Parse(*encoded);
  if (!parsed) return base::Fail(base::Errorf("encoding tool output: %w", parsed.error()));
  if (base::Error e = Validate(schema, *parsed)) {
    return base::Fail(base::Errorf("validating tool output: %w", e));
  }
  return ToolOutput{false, std::move(*encoded)};
}

base::Result<ToolOutput> FinishOutput(json::Writer& w, const WriteValidator& check) {
  if (w.error()) return base::Fail(base::Errorf("encoding tool output: %w", w.error()));
  if (base::Error e = check.Err()) return base::Fail(base::Errorf("validating tool output: %w", e));
  return ToolOutput{false, w.Take()};
}

}  // namespace detail

namespace {

// The refusal of arguments in which the JSON reader repaired a string (bytes
// that are not UTF-8, a surrogate escape without its pair): the handler
// would get U+FFFD where the client sent something else, and keep it. The
// message names the value by its path from the arguments ("/tags/0"), or the
// object one of whose member names it is.
base::Error RepairedArguments(const Value& args) {
  std::optional<size_t> at = json::FirstRepair(args.Raw());
  if (!at) return {};
  const size_t off = args.Offset() + *at;
  auto holds = [off](const Value& v) { return v.Offset() <= off && off < v.End(); };
  std::string path;
  const Value* v = &args;
  for (bool deeper = true; deeper;) {
    deeper = false;
    if (v->IsArray()) {
      const auto& items = v->Items();
      for (size_t k = 0; k < items.size() && !deeper; ++k) {
        if (!holds(items[k])) continue;
        path += "/" + std::to_string(k);
        v = &items[k];
        deeper = true;
      }
    } else if (v->IsObject()) {
      for (const json::Member& m : v->Members()) {
        if (!holds(m.value)) continue;
        path += "/" + m.key;
        v = &m.value;
        deeper = true;
        break;
      }
    }
  }
  std::string where = path.empty() ? "root" : path;
  if (v->IsObject()) where = "a member name of " + where;
  return base::WrapError("validating \"arguments\": " + where +
                             ": text that is not valid UTF-8 (a byte outside UTF-8 or an "
                             "unpaired surrogate escape)",
                         {ErrInvalidArguments});
}

// A request id: a string or an integer, echoed back as it came.
struct Id {
  bool is_string = false;
  std::string s;
  int64_t n = 0;

  std::string Key() const { return is_string ? "s" + s : "n" + std::to_string(n); }
  std::string Text() const { return is_string ? base::Quote(s) : std::to_string(n); }
  void Write(Writer& w) const {
    if (is_string)
      w.String(s);
    else
      w.Int(n);
  }
};

std::optional<Id> ParseId(const Value& v) {
  if (v.IsString()) return Id{true, v.AsString(), 0};
  if (!v.IsNumber()) return std::nullopt;
  if (auto n = v.AsInt64()) return Id{false, {}, *n};
  auto d = v.AsDouble();
  if (d && std::floor(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18) {
    return Id{false, {}, static_cast<int64_t>(*d)};
  }
  return std::nullopt;
}

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

constexpr std::string_view kLogLevels[] = {"debug", "info",     "notice", "warning",
                                           "error", "critical", "alert",  "emergency"};

constexpr size_t kPageSize = 1000;

// A self-pipe that wakes the reader when the session ends early.
struct WakePipe {
  int r = -1;
  int w = -1;
  WakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~WakePipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  void Wake() const {
    if (w >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t n = write(w, &c, 1);
    }
  }
};

}  // namespace

struct Server::Session : std::enable_shared_from_this<Session> {
  Server* server = nullptr;
  int out_fd = 1;
  Context ctx;
  base::CancelFunc cancel;

  std::mutex write_mu;
  base::Error write_err;  // guarded by write_mu
  bool eof = false;       // guarded by write_mu: the input has ended

  std::mutex mu;
  std::condition_variable cv;
  // A tool call in progress. Whoever settles it first (the call when it
  // returns, or the client's cancellation, which sends nothing) sets
  // `answered`; the other sends nothing, so an id is answered at most once.
  struct Call {
    std::shared_ptr<const Tool> tool;
    base::CancelFunc cancel;
    bool answered = false;  // guarded by mu
    // Progress notifications: none once the answer is claimed.
    std::mutex progress_mu;
    bool progress_closed = false;  // guarded by progress_mu
    double last_progress = 0;      // guarded by progress_mu
    bool progressed = false;       // guarded by progress_mu: any sent
  };
  std::map<std::string, std::shared_ptr<Call>> inflight;  // guarded by mu
  int running = 0;                                        // guarded by mu: calls waiting or running

  // The call pool: jobs wait in `jobs` for one of `call_threads` threads,
  // which live until the session ends (`closing`).
  std::deque<std::function<void()>> jobs;  // guarded by mu
  size_t call_threads = 0;                 // guarded by mu
  size_t idle_threads = 0;                 // guarded by mu
  bool closing = false;                    // guarded by mu

  // Reader-thread state.
  bool init_requested = false;
  bool initialized = false;
  std::string version;
  std::string log_level;

  void Log(std::string_view msg) {
    if (server->opts_.log) {
      server->opts_.log(msg);
      return;
    }
    std::string line = "mcp: " + std::string(msg) + "\n";
    [[maybe_unused]] ssize_t n = write(2, line.data(), line.size());
  }

  // Writes one message line; the first failure ends the session.
  void Send(std::string msg) {
    msg += '\n';
    std::lock_guard lock(write_mu);
    (void)WriteLocked(msg);  // a failure is kept in write_err
  }

  // Writes text while write_mu is held; false (write_err set) on failure.
  bool WriteLocked(std::string_view text) {
    if (write_err) return false;
    if (eof) return false;  // the client is gone: nothing is written after its input ended
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = write(out_fd, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_err = base::Errorf("writing message: %s", std::strerror(errno));
        cancel();
        return false;
      }
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // The answer line of a tool call: its single text content and, for a
  // result of a tool with an output schema, the same JSON as structured
  // content. Both are written from out.text, which may be large: the text
  // content goes out escaped piece by piece, never as a second copy.
  void SendToolOutput(const Id& id, const Tool& tool, const ToolOutput& out) {
    constexpr size_t kPiece = 1 << 20;
    Writer head(false);
    head.BeginObject().Key("jsonrpc").String("2.0").Key("id");
    id.Write(head);
    std::string line = head.Take();  // kResultLineHead and the id
    line += kResultTextOpen;
    std::string_view text = out.text;
    std::lock_guard lock(write_mu);
    std::string piece;
    while (!text.empty()) {
      size_t n = std::min(text.size(), kPiece);
      // A piece ends before a character's continuation bytes, so that no
      // character is escaped in two halves.
      for (size_t back = 0; n < text.size() && back < 3 && (text[n] & 0xC0) == 0x80; ++back) --n;
      piece.clear();
      json::AppendQuoted(piece, text.substr(0, n), false);
      line.append(piece, 1, piece.size() - 2);
      text.remove_prefix(n);
      if (line.size() >= kPiece) {
        if (!WriteLocked(line)) return;
        line.clear();
      }
    }
    line += kResultTextClose;
    if (out.is_error) {
      line += R"(,"isError":true)";
    } else if (!tool.output_schema.IsNull()) {
      line += kResultStructured;
      if (!WriteLocked(line)) return;
      line.clear();
      if (!WriteLocked(out.text)) return;
    }
    line += kResultLineEnd;
    (void)WriteLocked(line);  // a failure is kept in write_err
  }

  static std::string ResultLine(const Id& id, std::string_view result) {
    Writer w(false);
    w.BeginObject().Key("jsonrpc").String("2.0").Key("id");
    id.Write(w);
    w.Key("result").Raw(result).EndObject();
    return w.Take();
  }

  static std::string ErrorLine(const Id* id, int code, std::string_view message) {
    Writer w(false);
    w.BeginObject().Key("jsonrpc").String("2.0").Key("id");
    if (id)
      id->Write(w);
    else
      w.Null();
    w.Key("error").BeginObject().Key("code").Int(code).Key("message").String(message);
    w.EndObject().EndObject();
    return w.Take();
  }

  void SendResult(const Id& id, std::string_view result) { Send(ResultLine(id, result)); }
  void SendError(const Id* id, int code, std::string_view message) {
    Send(ErrorLine(id, code, message));
  }

  void HandleLine(std::string_view line) {
    auto msg = json::Parse(line);
    if (!msg) return SendError(nullptr, kParseError, "parse error: " + msg.error().Message());
    if (msg->IsArray()) return SendError(nullptr, kInvalidRequest, "batching not supported");
    if (!msg->IsObject())
      return SendError(nullptr, kInvalidRequest, "invalid request: not an object");

    std::optional<Id> id;
    const Value* idv = msg->FindExact("id");
    if (idv) {
      id = ParseId(*idv);
      if (!id)
        return SendError(nullptr, kInvalidRequest,
                         "invalid request: id must be a string or an integer");
    }
    const Value* rpc = msg->FindExact("jsonrpc");
    if (!rpc || rpc->AsString() != "2.0") {
      return SendError(id ? &*id : nullptr, kInvalidRequest,
                       "invalid request: jsonrpc must be \"2.0\"");
    }
    const Value* method = msg->FindExact("method");
    if (!method) return;  // a response; the server sends no requests
    if (!method->IsString()) {
      return SendError(id ? &*id : nullptr, kInvalidRequest,
                       "invalid request: method must be a string");
    }
    static const Value kNoParams;
    const Value* params = msg->FindExact("params");
    if (!params) params = &kNoParams;
    if (!id) return HandleNotification(method->AsString(), *params);
    HandleRequest(*id, method->AsString(), *params);
  }

  void HandleNotification(const std::string& method, const Value& params) {
    if (method == "notifications/initialized") {
      if (!init_requested) {
        Log("initialized notification before initialize; ignored");
      } else if (initialized) {
        Log("duplicate initialized notification; ignored");
      } else {
        initialized = true;
      }
    } else if (method == "notifications/cancelled") {
      const Value* rid = params.FindExact("requestId");
      std::optional<Id> id = rid ? ParseId(*rid) : std::nullopt;
      if (!id) return;
      std::shared_ptr<Call> call;
      {
        std::lock_guard lock(mu);
        if (auto it = inflight.find(id->Key()); it != inflight.end()) call = it->second;
      }
      if (!call) return;
      // A request its client cancelled gets no answer (the client has
      // forgotten its id): the answer is claimed here and never sent, which
      // frees the id at once and drops the handler's late answer. Claimed
      // before the handler hears of it, so that its quick return cannot
      // answer first.
      (void)Settle(*id, *call);  // false: the call's own answer was out first
      call->cancel();
    }
    // Other notifications (progress, roots changes) need nothing.
  }

  void HandleRequest(const Id& id, const std::string& method, const Value& params) {
    if (!server->opts_.refusal.empty()) {
      SendError(&id, kInternalError, server->opts_.refusal);
      if (method == "initialize") cancel();  // the session ends with its answer
      return;
    }
    {
      std::lock_guard lock(mu);
      if (inflight.contains(id.Key())) {
        return SendError(&id, kInvalidRequest,
                         base::Sprintf("request ID %s already in use", id.Text()));
      }
    }
    if (!init_requested && method != "initialize" && method != "ping") {
      return SendError(&id, kInvalidRequest,
                       base::Sprintf("method %q is invalid during session initialization", method));
    }
    if (!params.IsNull() && !params.IsObject()) {
      return SendError(&id, kInvalidParams, "invalid params: params must be an object");
    }
    if (method == "initialize") return Initialize(id, params);
    if (method == "ping") return SendResult(id, "{}");
    if (method == "tools/list") return ListTools(id, params);
    if (method == "tools/call") return StartCall(id, params);
    if (method == "logging/setLevel") {
      std::string level = params.GetString("level").value_or("");
      if (std::find(std::begin(kLogLevels), std::end(kLogLevels), level) == std::end(kLogLevels)) {
        return SendError(&id, kInvalidParams,
                         base::Sprintf("invalid params: unknown log level %q", level));
      }
      log_level = level;
      return SendResult(id, "{}");
    }
    SendError(&id, kMethodNotFound, base::Sprintf("method %q not found", method));
  }

  void Initialize(const Id& id, const Value& params) {
    if (!params.IsObject())
      return SendError(&id, kInvalidParams, "invalid params: initialize requires params");
    version = std::string(NegotiateVersion(params.GetString("protocolVersion").value_or("")));
    init_requested = true;
    Writer w(false);
    w.BeginObject();
    w.Key("capabilities").BeginObject();
    w.Key("logging").BeginObject().EndObject();
    w.Key("tools").BeginObject().Key("listChanged").Bool(true).EndObject();
    w.EndObject();
    if (!server->opts_.instructions.empty())
      w.Key("instructions").String(server->opts_.instructions);
    w.Key("protocolVersion").String(version);
    w.Key("serverInfo").BeginObject();
    w.Key("name").String(server->impl_.name).Key("version").String(server->impl_.version);
    w.EndObject().EndObject();
    SendResult(id, w.str());
  }

  void ListTools(const Id& id, const Value& params) {
    std::vector<std::shared_ptr<const Tool>> tools;
    {
      std::lock_guard lock(server->mu_);
      for (const auto& [name, t] : server->tools_) tools.push_back(t);
    }
    size_t start = 0;
    if (const Value* c = params.FindExact("cursor"); c && !c->IsNull()) {
      // Cursors are the decimal offset of the next page, as we hand them out.
      const std::string& s = c->AsString();
      char* end = nullptr;
      errno = 0;
      unsigned long long off = s.empty() ? 0 : std::strtoull(s.c_str(), &end, 10);
      if (!c->IsString() || s.empty() || *end != '\0' || errno != 0 || off == 0 ||
          off >= tools.size() || !std::isdigit(static_cast<unsigned char>(s[0]))) {
        return SendError(&id, kInvalidParams,
                         base::Sprintf("invalid cursor %s", c->Compact(false)));
      }
      start = off;
    }
    size_t end = std::min(tools.size(), start + kPageSize);
    Writer w(false);
    w.BeginObject().Key("tools").BeginArray();
    for (size_t i = start; i < end; ++i) {
      const Tool& t = *tools[i];
      w.BeginObject();
      w.Key("annotations");
      json::Encode(w, t.annotations);
      w.Key("description").String(t.description);
      w.Key("inputSchema").Write(t.input_schema);
      w.Key("name").String(t.name);
      if (!t.output_schema.IsNull()) w.Key("outputSchema").Write(t.output_schema);
      w.EndObject();
    }
    w.EndArray();
    if (end < tools.size()) w.Key("nextCursor").String(std::to_string(end));
    w.EndObject();
    SendResult(id, w.str());
  }

  void StartCall(const Id& id, const Value& params) {
    const Value* name = params.FindExact("name");
    if (!name || !name->IsString())
      return SendError(&id, kInvalidParams, "invalid params: missing tool name");
    std::shared_ptr<const Tool> tool = server->Find(name->AsString());
    if (!tool)
      return SendError(&id, kInvalidParams, base::Sprintf("unknown tool %q", name->AsString()));
    CallToolRequest req;
    req.name = name->AsString();
    req.id = id.is_string ? Value::MakeString(id.s) : Value::MakeInt(id.n);
    const Value* args = params.FindExact("arguments");
    if (!args || args->IsNull()) {
      req.arguments = Value::MakeObject();
    } else if (!args->IsObject()) {
      // Arguments of another type break the schema as a wrong property
      // does, and are worded through error_text the same way.
      return SendToolOutput(
          id, *tool,
          server->ToolErrorOutput(base::WrapError(
              "validating \"arguments\": unmarshaling arguments: " +
                  json::FoundWording(json::DecodeContext::Describe(*args)) + " is not an object",
              {ErrInvalidArguments})));
    } else {
      req.arguments = *args;
    }

    auto [cctx, ccancel] = base::WithCancel(ctx);
    auto call = std::make_shared<Call>();
    call->tool = tool;
    call->cancel = ccancel;
    if (const Value* meta = params.FindExact("_meta"); meta && meta->IsObject()) {
      const Value* token = meta->FindExact("progressToken");
      if (std::optional<Id> t = token ? ParseId(*token) : std::nullopt)
        req.progress = ProgressSender(*t, call);
    }
    {
      std::lock_guard lock(mu);
      inflight.emplace(id.Key(), call);
      ++running;
    }
    auto job = [self = shared_from_this(), tool, id, req = std::move(req), cctx = cctx, call] {
      bool cancelled;
      {
        std::lock_guard lock(self->mu);
        cancelled = call->answered;  // the client cancelled it while it waited
      }
      if (!cancelled) {
        Answer answer = RunCall(*self->server, *tool, id, req, cctx);
        call->cancel();
        // The id is free again once the client can have the answer.
        if (self->Settle(id, *call)) self->SendAnswer(id, *tool, answer);
      }
      std::lock_guard lock(self->mu);
      --self->running;
      self->cv.notify_all();
    };
    if (base::Error e = Dispatch(std::move(job))) {
      call->cancel();
      if (Settle(id, *call)) {
        SendToolOutput(id, *tool,
                       ToolOutput{true, base::Sprintf("tool %q failed: %v", tool->name, e)});
      }
      std::lock_guard lock(mu);
      --running;
      cv.notify_all();
    }
  }

  // Queues job for the call pool, starting a thread for it when none is
  // idle and the pool has room. An error when the pool has no thread at all
  // and none can be started; the job is then dropped unrun.
  base::Error Dispatch(std::function<void()> job) {
    std::unique_lock lock(mu);
    jobs.push_back(std::move(job));
    cv.notify_all();
    if (idle_threads >= jobs.size() || call_threads >= std::max<size_t>(server->opts_.max_calls, 1))
      return {};
    ++call_threads;
    lock.unlock();
    auto thread = server->opts_.start_thread([self = shared_from_this()] { self->CallLoop(); });
    lock.lock();
    if (thread) {
      thread->detach();
      return {};
    }
    --call_threads;
    // With a thread of the pool left the job waits for it; call threads
    // only end with the session, so with none the job is still the last.
    if (call_threads > 0) return {};
    jobs.pop_back();
    return thread.error();
  }

  // One thread of the call pool: runs queued jobs until the session ends.
  void CallLoop() {
    std::unique_lock lock(mu);
    for (;;) {
      ++idle_threads;
      cv.wait(lock, [&] { return !jobs.empty() || closing; });
      --idle_threads;
      if (jobs.empty()) break;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the session may end
      lock.lock();
    }
    // Last touch of the session from this thread: Run may return as soon as
    // `call_threads` drops to zero.
    --call_threads;
    cv.notify_all();
  }

  // The progress function of a call whose request carried token. It holds
  // the session weakly: a handler that outlives the session sends nothing.
  ProgressFunc ProgressSender(const Id& token, const std::shared_ptr<Call>& call) {
    std::weak_ptr<Session> weak = weak_from_this();
    return [weak, token, call](double progress, double total, std::string_view message) {
      std::shared_ptr<Session> self = weak.lock();
      if (!self) return;
      std::lock_guard lock(call->progress_mu);
      if (call->progress_closed) return;
      constexpr double kStep = 0.001;
      if (call->progressed && progress <= call->last_progress)
        progress = call->last_progress + kStep;
      call->progressed = true;
      call->last_progress = progress;
      Writer w(false);
      w.BeginObject().Key("jsonrpc").String("2.0");
      w.Key("method").String("notifications/progress");
      w.Key("params").BeginObject().Key("progressToken");
      token.Write(w);
      w.Key("progress").Double(progress);
      if (total > 0) w.Key("total").Double(total);
      if (!message.empty()) w.Key("message").String(message);
      w.EndObject().EndObject();
      self->Send(w.Take());
    };
  }

  // Claims the answer of call for the caller and frees its id; false when
  // the call has been answered already. No progress of it is sent after.
  bool Settle(const Id& id, Call& call) {
    {
      std::lock_guard lock(call.progress_mu);
      call.progress_closed = true;
    }
    std::lock_guard lock(mu);
    if (call.answered) return false;
    call.answered = true;
    if (auto it = inflight.find(id.Key()); it != inflight.end() && it->second.get() == &call)
      inflight.erase(it);
    cv.notify_all();
    return true;
  }

  // The answer line of one call.
  // A call's answer: a tool output, or a whole message line (a JSON-RPC
  // error).
  using Answer = std::variant<ToolOutput, std::string>;

  void SendAnswer(const Id& id, const Tool& tool, Answer& answer) {
    if (auto* out = std::get_if<ToolOutput>(&answer)) return SendToolOutput(id, tool, *out);
    Send(std::move(std::get<std::string>(answer)));
  }

  static Answer RunCall(const Server& server, const Tool& tool, const Id& id,
                        const CallToolRequest& req, const Context& cctx) {
    if (base::Error e = RepairedArguments(req.arguments)) return server.ToolErrorOutput(e);
    if (base::Error e = Validate(tool.input_schema, req.arguments)) {
      return server.ToolErrorOutput(
          base::WrapError("validating \"arguments\": " + e.Message(), {ErrInvalidArguments, e}));
    }
    base::Result<ToolOutput> out;
    try {
      out = tool.handler(cctx, req);
    } catch (const std::exception& e) {
      out = base::Fail(base::Errorf("tool %q failed: %s", tool.name, e.what()));
    } catch (...) {
      out = base::Fail(base::Errorf("tool %q failed", tool.name));
    }
    if (!out) return ErrorLine(&id, kInternalError, out.error().Message());
    return std::move(*out);
  }
};

Server::Server(Implementation impl, ServerOptions opts)
    : impl_(std::move(impl)), opts_(std::move(opts)) {}

Server::~Server() = default;

base::Error Server::AddTool(Tool tool) {
  if (tool.name.empty() || tool.name.size() > 128 ||
      tool.name.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") !=
          std::string::npos) {
    return base::Errorf("invalid tool name %q", tool.name);
  }
  if (!tool.handler) return base::Errorf("tool %q has no handler", tool.name);
  if (tool.input_schema.GetString("type") != std::optional<std::string>("object")) {
    return base::Errorf("tool %q: input schema must have type \"object\"", tool.name);
  }
  std::lock_guard lock(mu_);
  if (tools_.contains(tool.name)) return base::Errorf("duplicate tool %q", tool.name);
  std::string name = tool.name;
  tools_.emplace(std::move(name), std::make_shared<const Tool>(std::move(tool)));
  return {};
}

std::vector<std::string> Server::ToolNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, t] : tools_) names.push_back(name);
  return names;
}

std::shared_ptr<const Tool> Server::Find(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : it->second;
}

base::Error Server::Run(const Context& ctx, Transport t) {
  auto s = std::make_shared<Session>();
  s->server = this;
  s->out_fd = t.out;
  std::tie(s->ctx, s->cancel) = base::WithCancel(ctx);

  auto wake = std::make_shared<WakePipe>();
  if (wake->r < 0) return base::Errorf("mcp: pipe: %s", std::strerror(errno));
  auto stop_wake = base::AfterFunc(s->ctx, [wake] { wake->Wake(); });

  base::Error read_err;
  std::string buf;
  size_t scanned = 0;     // bytes of buf known to hold no newline
  bool skipping = false;  // inside a line already answered as too long
  const size_t max_line = opts_.max_message;
  auto too_long = [&] {
    s->SendError(nullptr, kParseError,
                 base::Sprintf("parse error: message longer than %d bytes", max_line));
  };
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{t.in, POLLIN, 0}, {wake->r, POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      read_err = base::Errorf("mcp: poll: %s", std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) break;  // the session was cancelled
    if (fds[0].revents == 0) continue;
    ssize_t n = read(t.in, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      read_err = base::Errorf("mcp: reading messages: %s", std::strerror(errno));
      break;
    }
    if (n == 0) {
      if (!skipping && !IsBlank(buf)) s->HandleLine(buf);
      std::lock_guard lock(s->write_mu);
      s->eof = true;
      break;
    }
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      size_t nl = buf.find('\n', scanned);
      if (nl == std::string::npos) break;
      std::string_view line(buf.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (skipping) {
        skipping = false;
      } else if (line.size() > max_line) {
        too_long();
      } else if (!IsBlank(line)) {
        s->HandleLine(line);
      }
      start = nl + 1;
      scanned = start;
      if (s->ctx.Done()) break;
    }
    buf.erase(0, start);
    scanned = buf.size();
    if (buf.size() > max_line) {  // an unfinished line already past the limit
      if (!skipping) too_long();
      skipping = true;
      buf.clear();
      scanned = 0;
    }
    if (s->ctx.Done()) break;
  }

  bool input_ended;
  {
    std::lock_guard lock(s->write_mu);
    input_ended = s->eof;
  }
  // The end of input means the client went: the calls it left are cancelled
  // at once, as a cancelled context cancels them, and their answers go
  // nowhere (Send drops them).
  if (input_ended) s->cancel();
  // The (cancelled) calls return before the session ends, unless a call
  // that does not listen to its context outlives the grace after the end of
  // input: then the session ends without it.
  bool outlived = false;
  {
    std::unique_lock lock(s->mu);
    if (input_ended) {
      outlived = !s->cv.wait_for(lock, opts_.end_grace, [&] { return s->running == 0; });
    } else {
      s->cv.wait(lock, [&] { return s->running == 0; });
    }
    s->closing = true;
    s->cv.notify_all();
    if (!outlived) s->cv.wait(lock, [&] { return s->call_threads == 0; });
  }
  stop_wake();
  s->cancel();

  std::lock_guard lock(s->write_mu);
  if (s->write_err && !s->eof) return s->write_err;
  if (base::Error e = ctx.Err()) return e;
  if (outlived) return ErrCallsOutlived;
  return read_err;
}

}  // namespace quarn::lib::mcp
