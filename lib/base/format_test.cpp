/*
 * Compares the formatting, quoting, duration and float functions with fixed expected texts. Apart
 * from the first test, the cases sit in tables run by a loop, so a new case is a new row. The
 * formats given to Sprintf are also checked while compiling, so a verb that does not fit its
 * argument stops the build.
 */
#include "lib/base/format.h"

#include <gtest/gtest.h>

namespace quarn::lib::base {
namespace {

using namespace std::chrono_literals;

TEST(Format, GoVerbs) {
  EXPECT_EQ(Sprintf("%s=%d", "a", 5), "a=5");
  EXPECT_EQ(Sprintf("%q", std::string("a\"b\n\x01\xff")), "\"a\\\"b\\n\\x01\\xff\"");
  // é is two bytes but one character, so width 5 adds four spaces.
  EXPECT_EQ(Sprintf("%-5s|", "é"), "é    |");
  EXPECT_EQ(Sprintf("%5s|", "ab"), "   ab|");
  // The zeros go between the sign and the digits.
  EXPECT_EQ(Sprintf("%05d", -42), "-0042");
  EXPECT_EQ(Sprintf("%x %X %#x", 255, 255u, 255), "ff FF 0xff");
  EXPECT_EQ(Sprintf("%x", std::string("hi")), "6869");
  EXPECT_EQ(Sprintf("%t %v", true, false), "true false");
  EXPECT_EQ(Sprintf("%.2f %v %v", 3.14159, 1.5, 1e6), "3.14 1.5 1e+06");
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(Sprintf("%q", std::vector<std::string>{"a", "b"}), "[\"a\" \"b\"]");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%s", Duration(300s)), "5m0s");
}

TEST(Format, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"\t\r\a", "\"\\t\\r\\a\""},
      {"\x7f", "\"\\x7f\""},
      {"\xc2\xa0", "\"\\u00a0\""},          // no-break space is not printable
      {"\xe2\x80\xa8", "\"\\u2028\""},      // line separator
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD prints as is
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // encoded surrogate: three bad bytes
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
  };
  // The input is added to the failure message, since the line number is the same for every row.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Format, DurationsLikeGo) {
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {0s, "0s"}, {300s, "5m0s"}, {30s, "30s"}, {1h + 2min + 3500ms, "1h2m3.5s"},
      {300ms, "300ms"}, {1us, "1\xc2\xb5s"}, {1ns, "1ns"}, {1500ms, "1.5s"},
      {72h, "72h0m0s"}, {-90s, "-1m30s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationString(c.d), c.want);

  // An empty err means that the parse must succeed with want; otherwise the message must equal err
  // and want is not looked at.
  struct Parse {
    std::string in;
    Duration want;
    std::string err;
  } parses[] = {
      {"72h", 72h, ""},
      {"1h30m", 90min, ""},
      {"1.5s", 1500ms, ""},
      {"300ms", 300ms, ""},
      {"-2m", -2min, ""},
      {"1\xc2\xb5s", 1us, ""},
      {"0", 0s, ""},
      {".5h", 30min, ""},
      {"", 0s, "time: invalid duration \"\""},
      {"10", 0s, "time: missing unit in duration \"10\""},
      {"3d", 0s, "time: unknown unit \"d\" in duration \"3d\""},
      {"abc", 0s, "time: invalid duration \"abc\""},
      {"9999999999h", 0s, "time: invalid duration \"9999999999h\""},
  };
  for (const auto& p : parses) {
    auto r = ParseDuration(p.in);
    if (p.err.empty()) {
      // ASSERT leaves the test at once, so the dereference of r below never runs on a failed
      // parse.
      ASSERT_TRUE(r.has_value()) << p.in << ": " << r.error().Message();
      EXPECT_EQ(*r, p.want) << p.in;
    } else {
      ASSERT_FALSE(r.has_value()) << p.in;
      EXPECT_EQ(r.error().Message(), p.err);
    }
  }
}

// The rows stand on both sides of each switch to the exponent form: 123456 and 1234567 above,
// 0.0001 and 0.00001 below.
TEST(Format, FloatShortestLikeGo) {
  struct Case {
    double f;
    std::string want;
  } cases[] = {{0.1, "0.1"}, {100, "100"}, {123456, "123456"}, {1234567, "1.234567e+06"},
               {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"}, {1e21, "1e+21"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.f), c.want) << c.f;
}

}  // namespace
}  // namespace quarn::lib::base
