// A small MCP server on standard input and output for the interoperability
// tests: `echo` exercises schemas, decoding and encoding of every field
// shape, `slow` waits until its time is up or the call is cancelled.
//
// Exit codes: 0 at end of input, 6 after SIGINT or SIGTERM, 4 on any other
// failure of the session.
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/mcp/server.h"

namespace quarn::interop {

namespace json = lib::json;
namespace mcp = lib::mcp;
namespace base = lib::base;

struct Note {
  std::string author;
  std::optional<int64_t> stars;
};
const json::Record<Note>& JsonRecord(const Note*) {
  static const json::Record<Note> r("interop.Note",
                                    {
                                        json::Field("author", &Note::author),
                                        json::Field("stars", &Note::stars, json::kOmitEmpty),
                                    });
  return r;
}

struct EchoInput {
  std::string text;
  int64_t times = 0;
  bool upper = false;
  std::optional<std::vector<std::string>> tags;
  std::optional<Note> note;
};
const json::Record<EchoInput>& JsonRecord(const EchoInput*) {
  static const json::Record<EchoInput> r(
      "interop.EchoInput",
      {
          json::Field("text", &EchoInput::text, 0, "text to echo back"),
          json::Field("times", &EchoInput::times, json::kOmitEmpty, "repeat count (default 1)"),
          json::Field("upper", &EchoInput::upper, json::kOmitEmpty, "upper-case the text"),
          json::Field("tags", &EchoInput::tags, json::kOmitEmpty, "labels to count"),
          json::Field("note", &EchoInput::note, json::kOmitEmpty),
      });
  return r;
}

struct EchoOutput {
  std::string text;
  std::optional<int64_t> times;
  std::optional<std::vector<std::string>> tags;
  std::map<std::string, int64_t> lengths;
  std::optional<Note> note;
  std::optional<std::vector<std::string>> warnings;  // required, and null when none
};
const json::Record<EchoOutput>& JsonRecord(const EchoOutput*) {
  static const json::Record<EchoOutput> r(
      "interop.EchoOutput", {
                                json::Field("text", &EchoOutput::text),
                                json::Field("times", &EchoOutput::times, json::kOmitEmpty),
                                json::Field("tags", &EchoOutput::tags, json::kOmitEmpty),
                                json::Field("lengths", &EchoOutput::lengths, json::kOmitEmpty),
                                json::Field("note", &EchoOutput::note, json::kOmitEmpty),
                                json::Field("warnings", &EchoOutput::warnings),
                            });
  return r;
}

struct SlowInput {
  int64_t ms = 0;
};
const json::Record<SlowInput>& JsonRecord(const SlowInput*) {
  static const json::Record<SlowInput> r(
      "interop.SlowInput", {json::Field("ms", &SlowInput::ms, json::kOmitEmpty,
                                        "milliseconds to wait (default: until cancelled)")});
  return r;
}

struct SlowOutput {
  std::string status;
};
const json::Record<SlowOutput>& JsonRecord(const SlowOutput*) {
  static const json::Record<SlowOutput> r("interop.SlowOutput",
                                          {json::Field("status", &SlowOutput::status)});
  return r;
}

base::Error Register(mcp::Server& s) {
  mcp::ToolAnnotations read_only;
  read_only.read_only_hint = true;
  read_only.open_world_hint = true;
  auto echo_schema = mcp::InputSchema<EchoInput>({{"times", "how many times to repeat the text"}});
  if (!echo_schema) return echo_schema.error();
  if (base::Error e = s.AddTool<EchoInput, EchoOutput>(
          {"echo", "Echo text back.", read_only, std::move(*echo_schema)},
          [](const Context&, const mcp::CallToolRequest&,
             const EchoInput& in) -> base::Result<EchoOutput> {
            if (in.text.empty()) return base::Fail(base::NewError("[validation] text is required"));
            EchoOutput out;
            int64_t n = in.times > 0 ? in.times : 1;
            for (int64_t i = 0; i < n; ++i) out.text += in.text;
            if (in.upper) {
              for (char& c : out.text)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            if (in.times != 0) out.times = in.times;
            out.tags = in.tags;
            if (in.tags) {
              for (const auto& t : *in.tags) out.lengths[t] = static_cast<int64_t>(t.size());
            }
            out.note = in.note;
            return out;
          }))
    return e;

  mcp::ToolAnnotations local;
  local.open_world_hint = false;
  return s.AddTool<SlowInput, SlowOutput>(
      {"slow", "Wait for a while.", local, std::nullopt},
      [](const Context& ctx, const mcp::CallToolRequest&,
         const SlowInput& in) -> base::Result<SlowOutput> {
        std::fprintf(stderr, "slow: started\n");
        base::Error err = in.ms > 0 ? ctx.WaitFor(std::chrono::milliseconds(in.ms)) : ctx.Wait();
        if (err) {
          std::fprintf(stderr, "slow: cancelled: %s\n", err.Message().c_str());
          return base::Fail(base::Errorf("[cancelled] slow: %w", err));
        }
        return SlowOutput{"done"};
      });
}

int Main() {
  std::signal(SIGPIPE, SIG_IGN);
  Context ctx = lib::base::SignalContext();
  mcp::ServerOptions opts;
  opts.instructions = "Test server: echo and slow.";
  mcp::Server server({"quarn-interop", "0.0.1"}, std::move(opts));
  if (base::Error e = Register(server)) {
    std::fprintf(stderr, "register tools: %s\n", e.Message().c_str());
    return 4;
  }
  base::Error err = server.Run(ctx, mcp::StdioTransport());
  if (base::Is(err, lib::base::Canceled)) return 6;
  if (err) {
    std::fprintf(stderr, "mcp server failed: %s\n", err.Message().c_str());
    return 4;
  }
  return 0;
}

}  // namespace quarn::interop

int main() {
  return quarn::interop::Main();
}
