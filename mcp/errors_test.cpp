/*
 * Pins the exact texts an agent sees for each kind of failure, and that wrapping an error keeps
 * its cause findable with Is. It also reports bookmark failures from several threads at once to
 * test the locking and the removal of repeats, then in sequence to test their order.
 */
#include "mcp/errors.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cache/cache.h"
#include "code/code.h"
#include "docs/docs.h"
#include "lib/base/format.h"
#include "research/kind.h"
#include "research/tag.h"

namespace quarn::mcp {
namespace {

namespace base = lib::base;

TEST(Errors, KindPrefixesAndWrapping) {
  Error cause = base::NewError("boom");
  Error e = research::Errorf(research::Kind::kInvalid, "bad %s: %w", "thing", cause);
  EXPECT_EQ(toolErrorText(e), "[validation] bad thing: boom");
  // The %w verb keeps the cause in the chain; the text alone would not show whether it was lost.
  EXPECT_TRUE(base::Is(e, cause));
  EXPECT_EQ(warningText(research::Kind::kPrecondition, "no key for brave"),
            "[precondition] no key for brave");
}

TEST(Errors, ToolErrorTextPrefixesTheResearchKind) {
  Error cause = base::NewError("boom");
  EXPECT_EQ(toolErrorText(research::Errorf(research::Kind::kNotFound, "no tag %q", "t")),
            "[not_found] no tag \"t\"");
  EXPECT_EQ(toolErrorText(research::UpstreamError(cause, "search failed")),
            "[upstream] search failed: boom");
  // An error without a research kind gets no prefix, not a default one.
  EXPECT_EQ(toolErrorText(cause), "boom");
}

TEST(Errors, UpstreamKindFromCause) {
  Error plain = base::NewError("connection refused");
  struct Case {
    Error cause;
    std::string want;
  };
  // Covers cancellation, deadline, both not-found values and the fallback: a cause that matches
  // none of the known values becomes [upstream].
  const Case cases[] = {
      {base::Canceled, "[cancelled] search failed: context canceled"},
      // A deadline wins over a not-found value in the same chain.
      {base::Errorf("%w (%w)", base::DeadlineExceeded, docs::ErrNotFound),
       "[cancelled] search failed: context deadline exceeded (not found)"},
      {base::Errorf("lookup: %w", docs::ErrNotFound),
       "[not_found] search failed: lookup: not found"},
      {base::Errorf("%w", code::ErrRepoNotFound),
       "[not_found] search failed: repository not found"},
      {plain, "[upstream] search failed: connection refused"},
  };
  for (const auto& c : cases) {
    Error e = research::UpstreamError(c.cause, "search failed");
    EXPECT_EQ(toolErrorText(e), c.want);
    EXPECT_TRUE(base::Is(e, c.cause));
  }
}

// The sentinel passed as second argument decides the kind: an error that wraps it is bad input,
// any other is missing set-up. The message stays as it was in both cases.
TEST(Errors, BackendErrors) {
  Error unknown = base::Errorf("%w %q (available: grepapp)", code::ErrUnknownBackend, "nope");
  Error e = research::BackendError(unknown, code::ErrUnknownBackend);
  EXPECT_EQ(toolErrorText(e), "[validation] " + unknown.Message());
  EXPECT_TRUE(base::Is(e, code::ErrUnknownBackend));

  Error nokey = base::NewError("sourcegraph needs an access token (set with: ...)");
  EXPECT_EQ(toolErrorText(research::BackendError(nokey, code::ErrUnknownBackend)),
            "[precondition] " + nokey.Message());
}

TEST(TagDiagnostics, DeduplicatesInFirstReportOrder) {
  TagDiagnostics d;
  std::vector<std::thread> ts;
  // Eight threads report "locked" and eight "read-only", and each also reports an empty error. Of
  // these 32 reports two warnings must remain.
  for (int i = 0; i < 16; i++)
    ts.emplace_back([&d, i] {
      d.report(base::NewError(i % 2 ? "locked" : "read-only"));
      d.report(Error{});
    });
  for (auto& t : ts) t.join();
  auto v = d.values();
  ASSERT_EQ(v.size(), 2u);
  // Which text comes first depends on the threads, so only the prefix is checked here; the order
  // is tested below, on one thread.
  for (const auto& w : v) EXPECT_TRUE(w.starts_with("[precondition] bookmark update failed: "));

  Call call = withTagDiagnostics(Background());
  // The reports b, a, b must give b, a: the order of first report, not a sorted one.
  reportTagError(call, base::NewError("b"));
  reportTagError(call, base::NewError("a"));
  reportTagError(call, base::NewError("b"));
  EXPECT_EQ(call.diags->values(),
            (std::vector<std::string>{"[precondition] bookmark update failed: b",
                                      "[precondition] bookmark update failed: a"}));
  // Without a list the report is dropped.
  reportTagError(Call{Background(), nullptr}, base::NewError("x"));
}

// An empty tag passes checkResearchTag because it means no bookmarking, while CheckTagName itself
// refuses it.
TEST(Errors, TagNames) {
  EXPECT_FALSE(checkResearchTag(""));
  EXPECT_FALSE(checkResearchTag("project-x"));
  EXPECT_EQ(toolErrorText(checkResearchTag("  x")),
            "[validation] tag name must not be empty or padded with spaces");
  EXPECT_EQ(toolErrorText(research::CheckTagName("")),
            "[validation] tag name must not be empty or padded with spaces");
}

}  // namespace
}  // namespace quarn::mcp
