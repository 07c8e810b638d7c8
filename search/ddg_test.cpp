/*
 * Tests the DuckDuckGo backend on small HTML pages built by Block and Page and served by a fake
 * client. Search is checked for parsing, for the limit, and for its handling of 202 and other
 * statuses, with request counts proving how often it retried. The back-off is set to 1ms except in
 * the cancellation test, which needs a long one.
 */
#include "search/ddg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "search/endpoints.h"
#include "search/mcp_fixture_test.h"

namespace quarn::search {
namespace {

using namespace std::chrono_literals;
using testing::FakeClient;
const std::string kURL = std::string(kDDGEndpoint) + "?q=go+modules";

// Builds one result block with the class names the backend's selectors look for. An empty href
// leaves the attribute out altogether, which gives a title without a link.
std::string Block(const std::string& title, const std::string& href,
                  const std::string& snippet = "s") {
  std::string a =
      href.empty() ? "<a class=\"result__a\">" : "<a class=\"result__a\" href=\"" + href + "\">";
  return "<div class=\"result\"><h2 class=\"result__title\">" + a + title +
         "</a></h2><a class=\"result__snippet\">" + snippet + "</a></div>";
}

std::string Page(const std::vector<std::string>& blocks) {
  std::string s = "<html><body><div id=links>";
  for (const auto& b : blocks) s += b;
  return s + "</div></body></html>";
}

TEST(DDG, ParsesBlocksInOrder) {
  FakeClient f;
  // The first and third blocks have no link or no title and must be skipped. With a limit of 3 the
  // hits are therefore First hit, Second and More 0, and the other seven fillers are left unread.
  std::vector<std::string> blocks = {
      Block("No link", ""),
      Block(" First <b>hit</b> ", "//duckduckgo.com/l/?uddg=https%3A%2F%2Fgo.dev%2Fref%2Fmod&rut=x",
            " the snippet "),
      "<div class=\"result\"><p>no title at all</p></div>",
      Block("Second", "https://example.com/plain"),
  };
  for (int i = 0; i < 8; ++i)
    blocks.push_back(Block("More " + std::to_string(i), "https://m/" + std::to_string(i)));
  f.Queue(kURL, 200, Page(blocks));
  DDG ddg(f.client, std::string(kDDGEndpoint), 1ms);
  auto r = ddg.Search(Background(), "go modules", 3);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].title, "First hit");
  EXPECT_EQ((*r)[0].url, "https://go.dev/ref/mod");
  EXPECT_EQ((*r)[0].description, "the snippet");
  EXPECT_EQ((*r)[1].url, "https://example.com/plain");
  EXPECT_EQ((*r)[2].title, "More 0");
  EXPECT_EQ(f.fake->Requests().at(0).header.Get("User-Agent"), kDDGUserAgent);

  // A second answer is queued because a limit of 0 still fetches the page.
  f.Queue(kURL, 200, Page(blocks));
  auto none = ddg.Search(Background(), "go modules", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(f.fake->RequestCount(), 2u);  // the request is sent whatever the limit
}

TEST(DDG, ThrottlingAndStatus) {
  {
    FakeClient f;
    // Three 202 answers use up the three attempts, so the search fails without a fourth request.
    for (int i = 0; i < 3; ++i) f.Queue(kURL, 202, "");
    DDG ddg(f.client, std::string(kDDGEndpoint), 1ms);
    auto r = ddg.Search(Background(), "go modules", 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "ddg rate limited after retries");
    EXPECT_EQ(f.fake->RequestCount(), 3u);
  }
  {
    FakeClient f;
    // One 202 followed by a page shows that a retry can still succeed.
    f.Queue(kURL, 202, "");
    f.Queue(kURL, 200, Page({Block("A", "https://a")}));
    DDG ddg(f.client, std::string(kDDGEndpoint), 1ms);
    auto r = ddg.Search(Background(), "go modules", 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 1u);
  }
  {
    FakeClient f;
    // A 403 is final: a single request, and the status in the message.
    f.Queue(kURL, 403, "");
    DDG ddg(f.client, std::string(kDDGEndpoint), 1ms);
    EXPECT_EQ(ddg.Search(Background(), "go modules", 3).error().Message(),
              "ddg returned status 403");
    EXPECT_EQ(f.fake->RequestCount(), 1u);
  }
}

// The back-off after a 202 ends as soon as the search is cancelled.
TEST(DDG, ThrottlingWaitEndsOnCancel) {
  FakeClient f;
  for (int i = 0; i < 3; ++i) f.Queue(kURL, 202, "");
  // The wait is far longer than the 10s bound below, so the test can pass that bound only if
  // cancelling cuts the wait short.
  DDG ddg(f.client, std::string(kDDGEndpoint), 60s);
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  // The thread holds its own copy of cancel and fires it after 50ms, when the search should be in
  // its first back-off.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = ddg.Search(ctx, "go modules", 3);
  // Joined before the assertions: an ASSERT that returned early with the thread still joinable
  // would end the process.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "ddg request failed: context canceled");
  EXPECT_TRUE(lib::base::Is(r.error(), lib::base::Canceled));
  // The two remaining 202 answers stay unused, since no request follows the cancelled wait.
  EXPECT_EQ(f.fake->RequestCount(), 1u);
}

TEST(DDG, LinksAndProbe) {
  // Covers a wrapped link, a plain one, and an empty uddg, which leaves the link as it was.
  EXPECT_EQ(extractDDGURL("/l/?uddg=https%3A%2F%2Fa.b%2Fc%3Fd%3D1"), "https://a.b/c?d=1");
  EXPECT_EQ(extractDDGURL("https://plain/x?y=1"), "https://plain/x?y=1");
  EXPECT_EQ(extractDDGURL("/l/?uddg="), "/l/?uddg=");

  std::string probe = std::string(kDDGEndpoint) + "?q=quarn";
  struct Case {
    int status;
    health::Verdict want;
  };
  for (const auto& c : std::vector<Case>{{200, {"ok", ""}},
                                         {202, {"ok", "reachable (rate limited)"}},
                                         {500, {"unreachable", "returned status 500"}}}) {
    // A fresh fake per case keeps the answers apart.
    FakeClient f;
    f.Queue(probe, c.status, "");
    EXPECT_EQ(ProbeDDG(Background(), f.client, kDDGEndpoint), c.want);
  }
}

}  // namespace
}  // namespace quarn::search
