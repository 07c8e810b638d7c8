// A Model Context Protocol server over a line-delimited JSON-RPC 2.0 stream.
//
// The server offers tools. Each tool has a name, a description, annotations
// and an input and an output schema; a typed tool derives both schemas from
// its input and output records' field tables (schema.h), so that schema,
// decoder and encoder always agree. A call's arguments are validated against
// the input schema before they are decoded and handed to the handler; the
// handler's result is validated against the output schema while it is
// encoded, and sent both as structured content and as its JSON text, both
// written from the one encoded text.
//
// Run serves one session: one message a line on the input, one compact
// message a line on the output. Malformed lines and unknown methods get
// JSON-RPC errors and the session goes on. Tool calls run on the session's
// pool of at most ServerOptions::max_calls threads, started as calls come;
// calls beyond it wait their turn in arrival order, and a call for which no
// thread can be had at all is answered with a tool error. Each call has a
// context that ends when the client cancels the call
// (notifications/cancelled) or when Run's context ends. A call the client
// cancelled is never answered, as the protocol asks: its id is free at once,
// even when its handler is slow to stop, and whatever the handler returns
// later is dropped; one still waiting for a thread never runs. A call
// cancelled by Run's context is answered with its handler's result. End of
// input ends the session at once: the running and waiting calls are
// cancelled as by a cancelled context, nothing is written after it (their
// answers go nowhere, the client having gone), and
// the session ends once they have returned, or after
// ServerOptions::end_grace without those still running. A cancelled context
// ends it at once too, after the (cancelled) calls have returned.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/json/json.h"
#include "lib/mcp/schema.h"

namespace quarn::lib::mcp {

// The protocol versions the server speaks, newest first. A client asking for
// another gets the newest.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};
inline constexpr std::string_view kLatestProtocolVersion = kProtocolVersions[0];
// The version answered for a client's requested version.
std::string_view NegotiateVersion(std::string_view requested);

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// What a tool error about the call's arguments wraps: a schema violation of
// the input, arguments that do not decode into the tool's input record, or
// a string in them that is not valid UTF-8 (bytes outside UTF-8, an
// unpaired surrogate escape: refused rather than read as U+FFFD).
// Such errors pass through ServerOptions::error_text like the handlers'.
extern const base::Error ErrInvalidArguments;

// What Run returns when the input ended and a cancelled call had not
// returned within ServerOptions::end_grace: the session is over but that
// handler still runs, so the server and what its handlers use must stay
// until the process ends.
extern const base::Error ErrCallsOutlived;

// Hints that clients show or use to decide on approval. On the wire a false
// read-only or idempotent hint and an empty title are left out; the
// destructive and open-world hints are written whenever they are set.
struct ToolAnnotations {
  std::optional<bool> destructive_hint;
  bool idempotent_hint = false;
  std::optional<bool> open_world_hint;
  bool read_only_hint = false;
  std::string title;
};
const json::Record<ToolAnnotations>& JsonRecord(const ToolAnnotations*);

// Tells the client how far a call has come, as a notifications/progress
// message with the call's progress token: progress is what is done so far,
// total the whole amount when known (0 or below: left out), message a line
// for people (empty: left out). Each notification's progress exceeds the one
// before, as the protocol asks: a value that does not (a heartbeat while
// nothing finished) is sent a thousandth above the last. Nothing is sent
// once the call has been answered. Safe to call from any thread.
using ProgressFunc = std::function<void(double progress, double total, std::string_view message)>;

// What a handler learns about the call besides its decoded input.
struct CallToolRequest {
  std::string name;
  json::Value arguments;  // as the client sent them; {} when absent or null
  json::Value id;         // the request's id
  // Set when the request asked for progress (params._meta.progressToken, a
  // string or an integer); empty otherwise.
  ProgressFunc progress;
};

// What a tool call produces before it is sent: either a tool error (a text
// shown to the model, isError set) or the result's JSON text.
struct ToolOutput {
  bool is_error = false;
  std::string text;
};

// A tool as the protocol sees it. `handler` gets the raw arguments, already
// validated against `input_schema`; it returns the tool output, or an error
// that fails the request itself (a JSON-RPC error with kInternalError).
struct Tool {
  std::string name;
  std::string description;
  ToolAnnotations annotations;
  json::Value input_schema;
  json::Value output_schema;  // null for none
  std::function<base::Result<ToolOutput>(const Context&, const CallToolRequest&)> handler;
};

// What a typed tool declares; the schemas come from its records unless an
// input schema is given (for example one made by InputSchema with replaced
// descriptions).
struct ToolSpec {
  std::string name;
  std::string description;
  ToolAnnotations annotations;
  std::optional<json::Value> input_schema;
};

template <class In, class Out>
using ToolHandler =
    std::function<base::Result<Out>(const Context&, const CallToolRequest&, const In&)>;

struct Implementation {
  std::string name;
  std::string version;
};

struct ServerOptions {
  // Sent to the client in the initialize result; left out when empty.
  std::string instructions;
  // Where protocol irregularities that get no answer are reported (an early
  // or repeated initialized notification); standard error by default.
  std::function<void(std::string_view)> log;
  // The longest message line read. A longer one is answered with a parse
  // error as soon as it passes the limit; the rest of it, up to its line
  // end, is skipped and the session goes on with the next line.
  size_t max_message = 16 << 20;
  // After the end of input, how long the cancelled calls may take to return
  // before Run ends the session without them (ErrCallsOutlived).
  std::chrono::milliseconds end_grace{500};
  // The most tool calls that run at once (at least one). A call's handler
  // may start threads of its own (a batch's fetches), so this bounds the
  // session's threads too.
  size_t max_calls = 16;
  // How the session starts its threads; tests pass one that fails.
  base::ThreadStarter start_thread = base::StartThread;
  // The text of a tool error made from an error (a typed tool's handler
  // error, or one that wraps ErrInvalidArguments); the error's message when
  // unset.
  std::function<std::string(const base::Error&)> error_text;
  // When not empty, the server cannot serve: every request, initialize
  // included, is answered with a JSON-RPC error (kInternalError) carrying
  // this text, so that the client shows why, and the session ends once
  // initialize has been answered.
  std::string refusal;
};

// Both ends of a session. The server reads `in` and writes `out`; it closes
// neither.
struct Transport {
  int in = 0;
  int out = 1;
};
inline Transport StdioTransport() {
  return {0, 1};
}

// The bytes of the answer line that carries a tool result whose JSON text
// is result_json, as the session writes it: that text both as the text
// content (quoted, so escaped once more) and as the structured content,
// with the line's envelope and line end; the request id's own length is
// not counted.
size_t ResultLineBytes(std::string_view result_json);

// Turns number literals with an integral value into integer literals
// ("5.0" and "5e0" become "5"), so that integer fields accept every number
// that the schema counts as an integer. Iterative; any depth.
void NormalizeIntegers(json::Value& v);

namespace detail {
// Validates an encoded tool result against the output schema.
base::Result<ToolOutput> FinishOutput(base::Result<std::string> encoded, const json::Value& schema);
// The result a writer wrote while `check` watched it, or why it fails.
base::Result<ToolOutput> FinishOutput(json::Writer& w, const WriteValidator& check);

// A typed tool's result encoded and checked against the output schema as
// it is written, so that the encoded text is never parsed again.
template <class Out>
base::Result<ToolOutput> EncodeOutput(const Out& out, const json::Value& schema) {
  json::Writer w;
  WriteValidator check(schema);
  w.SetObserver(&check);
  json::Encode(w, out);
  w.SetObserver(nullptr);
  return FinishOutput(w, check);
}
}  // namespace detail

class Server {
 public:
  Server(Implementation impl, ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a tool. Fails on a repeated name, a name that is empty, longer than
  // 128 bytes or holds other characters than ASCII letters, digits, "_", "-"
  // and ".", and on an input schema that is not an object schema.
  base::Error AddTool(Tool tool);

  // Adds a typed tool; fails when a schema cannot be derived.
  template <class In, class Out>
  base::Error AddTool(ToolSpec tool_def, ToolHandler<In, Out> handler);

  // The registered tools, ordered by name as tools/list returns them.
  std::vector<std::string> ToolNames() const;

  // Serves one session on `t` (see the file comment). Returns no error when
  // the input ended and every call has returned (ErrCallsOutlived when one
  // outlived the grace), the context's error when `ctx` ended first, and the
  // write error when the output failed while the input was still open. Only
  // one Run at a time.
  base::Error Run(const Context& ctx, Transport t);

 private:
  struct Session;
  friend struct Session;
  std::shared_ptr<const Tool> Find(std::string_view name) const;
  // A tool error with the text error_text gives for err.
  ToolOutput ToolErrorOutput(const base::Error& err) const {
    return ToolOutput{true, opts_.error_text ? opts_.error_text(err) : err.Message()};
  }

  Implementation impl_;
  ServerOptions opts_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Tool>> tools_;
};

template <class In, class Out>
base::Error Server::AddTool(ToolSpec tool_def, ToolHandler<In, Out> handler) {
  static_assert(json::detail::HasRecord<In> && json::detail::HasRecord<Out>,
                "tool input and output are records with a field table");
  Tool t;
  t.name = std::move(tool_def.name);
  t.description = std::move(tool_def.description);
  t.annotations = std::move(tool_def.annotations);
  if (tool_def.input_schema) {
    t.input_schema = std::move(*tool_def.input_schema);
  } else {
    auto s = SchemaFor<In>();
    if (!s)
      return base::Errorf("tool %q: input schema for %s: %w", t.name, json::TypeOf<In>()->name,
                          s.error());
    t.input_schema = std::move(*s);
  }
  auto out = SchemaFor<Out>();
  if (!out)
    return base::Errorf("tool %q: output schema for %s: %w", t.name, json::TypeOf<Out>()->name,
                        out.error());
  t.output_schema = std::move(*out);
  t.handler = [this, h = std::move(handler), schema = t.output_schema](
                  const Context& ctx, const CallToolRequest& req) -> base::Result<ToolOutput> {
    json::Value args = req.arguments;
    NormalizeIntegers(args);
    In in{};
    if (base::Error e = json::Decode(args, in))
      return ToolErrorOutput(base::WrapError(e.Message(), {ErrInvalidArguments, e}));
    base::Result<Out> r = h(ctx, req, in);
    if (!r) return ToolErrorOutput(r.error());
    return detail::EncodeOutput(*r, schema);
  };
  return AddTool(std::move(t));
}

}  // namespace quarn::lib::mcp
