#include "lib/mcp/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::lib::mcp {
namespace {

using namespace std::chrono_literals;

struct EchoIn {
  std::string text;
  int64_t times = 0;
  std::vector<std::string> tags;
};
const json::Record<EchoIn>& JsonRecord(const EchoIn*) {
  static const json::Record<EchoIn> r("mcp.EchoIn",
                                      {
                                          json::Field("text", &EchoIn::text, 0, "text to echo"),
                                          json::Field("times", &EchoIn::times, json::kOmitEmpty),
                                          json::Field("tags", &EchoIn::tags, json::kOmitEmpty),
                                      });
  return r;
}

struct EchoOut {
  std::string text;
  std::optional<int64_t> times;
};
const json::Record<EchoOut>& JsonRecord(const EchoOut*) {
  static const json::Record<EchoOut> r("mcp.EchoOut",
                                       {
                                           json::Field("text", &EchoOut::text),
                                           json::Field("times", &EchoOut::times, json::kOmitEmpty),
                                       });
  return r;
}

struct SlowIn {
  int64_t ms = 0;  // 0: until cancelled
};
const json::Record<SlowIn>& JsonRecord(const SlowIn*) {
  static const json::Record<SlowIn> r("mcp.SlowIn",
                                      {json::Field("ms", &SlowIn::ms, json::kOmitEmpty)});
  return r;
}

struct SlowOut {
  std::string status;
};
const json::Record<SlowOut>& JsonRecord(const SlowOut*) {
  static const json::Record<SlowOut> r("mcp.SlowOut", {json::Field("status", &SlowOut::status)});
  return r;
}

// A server with the tools the tests call.
std::unique_ptr<Server> TestServer(std::vector<std::string>* log = nullptr,
                                   ServerOptions opts = {}) {
  opts.instructions = "Be nice.";
  opts.log = [log](std::string_view msg) {
    if (log) log->emplace_back(msg);
  };
  auto s = std::make_unique<Server>(Implementation{"test", "1.2.3"}, std::move(opts));
  ToolAnnotations ro;
  ro.read_only_hint = true;
  ro.open_world_hint = true;
  base::Error e = s->AddTool<EchoIn, EchoOut>(
      {"echo", "Echoes text.", ro, std::nullopt},
      [](const Context&, const CallToolRequest&, const EchoIn& in) -> base::Result<EchoOut> {
        if (in.text == "fail") return base::Fail(base::NewError("[validation] fail requested"));
        EchoOut out{in.text, std::nullopt};
        if (in.times != 0) out.times = in.times;
        return out;
      });
  EXPECT_FALSE(e) << e.Message();
  ToolAnnotations local;
  local.open_world_hint = false;
  e = s->AddTool<SlowIn, SlowOut>(
      {"slow", "Waits.", local, std::nullopt},
      [](const Context& ctx, const CallToolRequest&, const SlowIn& in) -> base::Result<SlowOut> {
        base::Error err = in.ms > 0 ? ctx.WaitFor(std::chrono::milliseconds(in.ms)) : ctx.Wait();
        if (err) return base::Fail(base::Errorf("[cancelled] slow: %w", err));
        return SlowOut{"done"};
      });
  EXPECT_FALSE(e) << e.Message();
  // A tool whose declared output schema its results do not meet.
  Tool bad;
  bad.name = "bad";
  bad.input_schema = *json::Parse(R"({"type":"object"})");
  bad.output_schema = *json::Parse(R"({"type":"object","required":["x"]})");
  bad.handler = [schema = bad.output_schema](const Context&, const CallToolRequest&) {
    return detail::FinishOutput(std::string(R"({"y":1})"), schema);
  };
  e = s->AddTool(std::move(bad));
  EXPECT_FALSE(e) << e.Message();
  return s;
}

// Runs a server on two pipes and talks to it line by line.
class Session {
 public:
  explicit Session(Server& s, Context ctx = Background()) {
    EXPECT_EQ(pipe(in_), 0);
    EXPECT_EQ(pipe(out_), 0);
    thread_ = std::thread([this, &s, ctx] { result_ = s.Run(ctx, {in_[0], out_[1]}); });
  }
  ~Session() {
    CloseInput();
    if (thread_.joinable()) thread_.join();
    for (int fd : {in_[0], out_[0], out_[1]})
      if (fd >= 0) close(fd);
  }

  void Send(std::string_view text) {
    std::string line(text);
    line += '\n';
    ASSERT_EQ(write(in_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Bytes without a line end.
  void SendRaw(std::string_view bytes) {
    ASSERT_EQ(write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next line the server writes, or "" after ten seconds or at the end.
  std::string Recv() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return "";
      char chunk[4096];
      ssize_t n = read(out_[0], chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Call(std::string_view line) {
    Send(line);
    return Recv();
  }
  // What the server has written and the test not read yet, without waiting.
  std::string Available() {
    for (;;) {
      pollfd p{out_[0], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      char chunk[4096];
      ssize_t n = read(out_[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buf_.append(chunk, static_cast<size_t>(n));
    }
    return std::exchange(buf_, std::string());
  }
  void Initialize() {
    Call(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  void CloseInput() {
    if (in_[1] >= 0) close(in_[1]);
    in_[1] = -1;
  }
  void CloseOutput() {
    close(out_[0]);
    out_[0] = -1;
  }
  base::Error Wait() {
    thread_.join();
    return result_;
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string buf_;
  std::thread thread_;
  base::Error result_;
};

// An oversized message is answered once with a parse error, however it
// arrives, and the session goes on with the next line; memory stays bounded
// by the limit (an endless line is skipped, never collected).
TEST(ServerTest, OversizedMessageIsAParseErrorAndTheSessionGoesOn) {
  ServerOptions opts;
  opts.max_message = 100;
  Server srv({"test", "1"}, opts);
  Session s(srv);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string too_long =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: message longer than 100 bytes"}})";
  EXPECT_EQ(s.Call(std::string(101, 'x')), too_long);
  EXPECT_EQ(s.Call(ping), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // Exactly at the limit is read.
  std::string padded = ping;
  padded.insert(1, 100 - ping.size(), ' ');
  EXPECT_EQ(s.Call(padded), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // A long line in many pieces: one error, the rest of it skipped.
  std::string piece(1000, 'y');
  for (int i = 0; i < 50; ++i) s.SendRaw(piece);
  s.Send(R"(","tail":1})");
  EXPECT_EQ(s.Recv(), too_long);
  EXPECT_EQ(s.Call(ping), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  s.CloseInput();
  EXPECT_FALSE(s.Wait());
}

TEST(ServerTest, InitializeNegotiatesTheVersion) {
  auto srv = TestServer();
  const std::pair<const char*, const char*> cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {"", "2025-11-25"},
  };
  for (auto [asked, got] : cases) {
    Session s(*srv);
    EXPECT_EQ(
        s.Call(
            std::string(
                R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
            asked + R"("}})"),
        std::string(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"logging":{},"tools":)"
                    R"({"listChanged":true}},"instructions":"Be nice.","protocolVersion":")") +
            got + R"(","serverInfo":{"name":"test","version":"1.2.3"}}})");
  }
}

TEST(ServerTest, LifecycleAndEnvelopeErrors) {
  std::vector<std::string> log;
  auto srv = TestServer(&log);
  Session s(*srv);
  // An early initialized notification is only logged.
  s.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  struct Step {
    const char* send;
    const char* want;
  };
  const Step steps[] = {
      {R"({"jsonrpc":"2.0","id":"p","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"method \"tools/list\" is invalid during session initialization"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"invalid params: initialize requires params"}})"},
      {"{not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: invalid character 'n' looking for beginning of object key string"}})"},
      {R"([{"jsonrpc":"2.0","id":3,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batching not supported"}})"},
      {"42",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: not an object"}})"},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"invalid request: jsonrpc must be \"2.0\""}})"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: id must be a string or an integer"}})"},
      // An integral number id is echoed as an integer.
      {R"({"jsonrpc":"2.0","id":5.0,"method":"ping"})", R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{}})", nullptr},
      {R"({"jsonrpc":"2.0","id":7,"method":"prompts/get"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"method \"prompts/get\" not found"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"logging/setLevel","params":{"level":"loud"}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"invalid params: unknown log level \"loud\""}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"logging/setLevel","params":{"level":"debug"}})",
       R"({"jsonrpc":"2.0","id":9,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/list","params":{"cursor":"zz"}})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"invalid cursor \"zz\""}})"},
  };
  for (const Step& st : steps) {
    std::string got = s.Call(st.send);
    if (st.want) {
      EXPECT_EQ(got, st.want) << st.send;
    }
  }
  // Notifications, responses and blank lines get no answer; CRLF endings work.
  s.Send(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})");
  s.Send(R"({"jsonrpc":"2.0","id":99,"result":{}})");
  s.Send("   ");
  s.Send("{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"ping\"}\r");
  EXPECT_EQ(s.Recv(), R"({"jsonrpc":"2.0","id":11,"result":{}})");
  s.CloseInput();
  EXPECT_FALSE(s.Wait());
  EXPECT_EQ(log, std::vector<std::string>{"initialized notification before initialize; ignored"});
}

TEST(ServerTest, ListsToolsByNameWithSchemas) {
  auto srv = TestServer();
  Session s(*srv);
  s.Initialize();
  EXPECT_EQ(
      s.Call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"
      R"({"annotations":{},"description":"","inputSchema":{"type":"object"},"name":"bad",)"
      R"("outputSchema":{"type":"object","required":["x"]}},)"
      R"({"annotations":{"openWorldHint":true,"readOnlyHint":true},"description":"Echoes text.",)"
      R"("inputSchema":{"type":"object","properties":{"text":{"type":"string","description":"text to echo"},)"
      R"("times":{"type":"integer"},"tags":{"type":["null","array"],"items":{"type":"string"}}},)"
      R"("required":["text"],"additionalProperties":false},"name":"echo",)"
      R"("outputSchema":{"type":"object","properties":{"text":{"type":"string"},)"
      R"("times":{"type":["null","integer"]}},"required":["text"],"additionalProperties":false}},)"
      R"({"annotations":{"openWorldHint":false},"description":"Waits.",)"
      R"("inputSchema":{"type":"object","properties":{"ms":{"type":"integer"}},"additionalProperties":false},)"
      R"("name":"slow","outputSchema":{"type":"object","properties":{"status":{"type":"string"}},)"
      R"("required":["status"],"additionalProperties":false}}]}})");
}

TEST(ServerTest, ToolCalls) {
  auto srv = TestServer();
  Session s(*srv);
  s.Initialize();
  const auto call = [](const char* id, const char* name, const char* args) {
    return std::string(R"({"jsonrpc":"2.0","id":)") + id +
           R"(,"method":"tools/call","params":{"name":")" + name + "\"" +
           (args ? std::string(R"(,"arguments":)") + args : "") + "}}";
  };
  const auto text_result = [](const char* id, const std::string& text, bool error) {
    return std::string(R"({"jsonrpc":"2.0","id":)") + id +
           R"(,"result":{"content":[{"type":"text","text":)" + json::Quote(text, false) + "}]" +
           (error ? R"(,"isError":true)" : "");
  };
  struct Case {
    std::string send;
    std::string want;
  };
  const Case cases[] = {
      // Success: the JSON text and the structured content are the same value.
      {call("1", "echo", R"({"text":"a<b","times":2.0})"),
       text_result("1", R"({"text":"a\u003cb","times":2})", false) +
           R"(,"structuredContent":{"text":"a\u003cb","times":2}}})"},
      // Validation before decoding: missing, extra and mistyped arguments.
      {call("2", "echo", nullptr),
       text_result(
           "2",
           R"(validating "arguments": validating root: required: missing properties: ["text"])",
           true) +
           "}}"},
      {call("3", "echo", R"({"text":"x","Text":"y"})"),
       text_result(
           "3",
           R"(validating "arguments": validating root: unexpected additional properties ["Text"])",
           true) +
           "}}"},
      {call("4", "echo", R"({"text":"x","times":"2"})"),
       text_result(
           "4",
           R"(validating "arguments": validating /properties/times: type: 2 has type "string", want "integer")",
           true) +
           "}}"},
      {call("5", "echo", R"(["x"])"),
       text_result("5",
                   R"(validating "arguments": unmarshaling arguments: an array is not an object)",
                   true) +
           "}}"},
      // Integral but beyond int64: the decoder's message.
      {call("6", "echo", R"({"text":"x","times":1e20})"),
       text_result("6", "field times cannot hold 100000000000000000000 (it takes a whole number)",
                   true) +
           "}}"},
      {call("7", "echo", R"({"text":"fail"})"),
       text_result("7", "[validation] fail requested", true) + "}}"},
      {call("8", "nope", "{}"),
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"unknown tool \"nope\""}})"},
      {call("9", "bad", "{}"),
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"validating tool output: validating root: required: missing properties: [\"x\"]"}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{}})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"invalid params: missing tool name"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Call(c.send), c.want) << c.send;
}

// Argument errors pass through error_text like handler errors, marked by
// what they wrap.
TEST(ServerTest, ArgumentErrorsReachErrorText) {
  ServerOptions opts;
  opts.error_text = [](const base::Error& e) {
    return (base::Is(e, ErrInvalidArguments) ? "[args] " : "[other] ") + e.Message();
  };
  auto srv = TestServer(nullptr, std::move(opts));
  Session s(*srv);
  s.Initialize();
  for (
      auto [args, want] : {
          std::pair<const char*, const char*>{R"({})",
                                              R"("text":"[args] validating \"arguments\")"},
          {R"({"text":"x","times":1e20})", R"("text":"[args] field times cannot hold)"},
          {R"({"text":"fail"})", R"("text":"[other] [validation] fail requested")"},
          // Arguments that are no object at all.
          {R"(["x"])",
           R"("text":"[args] validating \"arguments\": unmarshaling arguments: an array is not an object")"},
          {R"("x")",
           R"("text":"[args] validating \"arguments\": unmarshaling arguments: a string is not an object")"},
          {R"(5)",
           R"("text":"[args] validating \"arguments\": unmarshaling arguments: a number is not an object")"},
          {R"(false)",
           R"("text":"[args] validating \"arguments\": unmarshaling arguments: true or false is not an object")"},
          // Text the reader would have to repair, never handed on as U+FFFD.
          {"{\"text\":\"a\xff\"}",
           R"x("text":"[args] validating \"arguments\": /text: text that is not valid UTF-8 (a byte outside UTF-8 or an unpaired surrogate escape)")x"},
          {R"({"text":"x","tags":["ok","\ud800"]})",
           R"([args] validating \"arguments\": /tags/1: text that)"},
          {R"({"text":"x","tags":["\udc00\ud83d"]})",
           R"([args] validating \"arguments\": /tags/0: text that)"},
          {"{\"text\":\"x\",\"k\xc3\":1}",
           R"([args] validating \"arguments\": a member name of root: text that)"},
          // U+FFFD as sent, and a surrogate pair, are text like any other.
          {"{\"text\":\"\\ufffd\xef\xbf\xbd\",\"tags\":[\"\\ud83d\\ude00\"]}",
           "\"structuredContent\":{\"text\":\"\xef\xbf\xbd\xef\xbf\xbd\"}"},
      }) {
    std::string got = s.Call(std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)") +
                             R"("params":{"name":"echo","arguments":)" + args + "}}");
    EXPECT_NE(got.find(want), std::string::npos) << got;
  }
}

// A server that cannot serve answers every request with its reason and ends
// the session once initialize has been answered.
TEST(ServerTest, RefusalAnswersRequestsAndEndsAfterInitialize) {
  ServerOptions opts;
  opts.refusal = "invalid configuration:\nlimit: must be above 0";
  auto srv = TestServer(nullptr, std::move(opts));
  Session s(*srv);
  EXPECT_EQ(
      s.Call(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"),
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"invalid configuration:\nlimit: must be above 0"}})");
  EXPECT_EQ(
      s.Call(
          R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"),
      R"({"jsonrpc":"2.0","id":8,"error":{"code":-32603,"message":"invalid configuration:\nlimit: must be above 0"}})");
  EXPECT_FALSE(s.Wait());  // ended without waiting for the end of input
}

// A result larger than the pieces its text content is written in: the text
// content is the structured content's JSON, down to characters that fall
// on a piece's end and to the escapes of each representation.
TEST(ServerTest, LargeResultIsWrittenAsTextAndStructuredContent) {
  auto srv = TestServer();
  Session s(*srv);
  s.Initialize();
  // The text as JSON: three-byte characters across the first piece's end
  // (the result starts {"text":" and a piece is 1 MiB), then escapes.
  std::string text;
  for (int i = 0; i < 400000; ++i) text += "\u20ac";
  while (text.size() < (3u << 20)) text += R"(caf\u00e9 \"<q>\" \\ \n)";
  std::string line =
      s.Call(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo",)"
             R"("arguments":{"text":")" +
             text + R"("}}})");
  auto msg = json::Parse(line);
  ASSERT_TRUE(msg) << line.substr(0, 200);
  const json::Value* result = msg->FindExact("result");
  ASSERT_TRUE(result);
  const json::Value* structured = result->FindExact("structuredContent");
  ASSERT_TRUE(structured);
  const auto& content = result->FindExact("content")->Items();
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].GetString("text"), structured->Raw());
  auto want = json::Parse("\"" + text + "\"");
  ASSERT_TRUE(want);
  EXPECT_EQ(structured->GetString("text"), want->AsString());
  // The line's size follows from the result's JSON, the id ("7") aside; the
  // line read lacks its line end.
  EXPECT_EQ(ResultLineBytes(structured->Raw()) + 1, line.size() + 1);
}

// A call that carries a progress token can tell the client how far it
// came, before its answer only, with a value that rises each time.
TEST(ServerTest, ProgressNotificationsBeforeTheAnswerOnly) {
  auto srv = TestServer();
  std::mutex mu;
  ProgressFunc kept;
  base::Error e = srv->AddTool<SlowIn, SlowOut>(
      {"steps", "Reports its steps.", {}, std::nullopt},
      [&](const Context&, const CallToolRequest& req, const SlowIn&) -> base::Result<SlowOut> {
        if (req.progress) {
          req.progress(1, 3, "one");
          req.progress(1, 3, "");  // a heartbeat: nothing more done
          req.progress(3, 0, "three");
        }
        std::lock_guard l(mu);
        kept = req.progress;
        return SlowOut{req.progress ? "told" : "silent"};
      });
  ASSERT_FALSE(e) << e.Message();
  Session s(*srv);
  s.Initialize();
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/progress","params":)";
  s.Send(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"steps","_meta":{"progressToken":"t-1"}}})");
  EXPECT_EQ(s.Recv(), note + R"({"progressToken":"t-1","progress":1,"total":3,"message":"one"}})");
  EXPECT_EQ(s.Recv(), note + R"({"progressToken":"t-1","progress":1.001,"total":3}})");
  EXPECT_EQ(s.Recv(), note + R"({"progressToken":"t-1","progress":3,"message":"three"}})");
  std::string answer = s.Recv();
  EXPECT_TRUE(answer.starts_with(R"({"jsonrpc":"2.0","id":7,"result":)")) << answer;
  EXPECT_NE(answer.find(R"("status":"told")"), std::string::npos) << answer;
  {
    std::lock_guard l(mu);
    kept(4, 0, "late");  // after the answer: never sent
  }
  answer = s.Call(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"steps"}})");
  EXPECT_TRUE(answer.starts_with(R"({"jsonrpc":"2.0","id":8,"result":)")) << answer;
  EXPECT_NE(answer.find(R"("status":"silent")"), std::string::npos) << answer;
  s.Send(
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"steps","_meta":{"progressToken":5}}})");
  EXPECT_EQ(s.Recv(), note + R"({"progressToken":5,"progress":1,"total":3,"message":"one"}})");
}

// A call the client cancels is never answered: the protocol's client has
// forgotten the id. One thread serves the calls, so a call sent after the
// cancelled one runs only once the cancelled one's job is over, and its
// answer is the next line.
TEST(ServerTest, ClientCancelsACall) {
  ServerOptions opts;
  opts.max_calls = 1;
  auto srv = TestServer(nullptr, opts);
  Session s(*srv);
  s.Initialize();
  s.Send(R"({"jsonrpc":"2.0","id":"slow-1","method":"tools/call","params":{"name":"slow"}})");
  // The id is in use while the call runs.
  EXPECT_EQ(
      s.Call(R"({"jsonrpc":"2.0","id":"slow-1","method":"ping"})"),
      R"({"jsonrpc":"2.0","id":"slow-1","error":{"code":-32600,"message":"request ID \"slow-1\" already in use"}})");
  s.Send(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow-1","reason":"x"}})");
  // Other calls are unaffected and the id is free again.
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":"slow-1","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":"slow-1","result":{}})");
  EXPECT_EQ(
      s.Call(
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"slow","arguments":{"ms":1}}})"),
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"status\":\"done\"}"}],)"
      R"("structuredContent":{"status":"done"}}})");
  // A cancellation of an answered or unknown id changes nothing.
  s.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

// A handler that ignores its cancellation until the test lets it go: the
// id can be used again meanwhile, and the handler's late answer is dropped.
TEST(ServerTest, CancelledCallIsNotAnsweredWhenItsHandlerReturns) {
  ServerOptions opts;
  opts.max_calls = 1;
  auto srv = TestServer(nullptr, opts);
  std::latch first_in(1), release(1), returned(2);
  std::atomic<int> entered{0};
  ASSERT_FALSE((srv->AddTool<SlowIn, SlowOut>(
      {"stubborn", "Ignores cancellation.", {}, std::nullopt},
      [&](const Context&, const CallToolRequest&, const SlowIn&) -> base::Result<SlowOut> {
        if (entered++ == 0) first_in.count_down();
        release.wait();
        returned.count_down();
        return SlowOut{"done"};
      })));
  Session s(*srv);
  s.Initialize();
  s.Send(R"({"jsonrpc":"2.0","id":"s-1","method":"tools/call","params":{"name":"stubborn"}})");
  first_in.wait();
  s.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s-1"}})");
  // The session goes on, and the cancelled id may start a new call, which
  // waits for the one thread.
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
  s.Send(R"({"jsonrpc":"2.0","id":"s-1","method":"tools/call","params":{"name":"stubborn"}})");
  // The first handler returning frees nothing that belongs to the second.
  EXPECT_EQ(
      s.Call(R"({"jsonrpc":"2.0","id":"s-1","method":"ping"})"),
      R"({"jsonrpc":"2.0","id":"s-1","error":{"code":-32600,"message":"request ID \"s-1\" already in use"}})");
  release.count_down();
  returned.wait();
  // Both handlers have returned: only the second answers.
  EXPECT_EQ(
      s.Recv(),
      R"({"jsonrpc":"2.0","id":"s-1","result":{"content":[{"type":"text","text":"{\"status\":\"done\"}"}],)"
      R"("structuredContent":{"status":"done"}}})");
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":3,"result":{}})");
  s.CloseInput();
  EXPECT_FALSE(s.Wait());
}

// Calls beyond the pool wait their turn: however many arrive at once, no
// more run together than the pool holds, and each is answered once; a
// waiting call the client cancels never runs and is not answered.
TEST(ServerTest, CallsBeyondThePoolWaitTheirTurn) {
  ServerOptions opts;
  opts.max_calls = 2;
  std::atomic<int> threads{0};
  opts.start_thread = [&](std::function<void()> f) {
    ++threads;
    return base::StartThread(std::move(f));
  };
  auto srv = TestServer(nullptr, opts);
  std::atomic<int> running{0}, peak{0}, calls{0};
  ASSERT_FALSE((srv->AddTool<SlowIn, SlowOut>(
      {"busy", "Counts the calls running with it.", {}, std::nullopt},
      [&](const Context&, const CallToolRequest&, const SlowIn&) -> base::Result<SlowOut> {
        ++calls;
        int now = ++running;
        for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
        }
        std::this_thread::sleep_for(5ms);
        --running;
        return SlowOut{"done"};
      })));
  Session s(*srv);
  s.Initialize();
  // Two calls that hold the pool until cancelled, one waiting behind them.
  s.Send(R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"slow"}})");
  s.Send(R"({"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"slow"}})");
  s.Send(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"busy"}})");
  s.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w"}})");
  for (const char* id : {"a", "b"}) {
    s.Send(std::string(
               R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":")") +
           id + "\"}}");
  }
  const int n = 40;
  for (int i = 0; i < n; i++)
    s.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
           R"(,"method":"tools/call","params":{"name":"busy"}})");
  std::vector<int> answered(n + 1, 0);
  for (int i = 0; i < n; i++) {
    std::string line = s.Recv();
    ASSERT_NE(line.find(R"(\"status\":\"done\")"), std::string::npos) << line;
    answered[std::stoi(line.substr(line.find("\"id\":") + 5))]++;
  }
  EXPECT_EQ(std::vector<int>(answered.begin() + 1, answered.end()), std::vector<int>(n, 1));
  EXPECT_LE(peak.load(), 2);
  EXPECT_EQ(calls.load(), n);  // "w" never ran
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":"p","result":{}})");
  s.CloseInput();
  EXPECT_FALSE(s.Wait());
  EXPECT_LE(threads.load(), 2);
}

// A call for which no thread can be had is answered with a tool error and
// the session goes on; with one thread to be had every call is served by it.
TEST(ServerTest, ACallWithoutAThreadIsAnErrorAnswer) {
  for (int grant : {0, 1}) {
    SCOPED_TRACE(grant);
    ServerOptions opts;
    std::atomic<int> started{0};
    opts.start_thread = [&](std::function<void()> f) -> base::Result<std::thread> {
      if (started >= grant) return base::Fail(base::NewError("no thread"));
      ++started;
      return base::StartThread(std::move(f));
    };
    auto srv = TestServer(nullptr, opts);
    Session s(*srv);
    s.Initialize();
    for (int i = 1; i <= 3; i++) {
      s.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})");
    }
    for (int i = 1; i <= 3; i++) {
      std::string line = s.Recv();
      if (grant == 0) {
        EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                            R"(,"result":{"content":[{"type":"text","text":"tool \"echo\" )"
                            R"(failed: no thread"}],"isError":true}})");
      } else {
        EXPECT_NE(line.find("structuredContent"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":9,"result":{}})");
    s.CloseInput();
    EXPECT_FALSE(s.Wait());
  }
}

// The end of input cancels the calls still running or waiting, at once,
// and nothing is written after it.
TEST(ServerTest, EndOfInputCancelsRunningCalls) {
  ServerOptions opts;
  opts.max_calls = 1;  // the second call waits for the first
  auto srv = TestServer(nullptr, std::move(opts));
  Session s(*srv);
  s.Initialize();
  s.Send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow","arguments":{"ms":3000}}})");
  s.Send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"slow","arguments":{"ms":3000}}})");
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":3,"result":{}})");
  s.CloseInput();
  EXPECT_FALSE(s.Wait());
  EXPECT_EQ(s.Available(), "");
}

// A call that does not listen to its cancellation is left behind after the
// grace, and Run says so.
TEST(ServerTest, EndOfInputDoesNotWaitForACallThatIgnoresItsCancellation) {
  ServerOptions opts;
  opts.end_grace = 50ms;
  auto srv = TestServer(nullptr, std::move(opts));
  std::latch release(1);
  std::atomic<bool> returned{false};
  ASSERT_FALSE((srv->AddTool<SlowIn, SlowOut>(
      {"stubborn", "Ignores its context.", {}, std::nullopt},
      [&](const Context&, const CallToolRequest&, const SlowIn&) -> base::Result<SlowOut> {
        release.wait();
        returned = true;
        return SlowOut{"done"};
      })));
  Session s(*srv);
  s.Initialize();
  s.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"stubborn"}})");
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
  s.CloseInput();
  base::Error e = s.Wait();
  EXPECT_TRUE(base::Is(e, ErrCallsOutlived)) << (e ? e.Message() : "no error");
  release.count_down();
  for (int i = 0; i < 500 && !returned; i++) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(20ms);  // its answer would be written now
  EXPECT_EQ(s.Available(), "");
}

TEST(ServerTest, AnswersNobodyReadsAfterEndOfInputAreDropped) {
  std::signal(SIGPIPE, SIG_IGN);
  auto srv = TestServer();
  Session s(*srv);
  s.Initialize();
  s.Send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow","arguments":{"ms":100}}})");
  s.CloseInput();
  s.CloseOutput();
  EXPECT_FALSE(s.Wait());
}

TEST(ServerTest, CancelledContextCancelsRunningCalls) {
  auto srv = TestServer();
  auto [ctx, cancel] = base::WithCancel(Background());
  Session s(*srv, ctx);
  s.Initialize();
  s.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})");
  // Let the call start before the cancellation.
  EXPECT_EQ(s.Call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
  cancel();
  EXPECT_EQ(s.Recv(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text",)"
                      R"("text":"[cancelled] slow: context canceled"}],"isError":true}})");
  base::Error e = s.Wait();
  EXPECT_TRUE(base::Is(e, base::Canceled)) << e.Message();
}

TEST(ServerTest, WriteFailureEndsTheSession) {
  std::signal(SIGPIPE, SIG_IGN);
  auto srv = TestServer();
  Session s(*srv);
  s.Initialize();
  s.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})");
  s.CloseOutput();
  s.Send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  base::Error e = s.Wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "writing message: Broken pipe");
}

TEST(ServerTest, RegistrationErrors) {
  Server s({"t", "0"});
  Tool t;
  t.name = "a b";
  t.input_schema = *json::Parse(R"({"type":"object"})");
  t.handler = [](const Context&, const CallToolRequest&) {
    return base::Result<ToolOutput>(ToolOutput{});
  };
  EXPECT_EQ(s.AddTool(t).Message(), R"(invalid tool name "a b")");
  t.input_schema = {};
  t.name = "x";
  t.handler = [](const Context&, const CallToolRequest&) {
    return base::Result<ToolOutput>(ToolOutput{});
  };
  EXPECT_EQ(s.AddTool(t).Message(), R"(tool "x": input schema must have type "object")");
  t.input_schema = *json::Parse(R"({"type":"object"})");
  EXPECT_FALSE(s.AddTool(t));
  EXPECT_EQ(s.AddTool(t).Message(), R"(duplicate tool "x")");
}

TEST(NormalizeIntegersTest, RewritesIntegralNumbersOnly) {
  auto v = json::Parse(R"({"a":5.0,"b":[1e2,-0.0,2.5,7],"c":{"d":1.5e1},"e":1e21,"f":"5.0"})");
  ASSERT_TRUE(v);
  NormalizeIntegers(*v);
  EXPECT_EQ(v->Compact(), R"({"a":5,"b":[100,-0,2.5,7],"c":{"d":15},"e":1e21,"f":"5.0"})");
}

}  // namespace
}  // namespace quarn::lib::mcp
