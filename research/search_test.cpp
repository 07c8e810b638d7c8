/*
 * Tests the selection rules, the kind and wording of failures, and the order in which
 * SearchThenScrape calls its steps. The requests run here fail in the selection check or while the
 * searcher is built, so default settings and a null HTTP client are enough. FakeChain stands in
 * for a selecting searcher with a canned answer, and StepLog records which caller steps were
 * reached.
 */
#include "research/search.h"

#include <gtest/gtest.h>

#include "research/kind.h"

namespace quarn::research {
namespace {

namespace base = lib::base;

// Several rows break more than one rule at once, which fixes the order of the checks and not just
// their presence.
TEST(SearchSelection, FirstFaultInOrder) {
  using L = std::vector<std::string>;
  struct Case {
    SearchRequest req;
    SelectionFault fault;
    std::string_view selector;
  };
  // An argument of {} leaves the optional unset, while L{} is a list that is present but empty;
  // the rows depend on that difference.
  auto req = [](bool named, std::optional<L> multi, std::optional<L> random) {
    SearchRequest r;
    r.backend_named = named;
    r.multi = std::move(multi);
    r.random = std::move(random);
    return r;
  };
  // The third row breaks all three rules and must report kMultiAndRandom; the fourth has a named
  // backend and a mixed list and must report kWithBackend. In the fifth, " all" matches "all" only
  // because the names are trimmed first.
  const Case cases[] = {
      {req(true, {}, {}), SelectionFault::kNone, ""},
      {req(false, L{}, {}), SelectionFault::kNone, ""},
      {req(true, L{"all", "ddg"}, L{"ddg"}), SelectionFault::kMultiAndRandom, "multi"},
      {req(true, {}, L{"all", "ddg"}), SelectionFault::kWithBackend, "random"},
      {req(false, L{" all", "ddg", ""}, {}), SelectionFault::kAllMixed, "multi"},
      // Repeats of "all" are one name.
      {req(false, {}, L{"all", " all "}), SelectionFault::kNone, ""},
  };
  for (const auto& c : cases) {
    SelectionCheck got = CheckSelection(c.req);
    EXPECT_EQ(got.fault, c.fault);
    EXPECT_EQ(got.selector, c.selector);
  }
  // The second "exa" is dropped as a repeat of the trimmed " exa ", while "Brave" and "brave"
  // differ in case and both stay.
  EXPECT_EQ(CleanBackendNames({" exa ", "Brave", "", "exa", "brave"}),
            (std::vector<std::string>{"exa", "Brave", "brave"}));
}

TEST(SearchStep, BuildFailuresCarryTheirKind) {
  const auto cfg = settings::Defaults();
  struct Case {
    SearchRequest req;
    Kind kind;
    std::string message;  // prefix
  };
  using L = std::vector<std::string>;
  auto req = [](std::string backend, std::optional<L> multi, std::optional<L> random) {
    SearchRequest r;
    r.backend = std::move(backend);
    // A non-empty backend counts as named, so the "auto" row with an empty multi list is a
    // conflict even though "auto" is the default choice.
    r.backend_named = !r.backend.empty();
    r.multi = std::move(multi);
    r.random = std::move(random);
    return r;
  };
  // The "ALL" row shows that just the lower-case word is special: other spellings are looked up as
  // backend names and found unknown.
  const Case cases[] = {
      {req("nosuch", {}, {}), Kind::kInvalid, "unknown search backend \"nosuch\""},
      {req("", L{"ALL"}, {}), Kind::kInvalid, "unknown search backend \"ALL\""},
      {req("brave", {}, {}), Kind::kPrecondition, "brave: API key not set"},
      {req("", {}, L{"brave"}), Kind::kPrecondition, "brave: API key not set"},
      {req("auto", L{}, {}), Kind::kInvalid, "conflicting backend selection"},
  };
  for (const auto& c : cases) {
    SearchOutcome got = Search(Background(), c.req, cfg, nullptr);
    ASSERT_TRUE(got.err) << c.message;
    EXPECT_EQ(KindOf(got.err), c.kind) << got.err.Message();
    // Matching from the start of the message also proves that build failures carry no "search
    // failed" prefix.
    EXPECT_TRUE(got.err.Message().starts_with(c.message)) << got.err.Message();
  }
}

// Derives from SelectingSearcher so that the cast in SearchWith succeeds.
struct FakeChain : search::SelectingSearcher {
  search::Selection answer;
  search::Result<std::vector<search::Hit>> Search(const Context&, const std::string&,
                                                  int) const override {
    // Gives the hits alone. If SearchWith took this path, the failures set in answer would be lost
    // and the test below would fail.
    return answer.results;
  }
  search::Selection SearchSelect(const Context&, const std::string&, int) const override {
    return answer;
  }
};

TEST(SearchStep, ChainKeepsFailuresWhenNoBackendAnswers) {
  FakeChain chain;
  chain.answer.failures = {{"brave", base::NewError("HTTP 429")}};
  chain.answer.err = base::NewError("all backends failed");
  // The outcome must carry the error and the list of failures together, with backend left empty
  // because none answered.
  SearchOutcome got = SearchWith(Background(), chain, "q", 5);
  EXPECT_TRUE(got.err);
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_EQ(got.failures[0].backend, "brave");
  EXPECT_EQ(got.backend, "");
}

// Which of the caller's steps SearchThenScrape called, in order.
struct StepLog {
  std::vector<std::string> calls;
  // The handlers capture this, so the log has to outlive the steps it hands out and must not be
  // moved while they are in use.
  SearchScrapeSteps steps() {
    SearchScrapeSteps st;
    st.searched = [this](const SearchOutcome&) { calls.push_back("searched"); };
    st.bookmark = [this](const std::vector<Bookmark>&) { calls.push_back("bookmark"); };
    // Opening fails on purpose: a run that got this far would log "open" and stop before any page
    // is fetched.
    st.open = [this]() -> Result<HitScraping> {
      calls.push_back("open");
      return Fail(base::NewError("no scraper here"));
    };
    st.on_page = [this](size_t, const search::Hit&, const scrape::Page&, bool) {
      calls.push_back("page");
    };
    st.on_failure = [this](size_t, const search::Hit&, const Error&) {
      calls.push_back("failure");
      return true;
    };
    return st;
  }
};

TEST(SearchThenScrape, SelectionFaultWordedPerFrontEndBeforeAnyStep) {
  using L = std::vector<std::string>;
  struct Case {
    std::optional<L> multi, random;
    bool named;
    std::string flags, tools;
  };
  const Case cases[] = {
      {L{"ddg"}, L{"ddg"}, false, "--multi and --random are mutually exclusive",
       "multi and random are mutually exclusive"},
      {{},
       L{"ddg"},
       true,
       "--random and --backend are mutually exclusive",
       "random and backend are mutually exclusive"},
      {L{"all", "ddg"},
       {},
       false,
       "--multi: \"all\" cannot be combined with other backend names",
       "\"all\" cannot be combined with other backend names in multi"},
  };
  const auto cfg = settings::Defaults();
  for (const auto& c : cases) {
    // Each case runs once per front end, so one fault is checked in both wordings: "--multi and
    // --random" for the command line, "multi and random" for tool calls.
    for (const auto& [fe, want] :
         {std::pair{&kCommandLine, c.flags}, std::pair{&kToolCalls, c.tools}}) {
      SearchScrapeRequest req;
      // The backend is set in every case, but CheckSelection looks at backend_named alone, so the
      // first and third cases are not refused for it.
      req.search.backend = "ddg";
      req.search.backend_named = c.named;
      req.search.multi = c.multi;
      req.search.random = c.random;
      // With scrape on, a selection fault that slipped through could go on to the later steps and
      // show up in the log.
      req.scrape = true;
      StepLog log;
      SearchOutcome got = SearchThenScrape(Background(), req, cfg, nullptr, *fe, log.steps());
      EXPECT_EQ(KindOf(got.err), Kind::kInvalid);
      EXPECT_EQ(got.err.Message(), want);
      // The message after << is evaluated only when the expectation fails, so front() is not
      // called on an empty vector.
      EXPECT_TRUE(log.calls.empty()) << log.calls.front();
    }
  }
}

// A search that fails is told to the caller as it came, and nothing is
// recorded or fetched.
TEST(SearchThenScrape, FailedSearchRecordsNothing) {
  SearchScrapeRequest req;
  // Not marked as named and with no lists set, the request passes the selection check and fails
  // when the searcher is built.
  req.search.backend = "brave";  // no API key in the defaults
  req.scrape = true;
  StepLog log;
  SearchOutcome got =
      SearchThenScrape(Background(), req, settings::Defaults(), nullptr, kCommandLine, log.steps());
  EXPECT_EQ(KindOf(got.err), Kind::kPrecondition);
  // Neither "bookmark" nor "open" may appear, although scrape was asked for.
  EXPECT_EQ(log.calls, std::vector<std::string>{"searched"});
}

TEST(Limit, CheckedAndClamped) {
  EXPECT_EQ(*CheckLimit(7, "--limit"), 7);
  // 2^40 does not fit in 32 bits, so it becomes the nearest bound instead of wrapping; the
  // negative value does the same at the other end.
  EXPECT_EQ(ClampInt(int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(ClampInt(-(int64_t{1} << 40)), INT32_MIN);
  // Zero is refused like a negative number: it does not stand for "no limit".
  for (int64_t bad : {int64_t{0}, int64_t{-3}}) {
    auto got = CheckLimit(bad, "limit");
    ASSERT_FALSE(got);
    EXPECT_EQ(KindOf(got.error()), Kind::kInvalid);
    EXPECT_EQ(got.error().Message(),
              "limit: must be a positive integer, got \"" + std::to_string(bad) + "\"");
  }
}

}  // namespace
}  // namespace quarn::research
