// Fuzz entry point for the MCP server's framing and dispatch.
//
// The input is the whole client side of a session, fed through a pipe to a
// server with two tools (one that echoes, one that waits a little). Checks:
// the session ends when the input ends, and every line the server writes is
// one JSON-RPC 2.0 object.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/mcp/server.h"

namespace {

namespace json = quarn::lib::json;
namespace mcp = quarn::lib::mcp;
namespace base = quarn::lib::base;

struct EchoIn {
  std::string text;
  int64_t times = 0;
  std::vector<std::string> tags;
};
// The parameter is unnamed and never read: its type alone picks the overload. The static record is
// built once, on the first call, and the returned reference stays valid until the program exits.
const json::Record<EchoIn>& JsonRecord(const EchoIn*) {
  static const json::Record<EchoIn> r(
      "fuzz.EchoIn", {json::Field("text", &EchoIn::text), json::Field("times", &EchoIn::times),
                      json::Field("tags", &EchoIn::tags, json::kOmitEmpty)});
  return r;
}
struct EchoOut {
  std::string text;
};
const json::Record<EchoOut>& JsonRecord(const EchoOut*) {
  static const json::Record<EchoOut> r("fuzz.EchoOut", {json::Field("text", &EchoOut::text)});
  return r;
}
struct WaitIn {
  int64_t ms = 0;
};
const json::Record<WaitIn>& JsonRecord(const WaitIn*) {
  static const json::Record<WaitIn> r("fuzz.WaitIn", {json::Field("ms", &WaitIn::ms)});
  return r;
}

// Aborts in every build type, unlike assert, so the fuzzer counts a broken check as a crash.
void Require(bool ok) {
  if (!ok) std::abort();
}

std::unique_ptr<mcp::Server> NewServer() {
  mcp::ServerOptions opts;
  opts.log = [](std::string_view) {};
  auto s = std::make_unique<mcp::Server>(mcp::Implementation{"fuzz", "1.0"}, std::move(opts));
  Require(
      !s->AddTool<EchoIn, EchoOut>({"echo", "Echoes.", {}, std::nullopt},
                                   [](const quarn::lib::base::Context&, const mcp::CallToolRequest&,
                                      const EchoIn& in) -> base::Result<EchoOut> {
                                     // One fixed text takes the handler's error path, so an input
                                     // can reach failed tool calls as well as good ones.
                                     if (in.text == "fail")
                                       return base::Fail(base::NewError("[validation] failed"));
                                     return EchoOut{in.text};
                                   }));
  Require(!s->AddTool<WaitIn, EchoOut>(
      {"wait", "Waits up to 20 ms.", {}, std::nullopt},
      [](const quarn::lib::base::Context& ctx, const mcp::CallToolRequest&,
         const WaitIn& in) -> base::Result<EchoOut> {
        // Clamped so that no single call asks for more than 20 ms: -5 becomes 0, 500 becomes 20,
        // and 7 stays 7.
        auto ms = std::chrono::milliseconds(in.ms < 0 ? 0 : in.ms > 20 ? 20 : in.ms);
        if (base::Error err = ctx.WaitFor(ms)) return base::Fail(err);
        return EchoOut{"done"};
      }));
  return s;
}

}  // namespace

// Writer and reader each have a thread of their own because a pipe holds a limited amount: feeding
// a large input or collecting many answers on the thread that runs the server could block for
// good.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int in[2], out[2];
  Require(pipe(in) == 0 && pipe(out) == 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(in[1], data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  // Filled only by the reader thread and looked at only after its join, so it needs no lock.
  std::string answers;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      answers.append(buf, static_cast<size_t>(n));
    }
  });
  auto server = NewServer();
  base::Error err = server->Run(base::Background(), {in[0], out[1]});
  // Must come before reader.join(): the reader's loop ends at end of file, which needs the write
  // end closed.
  close(out[1]);
  writer.join();
  reader.join();
  close(in[0]);
  close(out[0]);
  Require(!err);

  std::string_view rest = answers;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    Require(nl != std::string_view::npos);  // every answer is a whole line
    auto msg = json::Parse(rest.substr(0, nl));
    Require(msg.has_value() && msg->IsObject());
    const json::Value* rpc = msg->FindExact("jsonrpc");
    Require(rpc && rpc->AsString() == "2.0");
    // Drops the line with its newline, so output that ends in a newline leaves rest empty and ends
    // the loop.
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
