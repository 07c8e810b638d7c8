// The status table, key retry and redaction of every keyed backend, run over
// one list of backend descriptions. Each backend's own request shape and
// record mapping are tested beside it.
#include "search/keyed.h"

#include <gtest/gtest.h>

#include <atomic>

#include "search/brave.h"
#include "search/endpoints.h"
#include "search/exa.h"
#include "search/firecrawl.h"
#include "search/keenable.h"
#include "search/mcp_fixture_test.h"
#include "search/parallel.h"
#include "search/serply.h"
#include "search/tavily.h"
#include "search/tinyfish.h"
#include "search/youcom.h"

namespace quarn::search {
namespace {

using testing::FakeClient;
using testing::RPCAnswer;
using testing::SSE;

// One search that must fail. The length of statuses is also the number of requests expected: {401,
// 429} says that the first answer is retried, a lone {403} that it is not.
struct StatusCase {
  // An empty list stands for a search without a key.
  std::vector<std::string> keys;
  std::vector<int> statuses;  // one answer per request, in order
  // want is the whole message as it leaves Search, after redaction, so it is compared for equality
  // and not searched for a part.
  std::string body, want;
};

// One backend as both parameterized tests see it: cases feeds the failing searches, while retried,
// answer and hits feed the one that recovers on its second key.
struct KeyedBackend {
  std::string name;
  // Takes the pool ready made, so that a test can decide how the first key is picked.
  std::function<SearcherPtr(keyPool, lib::http::ClientPtr)> make;
  std::vector<StatusCase> cases;
  // With two keys, a first answer of retried is sent again with the other
  // key; the answer to that holds hits hits.
  int retried = 0;
  // The body of the 200 answer in the backend's own format, which its real decoding and mapping
  // have to get through.
  std::string answer;
  size_t hits = 0;
};

// GoogleTest calls this to show a parameter in its messages. It is found through the argument's
// namespace, so it has to stay in the same one as KeyedBackend.
void PrintTo(const KeyedBackend& b, std::ostream* os) {
  *os << b.name;
}

// Fits backends whose constructor takes exactly a pool, a client and an endpoint.
template <class T>
std::function<SearcherPtr(keyPool, lib::http::ClientPtr)> maker(std::string_view endpoint) {
  // The endpoint is copied into a string because the returned function outlives this call and a
  // view might not stay valid that long.
  return [endpoint = std::string(endpoint)](keyPool keys, lib::http::ClientPtr client) {
    return std::make_shared<T>(std::move(keys), std::move(client), endpoint);
  };
}

// {"results":[...]} with n entries whose field holds an address.
std::string ResultsAnswer(int n, const std::string& field) {
  std::string s = R"({"results":[)";
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + R"({"title":"T",")" + field + R"(":"https://)" +
         std::to_string(i) + R"("})";
  return s + "]}";
}

// A backend added to this list gets both tests below. In the cases the first key sent is key 1, so
// "key 1 of 2" in a message means that the status was not retried, and "key 2 of 2" that the error
// comes from the second attempt. Two 401 answers for Tavily still make only two requests, as there
// is a single retry.
std::vector<KeyedBackend> Backends() {
  // Shared by two Youcom cases, because 401 and 403 must give the same text.
  const std::string youcomInvalid = "youcom: invalid API key (key 1 of 1; get one at " +
                                    std::string(kYoucomKeyPage) +
                                    " then: quarn config set youcom_api_key <key>)";
  // Each entry gives name, make, cases, retried, answer and hits, in that order. Cases whose body
  // contains the key check that it comes out as [redacted] or not at all. Bodies of blanks alone
  // check that the message ends after the status, with no colon. Exa's "secret body" must never
  // show up in a message.
  return {
      {"Brave",
       maker<Brave>(kBraveEndpoint),
       {
           {{"bk-1"}, {429}, "", "brave: rate limited (key 1 of 1)"},
           {{"bk-1", "bk-2"}, {401, 429}, "", "brave: rate limited (key 2 of 2)"},
           {{"bk-1"},
            {403},
            " forbidden for bk-1 \n",
            "brave returned status 403: forbidden for [redacted]"},
           {{"bk-1"}, {500}, "  ", "brave returned status 500"},
           {{"bk-1"},
            {401},
            "",
            "brave: invalid API key (key 1 of 1; set via: quarn config set brave_api_key <key>)"},
       },
       429,
       R"({"web":)" + ResultsAnswer(2, "url") + "}",
       2},
      {"Tavily",
       maker<Tavily>(kTavilyEndpoint),
       {
           {{"tk-1", "tk-2"}, {432}, "", "tavily: plan limit reached (key 1 of 2)"},
           {{"tk-1"}, {433}, "", "tavily: pay-as-you-go limit reached (key 1 of 1)"},
           {{"tk-1"}, {429}, "", "tavily: rate limited (key 1 of 1)"},
           {{"tk-1", "tk-2"},
            {401, 401},
            "",
            "tavily: invalid API key (key 2 of 2; set via: quarn config set tavily_api_key "
            "<key>)"},
           {{"tk-1"}, {403}, " no ", "tavily returned status 403: no"},
           {{"tk-1"}, {403}, "   ", "tavily returned status 403"},
       },
       401,
       ResultsAnswer(2, "url"),
       2},
      {"Keenable",
       maker<Keenable>(kKeenableAPI),
       {
           {{"kk-1"},
            {401},
            "",
            "keenable: invalid API key (key 1 of 1; set via: quarn config set keenable_api_key "
            "<key>)"},
           {{"kk-1", "kk-2"},
            {429, 401},
            "",
            "keenable: invalid API key (key 2 of 2; set via: quarn config set keenable_api_key "
            "<key>)"},
           {{"kk-1"}, {403}, " denied kk-1 ", "keenable returned status 403: denied [redacted]"},
           {{"kk-1"}, {500}, "", "keenable returned status 500"},
       },
       401,
       ResultsAnswer(2, "url"),
       2},
      {"Serply",
       maker<Serply>(kSerplyEndpoint),
       {
           {{"sk-1"},
            {401},
            "",
            "serply: invalid API key (key 1 of 1; set via: quarn config set serply_api_key <key>)"},
           {{"sk-1", "sk-2"},
            {402},
            "",
            "serply: search credits exhausted, top up at https://serply.io (key 1 of 2)"},
           {{"sk-1", "sk-2"}, {403, 429}, "", "serply: rate limited (key 2 of 2)"},
           {{"sk-1"}, {500}, "", "serply returned status 500"},
       },
       403,
       ResultsAnswer(2, "link"),
       2},
      {"TinyFish",
       maker<TinyFish>(kTinyfishAPI),
       {
           {{"tf-1"},
            {403},
            "body with tf-1",
            "tinyfish: invalid API key (key 1 of 1; set via: quarn config set tinyfish_api_key "
            "<key>)"},
           {{"tf-1"}, {429}, "body with tf-1", "tinyfish: rate limited (key 1 of 1)"},
           {{"tf-1"}, {500}, "body with tf-1", "tinyfish returned status 500"},
       },
       403,
       ResultsAnswer(2, "url"),
       2},
      {"Firecrawl",
       [](keyPool keys, lib::http::ClientPtr client) -> SearcherPtr {
         // Built by hand since this constructor takes a redactor as a fourth argument, which maker
         // does not pass. An empty Redactor hides nothing, and the cases here accordingly use
         // empty bodies.
         return std::make_shared<Firecrawl>(
             std::move(keys), std::move(client),
             std::string(settings::kDefaultFirecrawlURL) + "/v2/search", httpx::Redactor());
       },
       {
           {{},
            {401},
            "",
            "firecrawl: unauthorized (set via: quarn config set firecrawl_api_key <key>)"},
           {{},
            {402},
            "",
            "firecrawl: payment required (set a key: quarn config set firecrawl_api_key <key>)"},
           {{},
            {429},
            "",
            "firecrawl: rate limited (set a key to lift the cap: quarn config set "
            "firecrawl_api_key <key>)"},
           {{"fk-1"},
            {401},
            "",
            "firecrawl: invalid API key (key 1 of 1; set via: quarn config set firecrawl_api_key "
            "<key>)"},
           {{"fk-1", "fk-2"}, {402, 429}, "", "firecrawl: rate limited (key 2 of 2)"},
           {{"fk-1"}, {402}, "", "firecrawl: payment required (key 1 of 1)"},
       },
       402,
       R"({"data":{"web":[{"title":"none","url":""},{"title":"T","url":"https://0"}]}})",
       1},
      {"Parallel",
       maker<Parallel>(kParallelEndpoint),
       {
           {{}, {401}, "  nope \n", "parallel returned status 401: nope"},
           {{}, {429}, "", "parallel returned status 429"},
           {{"sekret"},
            {401},
            "",
            "parallel: invalid API key (key 1 of 1; set via: quarn config set parallel_api_key "
            "<key>)"},
           {{"sekret"},
            {402},
            "",
            "parallel: payment required (key 1 of 1; check your Parallel plan)"},
           {{"sekret"}, {429}, "", "parallel: rate limited (key 1 of 1)"},
           {{"sekret"},
            {403},
            "bad key sekret",
            "parallel returned status 403: bad key [redacted]"},
       },
       429,
       RPCAnswer({R"({"results":[{"url":"https://a","title":"A"}]})"}),
       1},
      {"Exa",
       maker<EXA>(kExaEndpoint),
       {
           {{},
            {401},
            "secret body",
            "exa: invalid API key (without an API key; set via: quarn config set exa_api_key "
            "<key>)"},
           {{}, {429}, "secret body", "exa: rate limited (without an API key)"},
           {{"k1"},
            {401},
            "secret body",
            "exa: invalid API key (key 1 of 1; set via: quarn config set exa_api_key <key>)"},
           {{"k1"}, {403}, "secret body", "exa returned status 403"},
           {{"k1"}, {500}, "secret body", "exa returned status 500"},
       },
       401,
       SSE(RPCAnswer({"Title: A\nURL: https://a"})),
       1},
      {"Youcom",
       maker<Youcom>(kYoucomEndpoint),
       {
           {{},
            {429},
            "",
            "youcom: rate limited (without an API key; set a key to lift the cap: quarn config "
            "set youcom_api_key <key>)"},
           {{"yk-1"}, {401}, "", youcomInvalid},
           {{"yk-1"}, {403}, "", youcomInvalid},
           {{"yk-1"}, {402}, "", "youcom: credits exhausted (key 1 of 1; see your You.com plan)"},
           {{}, {500}, "   ", "youcom returned status 500"},
           {{}, {502}, " bad gateway ", "youcom returned status 502: bad gateway"},
       },
       401,
       SSE(RPCAnswer({R"({"results":{"web":[{"url":"https://a"}]}})"})),
       1},
  };
}

// A client whose n-th request gets the n-th of statuses (the last one
// repeats), each with body.
FakeClient Scripted(std::vector<int> statuses, std::string body) {
  FakeClient f;
  // The handler is copied by value, and an atomic can't be copied, so the counter sits behind a
  // shared pointer and all copies of the handler count together.
  auto seen = std::make_shared<std::atomic<size_t>>(0);
  // Captures copies because the handler is called after this function has returned and its
  // parameters are gone.
  f.fake->SetHandler([=](const lib::http::Request& req) {
    // For {401, 429} the requests get 401, 429, 429 and so on. Repeating the last status lets a
    // surplus request show up as a wrong count in the test instead of an index past the end.
    // statuses must not be empty, or size() - 1 would wrap around.
    size_t i = std::min(seen->fetch_add(1), statuses.size() - 1);
    return lib::http::FakeTransport::MakeResponse(req, {statuses[i], {}, body, {}});
  });
  return f;
}

// Needs no state of its own; it only carries the backend under test as the parameter.
class KeyedStatus : public ::testing::TestWithParam<KeyedBackend> {};

// Runs every failing case of one backend with a fresh client and searcher, so neither the answer
// counter nor the request count carries over from one case to the next.
TEST_P(KeyedStatus, TableRetryAndRedaction) {
  const KeyedBackend& b = GetParam();
  for (const auto& c : b.cases) {
    // The cases share the same assertions, so the wanted message is what tells a reader which of
    // them failed.
    SCOPED_TRACE(c.want);
    FakeClient f = Scripted(c.statuses, c.body);
    // The picker returns 0 every time, which makes the first key sent the pool's first one.
    // Without it the "key 1 of 2" labels would depend on the pool's own choice.
    auto s = b.make(keyPool(c.keys, [](int) { return 0; }), f.client);
    auto r = s->Search(Background(), "q", 5);
    ASSERT_FALSE(r);
    // Full equality checks the table's row, the key's label and the redaction at once.
    EXPECT_EQ(r.error().Message(), c.want);
    // Catches both a missing retry and one that should not have happened, which the message alone
    // might not reveal.
    EXPECT_EQ(f.fake->RequestCount(), c.statuses.size());
  }
}

// The recovering path: a first answer that the backend retries must leave no trace in the result
// once the other key succeeds.
TEST_P(KeyedStatus, RetriedKeyAnswers) {
  const KeyedBackend& b = GetParam();
  FakeClient f;
  auto seen = std::make_shared<std::atomic<size_t>>(0);
  // b is captured by reference, which holds because the parameter lives as long as the test; the
  // counter is captured by value to share its ownership.
  f.fake->SetHandler([&, seen](const lib::http::Request& req) {
    // Only the very first request is refused, whichever key it carries, so the handler needs no
    // knowledge of how a backend sends its key.
    if (seen->fetch_add(1) == 0)
      return lib::http::FakeTransport::MakeResponse(req, {b.retried, {}, "", {}});
    return lib::http::FakeTransport::MakeResponse(req, {200, {}, b.answer, {}});
  });
  // No picker is passed here: the test holds for either key going first.
  auto s = b.make(keyPool({"k-1", "k-2"}), f.client);
  auto r = s->Search(Background(), "q", 5);
  ASSERT_TRUE(r) << r.error().Message();
  // Shows that the second answer was really decoded. Firecrawl expects 1 although its body lists
  // two entries, as the one with an empty url is dropped.
  EXPECT_EQ(r->size(), b.hits);
  EXPECT_EQ(f.fake->RequestCount(), 2u);
}

// The name becomes the last part of the test's name, as in
// Backends/KeyedStatus.RetriedKeyAnswers/TinyFish. GoogleTest wants these to be unique and made of
// letters, digits or underscores, so a backend's name in the list must have no blanks or dots.
INSTANTIATE_TEST_SUITE_P(Backends, KeyedStatus, ::testing::ValuesIn(Backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quarn::search
