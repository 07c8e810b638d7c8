/*
 * Exercises URL canonicalisation, rank fusion, member resolution and the two search strategies,
 * using fake searchers in place of real backends. The fusion tests choose positions whose scores
 * can be worked out by hand, so each tie-break decides at least one expected order. The search
 * tests read the limits and call counts recorded by the fakes, and inject fixed permutations where
 * order matters. Cancellation is tested with a second thread that cancels the context while
 * members are still waiting.
 */
#include "search/multi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "search/fake_searcher_test.h"

namespace quarn::search {
namespace {

using namespace std::chrono_literals;
using testing::Answering;
using testing::Failing;
using testing::MakeHit;

TEST(CanonicalURL, Cases) {
  struct Case {
    std::string in, want;
  };
  // The cases pin what is kept as well as what is dropped. Only http turns into https, so ftp
  // stays. Text without a scheme comes back unchanged, as do queries with a bad escape or a
  // semicolon. Sorting is by parameter name alone: b=2&b=1 keeps its order.
  std::vector<Case> cases = {
      {"HTTP://WWW.Example.COM:80/a/?b=2&a=1&utm_source=x#frag", "https://example.com/a?a=1&b=2"},
      {"https://example.com:443", "https://example.com/"},
      {"FTP://Host/dir/", "ftp://host/dir"},
      {"example.com/no-scheme", "example.com/no-scheme"},
      {"https://example.com/?gclid=1&q=a+b", "https://example.com/?q=a+b"},
      {"https://example.com/p?a=%zz", "https://example.com/p?a=%zz"},
      {"https://example.com/p?a=1;b=2", "https://example.com/p?a=1;b=2"},
      {"https://user:pw@example.com/x", "https://example.com/x"},
      {"https://example.com/p?b=2&b=1", "https://example.com/p?b=2&b=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalURL(c.in), c.want) << c.in;
}

TEST(Fuse, ScoresMergesAndTies) {
  Hit a1 = MakeHit("https://a.com/", "A from one");
  Hit b1 = MakeHit("https://b.com/");
  Hit a3 = MakeHit("http://www.a.com?utm_medium=z", "A from two");
  a3.description = "desc from two";
  std::vector<BackendResults> lists = {
      {"one", {a1, b1}},
      {"two", {MakeHit("https://c.com"), MakeHit("https://d.com"), a3}},
  };
  auto out = Fuse(lists, 0);
  ASSERT_EQ(out.size(), 4u);
  // a: 1/61 + 1/63, first; then the two rank-1 hits tied on score, ordered
  // by key (c.com from "two" has bestRank 1 like none other... b.com rank 2).
  EXPECT_EQ(out[0].url, "https://a.com/");
  // The title comes from the rank 1 entry in "one"; the description is filled from the rank 3
  // entry in "two", as the better one has none.
  EXPECT_EQ(out[0].title, "A from one");
  EXPECT_EQ(out[0].description, "desc from two");
  EXPECT_EQ(out[0].backends, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(out[1].url, "https://c.com");
  EXPECT_EQ(out[2].url, "https://b.com/");  // rank 2 in one: 1/62, ties with d.com on score
  EXPECT_EQ(out[3].url, "https://d.com");   // same score and bestRank, larger key
  // The limit cuts the fused list, not the input lists.
  EXPECT_EQ(Fuse(lists, 2).size(), 2u);
}

TEST(Fuse, EqualScoresFallToKey) {
  // Score, backend count and rank are all equal, and z.com belongs to the first member, so only
  // the key can put m.com ahead.
  std::vector<BackendResults> lists = {{"one", {MakeHit("https://z.com")}},
                                       {"two", {MakeHit("https://m.com")}}};
  auto out = Fuse(lists, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].url, "https://m.com");
}

TEST(Fuse, RepeatInOneListCountsOnceAtFirstPosition) {
  std::vector<BackendResults> lists = {
      {"one",
       {MakeHit("https://x.com/p"), MakeHit("https://www.x.com/p?utm_a=1"),
        MakeHit("https://y.com")}},
      {"two", {MakeHit("https://q.com"), MakeHit("https://r.com"), MakeHit("https://y.com")}},
  };
  auto out = Fuse(lists, 0);
  // y is at rank 3 in both lists: 2/63, which beats a single rank-1 hit (1/61).
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].url, "https://y.com");
  EXPECT_EQ(out[0].backends.size(), 2u);
  EXPECT_EQ(out[1].url, "https://q.com");  // 1/61, members 1, bestRank 1, key q < x
  EXPECT_EQ(out[2].url, "https://x.com/p");
}

TEST(Resolve, MembersAndErrors) {
  Config cfg = settings::Defaults();
  auto all = ResolveCandidates(cfg, {"all"}, "", nullptr);
  ASSERT_TRUE(all);
  // Rows without keys are skipped silently; the others take part as far as
  // this build can make them.
  for (const auto& m : *all) EXPECT_NE(m.name, "brave");

  // The repeat and the empty name are dropped before anything is built, which leaves two members
  // in the order given.
  auto dup = ResolveCandidates(cfg, {"parallel", "parallel", "", "exa"}, "", nullptr);
  ASSERT_TRUE(dup) << dup.error().Message();
  ASSERT_EQ(dup->size(), 2u);
  EXPECT_EQ((*dup)[0].name, "parallel");

  auto withAuto = ResolveCandidates(cfg, {"parallel", "auto"}, "", nullptr);
  ASSERT_FALSE(withAuto);
  EXPECT_EQ(
      withAuto.error().Message(),
      "\"auto\" is not a federation member: it already selects a backend for you (drop it, or list "
      "providers explicitly)");
  // Names are case-sensitive: "Exa" is unknown although "exa" resolves above.
  auto upper = ResolveCandidates(cfg, {"Exa"}, "", nullptr);
  ASSERT_FALSE(upper);
  EXPECT_TRUE(lib::base::Is(upper.error(), ErrUnknownBackend));
  // The same backend that "all" skips silently is an error when named, and the message is its
  // setup text.
  auto unusable = ResolveCandidates(cfg, {"brave"}, "", nullptr);
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().Message(), Lookup("brave")->setup);

  // An empty list and a list holding only an empty name both resolve without error to no members,
  // so the failure comes from the check that follows.
  auto none = NewMultiFromConfig(cfg, {}, "", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no usable search backends for --multi");
  auto noneR = NewRandomFromConfig(cfg, {""}, "", nullptr);
  ASSERT_FALSE(noneR);
  EXPECT_EQ(noneR.error().Message(), "no usable search backends for --random");
}

TEST(Multi, LimitsFailuresAndErrors) {
  auto one = Answering({MakeHit("https://a"), MakeHit("https://b"), MakeHit("https://c")});
  auto two = Answering({MakeHit("https://d"), MakeHit("https://e"), MakeHit("https://f")});
  Multi m({{"one", one}, {"two", two}, {"bad", Failing("down")}});
  // Both working members are asked for 10, the lower bound, and their six distinct hits are cut to
  // the caller's 5.
  auto out = m.Search(Background(), "q", 5);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(out.results.size(), 5u);
  EXPECT_EQ(one->last_limit, 10);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].backend, "bad");
  // Limit 0 means no cut, so all six hits come back.
  EXPECT_EQ(m.Search(Background(), "q", 0).results.size(), 6u);
  m.Search(Background(), "q", 50);
  EXPECT_EQ(one->last_limit, 20);

  Multi fails({{"a", Failing("x")}, {"b", Failing("y")}});
  auto f = fails.Search(Background(), "q", 5);
  ASSERT_TRUE(f.err);
  EXPECT_EQ(f.err.Message(), "all 2 backends failed (a: x; b: y)");
  EXPECT_EQ(f.failures.size(), 2u);

  // Both members would wait 10 seconds, so the cancel after 50 ms comes first and the error names
  // the context, not x and y.
  Multi slow({{"a", Failing("x", 10s)}, {"b", Failing("y", 10s)}});
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto c = slow.Search(ctx, "q", 5);
  // Joined before the ASSERT lines, which return from the test on failure; destroying a thread
  // that is still joinable would terminate the program.
  t.join();
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err.Message(), "all 2 backends failed: context canceled");
  EXPECT_TRUE(lib::base::Is(c.err, lib::base::Canceled));
}

TEST(Random, OrderAndOutcomes) {
  auto a = Failing("ea");
  auto b = Answering({});
  auto c = Answering({MakeHit("x")});
  // The fixed order 2, 0, 1 asks c first. It answers, so a is not called at all.
  Random r({{"a", a}, {"b", b}, {"c", c}}, 0ns, [](int) { return std::vector<int>{2, 0, 1}; });
  auto s = r.Search(Background(), "q", 5);
  EXPECT_FALSE(s.err);
  EXPECT_EQ(s.backend, "c");
  EXPECT_EQ(a->calls, 0);

  // Now a is asked first and fails, then b answers. The fakes are shared with the first search, so
  // c's count of 1 dates from there and shows that it was not asked again.
  Random r2({{"a", a}, {"b", b}, {"c", c}}, 0ns, [](int) { return std::vector<int>{0, 1, 2}; });
  auto s2 = r2.Search(Background(), "q", 5);
  EXPECT_EQ(s2.backend, "b");  // an empty answer ends the search
  ASSERT_EQ(s2.failures.size(), 1u);
  EXPECT_EQ(c->calls, 1);

  Random one({{"a", Failing("boom")}});
  auto f = one.Search(Background(), "q", 5);
  ASSERT_TRUE(f.err);
  EXPECT_EQ(f.err.Message(), "all 1 backends failed (a: boom)");

  // b would answer at once, so the expected error shows that a cancelled search stops and does not
  // move on to the next member. The one failure in the message is a, interrupted while waiting.
  Random slow({{"a", Failing("never", 10s)}, {"b", Answering({})}}, 0ns, [](int) {
    return std::vector<int>{0, 1};
  });
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  std::thread t([cc = cancel] {
    std::this_thread::sleep_for(50ms);
    cc();
  });
  auto cs = slow.Search(ctx, "q", 5);
  t.join();
  ASSERT_TRUE(cs.err);
  EXPECT_EQ(cs.err.Message(), "random search cancelled after 1 backend failures: context canceled");
}

}  // namespace
}  // namespace quarn::search
