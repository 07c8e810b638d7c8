// The two streaming code searches against a loopback server, through the
// real HTTP stack: reading ends at the first answer (grepapp) or once the
// limit is passed (Sourcegraph), while the server keeps the stream open.
#include <gtest/gtest.h>

#include "code/grepapp.h"
#include "code/sourcegraph.h"
#include "httpx/client.h"
#include "lib/json/json.h"
#include "lib/testkit/server.h"

namespace quarn::code {
namespace {

using namespace std::chrono_literals;
using lib::testkit::LoopbackServer;
using lib::testkit::Reply;

std::string GrepAnswer() {
  lib::json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Int(1).Key("result").BeginObject();
  w.Key("content").BeginArray().BeginObject().Key("type").String("text");
  w.Key("text").String(
      "Repository: a/b\nPath: x.go\nURL: https://github.com/a/b/blob/main/x.go\n--- Snippet 1 "
      "(Line 3)\nfoo()");
  w.EndObject().EndArray().EndObject().EndObject();
  // The blank line ends the event, so a reader has a complete answer without waiting for more
  // bytes.
  return "event: message\ndata: " + w.Take() + "\n\n";
}

TEST(StreamingSearch, GrepAppStopsAtTheFirstAnswer) {
  LoopbackServer server;
  std::string body = GrepAnswer();
  // The length of the first event alone, taken before the second is appended: the reply stalls
  // exactly between them.
  size_t first = body.size();
  // Were this event read, its error would spoil the result; a reader that merely waited for it
  // would hang until the deadline.
  body += "event: message\ndata: {\"error\":{\"code\":1,\"message\":\"never read\"}}\n";
  Reply reply = Reply::Text(body);
  reply.content_type = "text/event-stream";
  server.Serve("POST", "/", reply.Chunked().StallAfter(first));
  GrepApp grep(server.BaseUrl(), httpx::New(lib::base::Duration::zero()));
  auto [ctx, cancel] = lib::base::WithTimeout(Background(), 20s);  // a bound, not a measurement
  auto r = grep.Search(ctx, Query{"foo", "", "", 5, false});
  cancel();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].line, 3);
  server.Release();
}

TEST(StreamingSearch, SourcegraphStopsOncePastTheLimit) {
  LoopbackServer server;
  std::string match =
      R"({"type":"content","repository":"r","path":"p","lineMatches":[{"line":"x","lineNumber":1}]})";
  // Three matches are one more than the limit of 2. With only two, the search would read on into
  // the stall, since reaching the limit does not end it.
  std::string body = "event: matches\ndata: [" + match + "," + match + "," + match + "]\n";
  size_t first = body.size();
  body += "event: matches\ndata: [" + match + "]\n";
  Reply reply = Reply::Text(body);
  reply.content_type = "text/event-stream";
  server.Serve("GET", "/.api/search/stream", reply.Chunked().StallAfter(first));
  Sourcegraph sg(server.BaseUrl(), httpx::New(lib::base::Duration::zero()), {});
  // Turns a search that fails to stop into a failed test instead of an endless one.
  auto [ctx, cancel] = lib::base::WithTimeout(Background(), 20s);
  auto r = sg.Search(ctx, Query{"x", "", "", 2, false});
  cancel();
  ASSERT_TRUE(r) << r.error().Message();
  // The third match ends the reading but is not returned.
  EXPECT_EQ(r->size(), 2u);
  auto reqs = server.RequestsTo("/.api/search/stream");
  ASSERT_EQ(reqs.size(), 1u);
  // The query as sent: spaces become "+" and colons "%3A".
  EXPECT_EQ(reqs[0].query, "q=x+archived%3Ano+fork%3Ano&display=2");
  EXPECT_EQ(reqs[0].Header("Accept"), "text/event-stream");
  // The server is released only after the checks, so the search cannot have ended because the
  // stream did.
  server.Release();
}

}  // namespace
}  // namespace quarn::code
