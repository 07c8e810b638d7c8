/*
 * Checks that identity and type can still be found through layers of wrapping and joining, and
 * that the texts combine as expected.
 */
#include "lib/base/error.h"

#include <gtest/gtest.h>

#include "lib/base/format.h"

namespace quarn::lib::base {
namespace {

const Error ErrSentinel = NewError("sentinel");

// Carries a number besides its text, so the test can show that As returns the typed object itself.
struct StatusError : ErrorImpl {
  int code;
  explicit StatusError(int c) : code(c) {}
  std::string Message() const override { return "status " + std::to_string(code); }
};

TEST(Error, WrapKeepsIdentityThroughLayers) {
  Error inner = Errorf("open %s: %w", std::string("cache.db"), ErrSentinel);
  Error outer = Errorf("load: %w", inner);
  EXPECT_EQ(outer.Message(), "load: open cache.db: sentinel");
  EXPECT_TRUE(Is(outer, ErrSentinel));
  EXPECT_TRUE(Is(outer, inner));
  // The same text in a separate value does not match, since identity decides.
  EXPECT_FALSE(Is(outer, NewError("sentinel")));
  Error v = Errorf("load: %v", inner);  // %v does not wrap
  EXPECT_FALSE(Is(v, ErrSentinel));
}

TEST(Error, AsFindsTypedErrorAndJoinReadsAsLines) {
  Error typed = MakeError<StatusError>(404);
  Error joined = Join({NewError("first"), Error(), Errorf("second: %w", typed)});
  EXPECT_EQ(joined.Message(), "first\nsecond: status 404");
  // The search passes the join, "first" and the "second" wrapper before it reaches the typed
  // error.
  const StatusError* se = As<StatusError>(joined);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->code, 404);
  EXPECT_FALSE(Join({}));
  EXPECT_FALSE(Join({Error(), Error()}));
  EXPECT_EQ(Error().Message(), "<nil>");
}

}  // namespace
}  // namespace quarn::lib::base
