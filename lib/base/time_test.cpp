/*
 * Checks Time's conversions, its text output and its parser against fixed strings, including the
 * exact wording of parse errors. Equality of Time values ignores the offset, so the cases where
 * the offset matters compare text or Offset() instead.
 */
#include "lib/base/time.h"

#include <gtest/gtest.h>

namespace quarn::lib::base {
namespace {

using namespace std::chrono_literals;

TEST(Time, ZeroTimeAndUnixConversions) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
  Time t = Time::Unix(1700000000, 5);
  EXPECT_FALSE(t.IsZero());
  EXPECT_EQ(t.Unix(), 1700000000);
  EXPECT_EQ(t.UnixNano(), 1700000000000000005);
  // Covers flooring below the epoch: -1 ms must become second -1 plus 999 ms, not second 0 with a
  // negative fraction.
  EXPECT_EQ(Time::UnixMilli(-1).RFC3339Nano(), "1969-12-31T23:59:59.999Z");
  // Needs a system_clock that ticks in nanoseconds, as in libstdc++; a coarser tick would lose the
  // 5 ns.
  EXPECT_EQ(Time::FromSystem(t.ToSystem()), t);
  EXPECT_EQ(t.Add(1500ms).Sub(t), 1500ms);
  EXPECT_TRUE(t.Before(t.Add(1ns)));
}

TEST(Time, FormatsLikeGo) {
  struct Case {
    Time t;
    const char* rfc3339;
    const char* nano;
  } cases[] = {
      {Time::Unix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {Time::Unix(1136239445, 0).In(-7 * 3600), "2006-01-02T15:04:05-07:00",
       "2006-01-02T15:04:05-07:00"},
      {Time::Unix(1136239445, 120000000), "2006-01-02T22:04:05Z", "2006-01-02T22:04:05.12Z"},
      {Time::Unix(951782400, 1).In(5 * 3600 + 30 * 60), "2000-02-29T05:30:00+05:30",
       "2000-02-29T05:30:00.000000001+05:30"},
  };
  for (const auto& c : cases) {
    // The two layouts differ only when the nanoseconds are not zero, so whole-second cases expect
    // the same text twice.
    EXPECT_EQ(c.t.RFC3339(), c.rfc3339);
    EXPECT_EQ(c.t.RFC3339Nano(), c.nano);
  }
}

TEST(Time, ParseRoundTripsAndKeepsOffset) {
  // Inputs must already be in printed form to come back equal: no trailing zeros in the fraction,
  // and "Z" rather than "+00:00".
  for (const char* s :
       {"2006-01-02T15:04:05Z", "2006-01-02T15:04:05.999999999-07:00",
        "2024-02-29T00:00:00.5+14:00", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.000000001Z"}) {
    auto t = ParseRFC3339(s);
    // Stops the test here on failure, before t is dereferenced.
    ASSERT_TRUE(t) << s << ": " << t.error().Message();
    EXPECT_EQ(t->RFC3339Nano(), s);
  }
  auto t = ParseRFC3339("2006-01-02T15:04:05.1234567891+01:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Nanosecond(), 123456789);  // digits past nanoseconds are dropped
  EXPECT_EQ(t->Offset(), 3600);
  EXPECT_EQ(t->UTC().Hour(), 14);
  // Equal because both name the same instant, though their offsets are 3600 and 0.
  EXPECT_EQ(*ParseRFC3339("2006-01-02T15:04:05+01:00"), *ParseRFC3339("2006-01-02T14:04:05Z"));
}

TEST(Time, ParseErrorsReadLikeGo) {
  // The middle part shared by layout mismatches; range and extra-text errors do not have it.
  const std::string as = " as \"2006-01-02T15:04:05Z07:00\": cannot parse ";
  struct Case {
    const char* in;
    std::string err;
  } cases[] = {
      {"yesterday", "parsing time \"yesterday\"" + as + "\"yesterday\" as \"2006\""},
      {"2006-1-02T15:04:05Z",
       "parsing time \"2006-1-02T15:04:05Z\"" + as + "\"1-02T15:04:05Z\" as \"01\""},
      {"2006-01-02 15:04:05Z",
       "parsing time \"2006-01-02 15:04:05Z\"" + as + "\" 15:04:05Z\" as \"T\""},
      {"2006-01-02T15:04:05", "parsing time \"2006-01-02T15:04:05\"" + as + "\"\" as \"Z07:00\""},
      {"2006-01-02T15:04:05+0100",
       "parsing time \"2006-01-02T15:04:05+0100\"" + as + "\"+0100\" as \"Z07:00\""},
      {"2006-13-02T15:04:05Z", "parsing time \"2006-13-02T15:04:05Z\": month out of range"},
      {"2023-02-29T15:04:05Z", "parsing time \"2023-02-29T15:04:05Z\": day out of range"},
      {"2006-01-02T24:00:00Z", "parsing time \"2006-01-02T24:00:00Z\": hour out of range"},
      {"2006-01-02T15:04:05Zjunk",
       "parsing time \"2006-01-02T15:04:05Zjunk\": extra text: \"junk\""},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.err);
  }
}

}  // namespace
}  // namespace quarn::lib::base
