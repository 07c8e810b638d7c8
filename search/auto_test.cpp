/*
 * Checks the automatic chain at three levels: cleaning up search_order, deriving the provider
 * order from a Config, and running Auto over fake searchers. The chain tests read the real
 * provider registry, so a change to its rows or ranks shows up here, while the Auto tests use
 * fakes that answer, fail at once or wait. Error messages are compared as whole strings, which
 * makes their wording part of what is tested. The time-out and cancellation tests run on the real
 * clock.
 */
#include "search/auto.h"

#include <gtest/gtest.h>

#include "search/fake_searcher_test.h"

namespace quarn::search {
namespace {

using namespace std::chrono_literals;
using testing::Answering;
using testing::Failing;
using testing::MakeHit;

// Must list the backends in the order AvailableBackends() gives them, because the messages join
// that list unchanged.
const char* kValid =
    "brave, ddg, searxng, exa, firecrawl, keenable, tavily, tinyfish, parallel, serpbase, degoog, "
    "serply, youcom";

TEST(NormalizeSearchOrder, AcceptsAndRefuses) {
  auto ok = NormalizeSearchOrder({" Brave", "TAVILY"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"brave", "tavily"}));
  EXPECT_TRUE(NormalizeSearchOrder({})->empty());

  struct Case {
    std::vector<std::string> in;
    std::string msg;
  };
  // Each list breaks one rule. {"brave", " "} shows that a valid entry ahead of the bad one does
  // not save the list, and {"Auto"} that the reserved name is recognised after lower-casing.
  std::vector<Case> cases = {
      {{"brave", " "}, std::string("backend name is blank (valid: ") + kValid + ")"},
      {{"Auto"},
       std::string("\"auto\" is the chain itself, not a backend to list in it (valid: ") + kValid +
           ")"},
      {{"brave", "BRAVE"}, std::string("duplicate backend \"brave\" (valid: ") + kValid + ")"},
      {{"bing"}, std::string("unknown backend \"bing\" (valid: ") + kValid + ")"},
  };
  for (const auto& c : cases) {
    auto r = NormalizeSearchOrder(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.msg);
  }
}

TEST(AutoChain, DerivedOrder) {
  Config cfg = settings::Defaults();
  using V = std::vector<std::string>;
  // With no keys set nothing but eligibility and rank decides. The cases below each change one
  // thing against this list.
  EXPECT_EQ(AutoChainNames(cfg), (V{"parallel", "exa", "keenable", "youcom", "firecrawl", "ddg"}));

  Config keys = cfg;
  keys.SetProvider("brave_api_key", "b");
  keys.SetProvider("tavily_api_keys", std::vector<std::string>{"t"});
  // Both keyed backends join at the front and the rest keeps its order.
  EXPECT_EQ(AutoChainNames(keys),
            (V{"brave", "tavily", "parallel", "exa", "keenable", "youcom", "firecrawl", "ddg"}));

  Config exa = cfg;
  exa.SetProvider("exa_api_key", "e");
  // A key moves exa ahead of parallel, which comes first without one: promotion beats rank.
  EXPECT_EQ(AutoChainNames(exa), (V{"exa", "parallel", "keenable", "youcom", "firecrawl", "ddg"}));

  Config inst = cfg;
  inst.SetProvider("searxng_url", "http://search.lan");
  inst.SetProvider("degoog_url", "http://dg.lan");
  auto names = AutoChainNames(inst);
  ASSERT_GE(names.size(), 2u);
  // Only the first two places are compared, so this case does not depend on the order of the rest.
  EXPECT_EQ(V(names.begin(), names.begin() + 2), (V{"searxng", "degoog"}));

  Config def = cfg;
  // Setting the default address explicitly must not count as configuring searxng, so the chain
  // stays the same.
  def.SetProvider("searxng_url", std::string(kDefaultSearxngURL));
  EXPECT_EQ(AutoChainNames(def), AutoChainNames(cfg));
}

TEST(AutoChain, SearchOrder) {
  Config cfg = settings::Defaults();
  // The same default address is enough once search_order names searxng, since that path asks only
  // whether the row is usable.
  cfg.SetProvider("searxng_url", std::string(kDefaultSearxngURL));
  cfg.search_order = {"searxng", "brave", "ddg"};  // brave has no key
  EXPECT_EQ(AutoChainNames(cfg), (std::vector<std::string>{"searxng", "ddg"}));

  // A valid list with no usable member gives an empty chain, not a list error. The message
  // expected below quotes the entries as the user wrote them, with the leading space and the
  // capitals.
  cfg.search_order = {" Brave", "TAVILY"};
  EXPECT_TRUE(AutoChainNames(cfg).empty());
  auto a = NewAutoFromConfig(cfg, "", nullptr);
  ASSERT_FALSE(a);
  EXPECT_EQ(
      a.error().Message(),
      "no usable search backends for \"auto\": none of search_order ( Brave, TAVILY) is usable");

  // Here the list itself is invalid, so the reason from NormalizeSearchOrder is wrapped into the
  // error.
  cfg.search_order = {"brave", "brave"};
  auto bad = NewAutoFromConfig(cfg, "", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            std::string("no usable search backends for \"auto\": invalid search_order: "
                        "duplicate backend \"brave\" (valid: ") +
                kValid + ")");
}

TEST(Auto, FirstAnswerWinsWithEarlierFailures) {
  auto second = Answering({MakeHit("https://b")});
  auto third = Answering({MakeHit("https://c")});
  // "two" answers, so "one" is left as the single failure and "three" is never called.
  Auto a({{"one", Failing("boom")}, {"two", second}, {"three", third}});
  auto s = a.SearchSelect(Background(), "q", 0);
  ASSERT_FALSE(s.err);
  EXPECT_EQ(s.backend, "two");
  ASSERT_EQ(s.failures.size(), 1u);
  EXPECT_EQ(s.failures[0].backend, "one");
  EXPECT_EQ(s.results.size(), 1u);
  EXPECT_EQ(second->last_limit, 0);  // the limit is passed on unchanged
  EXPECT_EQ(third->calls, 0);
}

TEST(Auto, EmptyAnswerEndsTheChain) {
  auto next = Answering({MakeHit("x")});
  Auto a({{"one", Answering({})}, {"two", next}});
  auto s = a.SearchSelect(Background(), "q", 5);
  EXPECT_FALSE(s.err);
  EXPECT_EQ(s.backend, "one");
  EXPECT_EQ(next->calls, 0);
}

TEST(Auto, AllFail) {
  Auto a({{"one", Failing("e1")}, {"two", Failing("e2")}});
  auto s = a.SearchSelect(Background(), "q", 5);
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err.Message(), "all 2 backends failed (one: e1; two: e2)");
  EXPECT_EQ(s.backend, "");
  EXPECT_EQ(s.failures.size(), 2u);
  // Search must hand on the same error that SearchSelect puts into its Selection.
  auto plain = a.Search(Background(), "q", 5);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), s.err.Message());
}

TEST(Auto, BudgetEndsWhileThirdRuns) {
  // Members that wait far longer than their time-out: each fails with the
  // deadline. Budget 2.5 s, member time-out 1 s: the third runs into the
  // end of the budget, with half a second to spare either way on a busy
  // machine.
  auto slow = [] { return Failing("never", 10s); };
  auto fourth = Answering({MakeHit("x")});
  // The first member ends at about 1 s, the second at 2 s, and the third is cut off at 2.5 s
  // instead of 3 s. Its failure is still recorded, hence 3 in the message, and the fourth is not
  // asked.
  Auto a({{"a", slow()}, {"b", slow()}, {"c", slow()}, {"d", fourth}}, 1s, 2500ms);
  auto s = a.SearchSelect(Background(), "q", 5);
  ASSERT_TRUE(s.err);
  ASSERT_EQ(s.failures.size(), 3u);
  EXPECT_TRUE(lib::base::Is(s.failures[2].err, lib::base::DeadlineExceeded));
  EXPECT_EQ(s.err.Message(),
            "auto search exceeded its 2.5s budget after 3 backend failures (a: context deadline "
            "exceeded; b: context deadline exceeded; c: context deadline exceeded)");
  EXPECT_EQ(fourth->calls, 0);
}

TEST(Auto, BudgetWordingForDefault) {
  // Zero durations select the defaults. The context is cancelled before the search starts, so no
  // member is asked: the count is 0 and the 10 s wait never begins.
  Auto a({{"a", Failing("never", 10s)}}, 0ns, 0ns);
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  auto s = a.SearchSelect(ctx, "q", 5);
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err.Message(), "auto search cancelled after 0 backend failures: context canceled");
  EXPECT_TRUE(lib::base::Is(s.err, lib::base::Canceled));
}

TEST(Auto, CallerCancelsWhileFirstRuns) {
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  auto second = Answering({MakeHit("x")});
  Auto a({{"a", Failing("never", 10s)}, {"b", second}});
  // Cancels from a second thread, because SearchSelect blocks this one. After 50 ms the first
  // member should be waiting, so its failure counts as 1 and the second member is never reached.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto s = a.SearchSelect(ctx, "q", 5);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  t.join();
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err.Message(), "auto search cancelled after 1 backend failures: context canceled");
  EXPECT_EQ(second->calls, 0);
}

}  // namespace
}  // namespace quarn::search
