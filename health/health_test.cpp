/*
 * Pins the exact verdict texts of the health probes and the way outcomes per key are folded. The
 * fold, Drain and HeaderHint get hand-made values, while the network probes call loopback servers
 * through real httpx clients, with handlers that record what arrived. Each test builds its own
 * servers and clients, so no state passes between tests.
 */
#include "health/health.h"

#include <gtest/gtest.h>

#include "httpx/client.h"
#include "httpx/origin.h"
#include "lib/testkit/server.h"

namespace quarn::health {
namespace {

namespace http = lib::http;
using namespace std::chrono_literals;

using lib::testkit::LoopbackServer;
using lib::testkit::RecordedRequest;
using lib::testkit::Reply;

// Each case lists its outcomes in key order. The later ones mix statuses to show that milder
// details vanish: "weird" ranks below no_key, so its "W" is not in the result.
TEST(ProbeKeyPool, Fold) {
  const std::string D = "D", D1 = "D1", D2 = "D2", R = "R";
  struct {
    std::vector<Verdict> outcomes;
    Verdict want;
  } cases[] = {
      {{{"misconfigured", D}, {"ok", ""}, {"misconfigured", D}},
       {"misconfigured", "keys 1, 3 of 3: D"}},
      {{{"misconfigured", D}, {"misconfigured", D}, {"misconfigured", D}},
       {"misconfigured", "all 3 keys: D"}},
      {{{"misconfigured", D1}, {"misconfigured", D1}, {"misconfigured", D2}},
       {"misconfigured", "keys 1, 2 of 3: D1; key 3 of 3: D2"}},
      {{{"ok", ""}, {"ok", ""}}, {"ok", "2 keys accepted"}},
      {{{"ok", ""}}, {"ok", ""}},
      {{{"misconfigured", D}}, {"misconfigured", "key 1 of 1: D"}},
      {{{"ok", ""}, {"ok", R}, {"ok", ""}}, {"ok", "key 2 of 3: R"}},
      {{{"skipped", ""}, {"skipped", ""}}, {"ok", "2 keys accepted"}},
      {{{"unreachable", "U"}, {"misconfigured", ""}}, {"misconfigured", ""}},
      {{{"unreachable", "U"}, {"misconfigured", "M"}}, {"misconfigured", "key 2 of 2: M"}},
      {{{"weird", "W"}, {"no_key", ""}}, {"no_key", ""}},
  };
  for (auto& c : cases) {
    std::vector<std::string> keys;
    // The key carries the index of its outcome ("k0", "k1"), so the probe finds the right one in
    // whatever order the threads call it. It only reads the case, so it needs no lock.
    for (size_t i = 0; i < c.outcomes.size(); ++i) keys.push_back("k" + std::to_string(i));
    auto got = ProbeKeyPool(
        keys, [&](const std::string& key) { return c.outcomes[std::stoul(key.substr(1))]; });
    EXPECT_EQ(got, c.want) << c.want.detail;
  }
  // A plain int is enough: without keys the probe runs directly on the calling thread.
  int calls = 0;
  auto none = ProbeKeyPool({}, [&](const std::string& key) {
    ++calls;
    EXPECT_EQ(key, "");
    return Verdict{"no_key", "set it"};
  });
  EXPECT_EQ(calls, 1);
  // The detail comes back without a "key 1 of" label, because the fold is skipped.
  EXPECT_EQ(none, (Verdict{"no_key", "set it"}));
}

TEST(Drain, ReadsAtMost4096Bytes) {
  struct Counting : http::Body {
    size_t read = 0;
    bool closed = false;
    // Always fills the whole buffer and never reports an end, so only the reader's own limit can
    // stop it. The sum is then exactly 4096, however the reads are split.
    Result<size_t> Read(char* buf, size_t n) override {
      std::fill(buf, buf + n, 'x');
      read += n;
      return n;  // never ends
    }
    void Close() override { closed = true; }
  };
  // The test keeps its own handle to the body, to read the counters after Drain.
  auto body = std::make_shared<Counting>();
  http::Response resp;
  resp.body = body;
  Drain(resp);
  EXPECT_EQ(body->read, 4096u);
  EXPECT_TRUE(body->closed);
}

TEST(ProbeMCP, BodyHeadersAndStatus) {
  LoopbackServer s;
  // Filled by the handler while ProbeMCP waits for the answer, so they are checked only after it
  // returns.
  std::string body, ctype, accept;
  s.Handle("POST", "/mcp", [&](const RecordedRequest& req) {
    body = req.body;
    ctype = req.Header("Content-Type");
    accept = req.Header("Accept");
    return Reply::Json("{}");
  });
  s.Serve("POST", "/missing", Reply::Status(404));
  auto client = httpx::New(5s);
  // The handler answers "{}", which is no tools/list result, yet the verdict is ok because the
  // status is 200.
  EXPECT_EQ(ProbeMCP(Background(), *client, s.Url("/mcp"), "parallel"), (Verdict{"ok", ""}));
  EXPECT_EQ(body, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(ctype, "application/json");
  EXPECT_EQ(accept, "application/json, text/event-stream");
  EXPECT_EQ(ProbeMCP(Background(), *client, s.Url("/missing"), "parallel"),
            (Verdict{"unreachable", "parallel returned status 404"}));
  // Normally nothing listens on port 1, so the connection fails. The error text depends on the
  // system, hence the check that it is merely not empty.
  auto bad = ProbeMCP(Background(), *client, "http://127.0.0.1:1/", "parallel");
  EXPECT_EQ(bad.status, "unreachable");
  EXPECT_FALSE(bad.detail.empty());
}

TEST(ProbeReachableWithHeaders, StatusesAndHints) {
  // Server a is the origin with configured headers and b a second origin, so the redirect from
  // /login to /sso crosses origins.
  LoopbackServer a, b;
  std::string got_key;
  a.Handle("GET", "/ok", [&](const RecordedRequest& req) {
    got_key = req.Header("X-Key");
    return Reply::Text("hi");
  });
  a.Get("/forbidden", Reply::Status(403));
  a.Get("/broken", Reply::Status(502));
  a.Get("/login", Reply::Redirect(b.Url("/sso"), 302));
  b.Get("/sso", Reply::Html("login"));

  std::string origin = a.BaseUrl();
  httpx::HTTPHeaders cfg = {{origin, {{"X-Key", "k"}}}};
  auto [client, err] = httpx::WithOriginHeaders(httpx::New(5s), cfg);
  ASSERT_FALSE(err);
  auto names = httpx::OriginHeaderNames(cfg, a.Url("/ok"));
  ASSERT_EQ(names, std::vector<std::string>{"X-Key"});
  std::string host_b = b.Host();

  EXPECT_EQ(ProbeReachableWithHeaders(Background(), *client, a.Url("/ok"), "lbl", names),
            (Verdict{"ok", ""}));
  // The probe itself passes no headers to Get, so the key can only have come from the client
  // wrapped by WithOriginHeaders.
  EXPECT_EQ(got_key, "k");
  // The page at /sso answers normally, so the verdict comes from the change of origin and not from
  // a status.
  EXPECT_EQ(ProbeReachableWithHeaders(Background(), *client, a.Url("/login"), "lbl", names),
            (Verdict{"misconfigured", "redirected to " + host_b +
                                          " (an auth login page?) \u2014 check http_headers for " +
                                          origin}));
  EXPECT_EQ(ProbeReachableWithHeaders(Background(), *client, a.Url("/forbidden"), "lbl", names),
            (Verdict{"misconfigured", "rejected (HTTP 403); http_headers are set for " + origin +
                                          " (X-Key), check they are current"}));
  // The same 403 as above, but without header names there is nothing to hint at, and a status
  // below 500 stays ok.
  EXPECT_EQ(ProbeReachableWithHeaders(Background(), *client, a.Url("/forbidden"), "lbl", {}),
            (Verdict{"ok", ""}));
  // A 502 is unreachable even with header names, as the hint is left out from 500 on.
  EXPECT_EQ(ProbeReachableWithHeaders(Background(), *client, a.Url("/broken"), "lbl", names),
            (Verdict{"unreachable", "lbl returned status 502"}));
}

TEST(HeaderHint, AppendsEarlierMisconfiguredDetail) {
  http::Response resp;
  resp.status_code = 401;
  // The host differs from the one below in case, and the port is left out. Both URLs come to
  // https, a.example and 443, so this is no redirect and the 401 is what gets judged.
  resp.request = std::make_shared<http::Request>(
      *http::NewRequest(Background(), "GET", "https://A.example/x"));
  EXPECT_EQ(HeaderHint(resp, "https://a.example:443/", {"A", "B"}, "misconfigured", "bad key"),
            (Verdict{"misconfigured",
                     "rejected (HTTP 401); http_headers are set for https://a.example:443 (A, B), "
                     "check they are "
                     "current; otherwise: bad key"}));
  // The bracket is never closed, so the URL does not parse and the given verdict survives the 401.
  EXPECT_EQ(HeaderHint(resp, "http://[bad", {"A"}, "ok", ""), (Verdict{"ok", ""}));
}

TEST(ErrorDetail, TimedOut) {
  LoopbackServer s;
  s.Get("/stall", Reply::Text("late").StallHeaders());
  // Here the client's own limit of 200 ms ends the call; the context has no deadline.
  auto client = httpx::New(200ms);
  auto r = Get(Background(), *client, s.Url("/stall"));
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorDetail(r.error()), "timed out");
  auto [ctx, cancel] = lib::base::WithTimeout(Background(), 100ms);
  // Zero switches the client's limit off, so only the context's 100 ms can end this call.
  auto r2 = Get(ctx, *httpx::New(0s), s.Url("/stall"));
  // Cancelled only after the call, since an earlier cancel could end it as cancelled and not as
  // timed out.
  cancel();
  ASSERT_FALSE(r2);
  EXPECT_EQ(ErrorDetail(r2.error()), "timed out");
  EXPECT_EQ(ErrorDetail(lib::base::NewError("boom")), "boom");
}

}  // namespace
}  // namespace quarn::health
