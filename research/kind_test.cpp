/*
 * Checks that kinds are chosen from the wrapped sentinel values, and that adding a kind changes
 * neither the text nor the identity of the error beneath it.
 */
#include "research/kind.h"

#include <gtest/gtest.h>

#include "code/code.h"
#include "docs/docs.h"
#include "lib/base/context.h"

namespace quarn::research {
namespace {

namespace base = lib::base;

TEST(Kind, UpstreamErrorsTakeTheirKindFromTheCause) {
  struct Case {
    Error cause;
    Kind want;
  };
  const Error plain = base::NewError("connection refused");
  for (const Case& c :
       {Case{plain, Kind::kUpstream}, Case{base::Canceled, Kind::kCancelled},
        Case{base::DeadlineExceeded, Kind::kCancelled}, Case{docs::ErrNotFound, Kind::kNotFound},
        Case{base::Errorf("repo x: %w", code::ErrRepoNotFound), Kind::kNotFound}}) {
    // The sentinel may be wrapped itself, as in the "repo x" row, so the kind must come from the
    // whole chain and not just its outer error.
    Error e = UpstreamError(c.cause, "search %s", "q");
    EXPECT_EQ(KindOf(e), c.want) << e.Message();
    EXPECT_EQ(e.Message(), "search q: " + c.cause.Message());
    EXPECT_TRUE(base::Is(e, c.cause));
  }
}

TEST(Kind, KindsKeepTextAndIdentity) {
  const Error unknown = base::NewError("unknown backend");
  Error bad = BackendError(base::Errorf("%w: \"x\"", unknown), unknown);
  EXPECT_EQ(KindOf(bad), Kind::kInvalid);
  EXPECT_EQ(bad.Message(), "unknown backend: \"x\"");
  EXPECT_EQ(KindOf(BackendError(base::NewError("no key"), unknown)), Kind::kPrecondition);

  // The outer error has no kind of its own; KindOf has to look through it to the inner kNotFound.
  Error wrapped = base::Errorf("outer: %w", Errorf(Kind::kNotFound, "no tag %q", "t"));
  EXPECT_EQ(KindOf(wrapped), Kind::kNotFound);
  EXPECT_EQ(wrapped.Message(), "outer: no tag \"t\"");
  EXPECT_FALSE(KindOf(base::NewError("plain")));
  EXPECT_FALSE(WithKind(Kind::kUpstream, Error{}));
  EXPECT_EQ(KindName(Kind::kNotFound), "not_found");
}

}  // namespace
}  // namespace quarn::research
