/*
 * Checks the regular-expression wrapper through its public interface, mostly with tables of
 * patterns, inputs and exact expected results. The tables fix what callers can observe: the
 * wording of compile errors, byte offsets, the treatment of empty matches, template expansion and
 * the pieces of a split. The last tests use one compiled pattern from several threads and check
 * that a lazy pattern is compiled at its first use. Must supplies the compiled patterns, so a
 * pattern that fails to compile is reported with its error text.
 */
#include "lib/re/re.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarn::lib::re {
namespace {

// For patterns that the test expects to compile. It uses EXPECT because the ASSERT macros work
// only in functions that return void.
Regexp Must(std::string_view p) {
  auto re = Compile(p);
  EXPECT_TRUE(re.has_value()) << p << ": " << (re ? "" : re.error().Message());
  return *std::move(re);
}

TEST(ReCompile, GoErrorTexts) {
  // Each expected text is what follows the common "error parsing regexp: " prefix. The literal
  // with \xff is split in two because the hex escape would otherwise swallow the "cd" after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(abc", "missing closing ): `(abc`"},
      {"a**", "invalid nested repetition operator: `**`"},
      {"x{1001}", "invalid repeat count: `{1001}`"},
      {"[z-a]", "invalid character class range: `z-a`"},
      {"a)", "unexpected ): `a)`"},
      {"[a", "missing closing ]: `[a`"},
      {"*", "missing argument to repetition operator: `*`"},
      {"\\", "trailing backslash at end of expression: ``"},
      {"\\8", "invalid escape sequence: `\\8`"},
      {"\\C", "invalid escape sequence: `\\C`"},
      {"a[\\C]", "invalid escape sequence: `\\C`"},
      {"(?P<x y>a)", "invalid named capture: `(?P<x y>`"},
      {"(?i)(?z)", "invalid or unsupported Perl syntax: `(?z`"},
      {"[[:foo:]]", "invalid character class range: `[:foo:]`"},
      {"\\pX", "invalid character class range: `\\pX`"},
      {"ab\xff"
       "cd",
       "invalid UTF-8: `\xff"
       "cd`"},
      // Errors in patterns with named groups quote the pattern as written.
      {"(?P<n>a", "missing closing ): `(?P<n>a`"},
      {"(?<n>a", "missing closing ): `(?<n>a`"},
  };
  for (const auto& [pattern, want] : cases) {
    auto re = Compile(pattern);
    // ASSERT, so that error() is not read from a pattern that unexpectedly compiled.
    ASSERT_FALSE(re.has_value()) << pattern;
    EXPECT_EQ(re.error().Message(), "error parsing regexp: " + want) << pattern;
  }
  // \C inside \Q...\E is literal text.
  EXPECT_TRUE(Must("\\Qa\\C\\E").MatchString("a\\C"));
  // The free MatchString returns the compile error and not just false.
  EXPECT_FALSE(MatchString("(", "x").has_value());
}

TEST(ReCompile, GroupsAndNames) {
  // Four groups capture; "[(]", "(?:d)" and the escaped parenthesis must not be counted. Both ways
  // of writing a named group appear, and "first" is used twice, so SubexpIndex has to give the
  // lower number.
  Regexp re = Must("(?P<first>a)(b)(?<third>c)[(](?:d)\\((?P<first>e)?");
  EXPECT_EQ(re.NumSubexp(), 4);
  EXPECT_EQ(re.SubexpNames(), (std::vector<std::string>{"", "first", "", "third", "first"}));
  EXPECT_EQ(re.SubexpIndex("first"), 1);
  EXPECT_EQ(re.SubexpIndex("third"), 3);
  EXPECT_EQ(re.SubexpIndex("none"), -1);
  EXPECT_EQ(re.String(), "(?P<first>a)(b)(?<third>c)[(](?:d)\\((?P<first>e)?");
  // The class holds a literal ']' and both parentheses, and the next '(' is quoted, which leaves
  // (x) as the one group.
  EXPECT_EQ(Must("[]()]\\Q(\\E(x)").NumSubexp(), 1);
  // A group repeated zero times still takes a number, so (c) stays group 3.
  EXPECT_EQ(Must("(a)(b){0}(c)").NumSubexp(), 3);
}

TEST(ReFind, LeftmostAndSubmatches) {
  struct Case {
    std::string pattern, text;
    Index want;
  };
  // Offsets count bytes, not runes: 日 takes three, so "(.)(.)" on "日a" ends at 4. A repeated group
  // reports its last round, as in "((a|b|c)*(d))", where group 2 is [2,3). In the "straße" case
  // the match starts at 16 because "ß" does not fold to "SS".
  const std::vector<Case> cases = {
      {"", "", {0, 0}},
      {"a+", "baaab", {1, 4}},
      {"x", "y", {}},
      {"$", "abcde", {5, 5}},
      {"^bcd", "abcdef", {}},
      {"[a\\-\\]z]+", "az]-bcz", {0, 4}},
      {"日本語+", "日本語語語語", {0, 18}},
      {"(.)(.)", "日a", {0, 4, 0, 3, 3, 4}},
      {"(([^xyz]*)(d))", "abcd", {0, 4, 0, 4, 0, 3, 3, 4}},
      {"((a|b|c)*(d))", "abcd", {0, 4, 0, 4, 2, 3, 3, 4}},
      {"(a){0}", "", {0, 0, -1, -1}},
      {"(a)|(b)", "b", {0, 1, -1, -1, 0, 1}},
      {"(?s)(?:(?:^).)", "\n", {0, 1}},
      {"(?:(?:^).)", "\n", {}},
      {"(?i)hello", "say HeLLo", {4, 9}},
      {"(?i)straße", "STRASSE strasse STRAßE", {16, 23}},
  };
  for (const auto& c : cases) {
    Regexp re = Must(c.pattern);
    EXPECT_EQ(re.FindStringSubmatchIndex(c.text), c.want) << c.pattern;
    EXPECT_EQ(re.MatchString(c.text), !c.want.empty()) << c.pattern;
    // The whole match is the first pair of the expected offsets. Each case thus also checks that
    // searches asking for no pieces, for one and for all groups agree.
    Index whole = c.want.empty() ? Index{} : Index{c.want[0], c.want[1]};
    EXPECT_EQ(re.FindStringIndex(c.text), whole) << c.pattern;
  }
  Regexp alt = Must("(a)|(b)");
  // Group 1 took no part and is nullopt, whereas the group in the next line matched an empty
  // string; the two must stay apart.
  EXPECT_EQ(alt.FindStringSubmatch("xb"), (Submatch{"b", std::nullopt, "b"}));
  EXPECT_EQ(Must("(a*)").FindStringSubmatch("b"), (Submatch{"", ""}));
  EXPECT_TRUE(alt.FindStringSubmatch("c").empty());
  EXPECT_EQ(alt.FindString("xxa"), "a");
  EXPECT_EQ(alt.FindString("c"), "");
}

TEST(ReFind, AllWithGoEmptyMatchRules) {
  struct Case {
    std::string pattern, text;
    int n;
    std::vector<std::string> want;
  };
  // In "a*" on "baaac" the empty match right after "aaa" is missing from the result, while those
  // at the start and at the end are there. A limit of 0 gives nothing, even where the pattern
  // matches.
  const std::vector<Case> cases = {
      {"a*", "baaac", -1, {"", "aaa", ""}},   {"a*", "baaab", -1, {"", "aaa", ""}},
      {"x*", "abc", -1, {"", "", "", ""}},    {"(|a)*", "aa", -1, {"", "", ""}},
      {"\\b", "xx yy", -1, {"", "", "", ""}}, {"[a-c]+", "abcbcdcdedef", -1, {"abcbc", "c"}},
      {"a", "aaaa", 2, {"a", "a"}},           {"a", "aaaa", 0, {}},
      {"", "日本", -1, {"", "", ""}},  // steps by rune, not byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Must(c.pattern).FindAllString(c.text, c.n), c.want) << c.pattern << " on " << c.text;
  }
  // The search from 1 finds the empty match at 2, and the search from 2 finds it again; the second
  // is dropped because it lies where the previous match ended.
  EXPECT_EQ(Must("\\b").FindAllStringIndex("xx yy", -1),
            (std::vector<Index>{{0, 0}, {2, 2}, {3, 3}, {5, 5}}));
  EXPECT_EQ(Must("").FindAllStringIndex("日本", -1), (std::vector<Index>{{0, 0}, {3, 3}, {6, 6}}));
  EXPECT_EQ(Must("(a)|(b)").FindAllStringSubmatchIndex("ab", -1),
            (std::vector<Index>{{0, 1, 0, 1, -1, -1}, {1, 2, -1, -1, 1, 2}}));
  EXPECT_EQ(Must("(\\w)=(\\d)?").FindAllStringSubmatch("a=1 b=", -1),
            (std::vector<Submatch>{{"a=1", "a", "1"}, {"b=", "b", std::nullopt}}));
  // '^' only matches at the start of the text, not where a search resumes.
  EXPECT_EQ(Must("^a").FindAllString("aaa", -1), std::vector<std::string>{"a"});
}

TEST(ReReplace, TemplatesAndEmptyMatches) {
  struct Case {
    std::string pattern, repl, text, want;
  };
  // Many patterns here can match empty text, so the results show where a replacement is put and
  // where it is skipped. In the template cases the name is the longest run of name characters:
  // "$1x" asks for a group called "1x" and gives "", while "${1}x" gives group 1 and an x.
  const std::vector<Case> cases = {
      {"", "x", "abc", "xaxbxcx"},
      {"", "x", "", "x"},
      {"b", "x", "abc", "axc"},
      {"y", "x", "abc", "abc"},
      {"a*", "-", "baaac", "-b-c-"},
      {"x*", "-", "abc", "-a-b-c-"},
      {"[a-c]*", "x", "\u65e5", "x\u65e5x"},
      {"[^\u65e5]", "x", "abc\u65e5def", "xxx\u65e5xxx"},
      {"^[a-c]*", "x", "abcdabc", "xdabc"},
      {"[a-c]*$", "x", "abcdabc", "abcdx"},
      {"^[a-c]*$", "x", "abcdabc", "abcdabc"},
      {"^[a-c]*", "x", "", "x"},
      {"[a-c]*", "x", "abcbcdcdedef", "xdxdxexdxexfx"},
      {"x", "xXx", "xxxXxxx", "xXxxXxxXxXxXxxXxxXx"},
      // Templates.
      {"a+", "($0)", "banana", "b(a)n(a)n(a)"},
      {"a+", "(${0})$0", "banana", "b(a)an(a)an(a)a"},
      {"hello, (.+)", "goodbye, ${1}", "hello, world", "goodbye, world"},
      {"hello, (.+)", "goodbye, $1x", "hello, world", "goodbye, "},
      {"hello, (.+)", "goodbye, ${1}x", "hello, world", "goodbye, worldx"},
      {"hello, (.+)", "<$0><$1><$2><$3>", "hello, world", "<hello, world><world><><>"},
      {"hello, (?P<noun>.+)", "goodbye, $noun!", "hello, world", "goodbye, world!"},
      {"hello, (?<noun>.+)", "goodbye, ${noun}", "hello, world", "goodbye, world"},
      {"(?P<x>hi)|(?P<x>bye)", "$x$x$x", "hi", "hihihi"},
      {"(?P<x>hi)|(?P<x>bye)", "$x$x$x", "bye", "byebyebye"},
      {"(?P<x>hi)|(?P<y>bye)", "[$x]", "bye", "[]"},
      {"(?P<x>hi)|(?P<x>bye)", "${x}yyy", "hi", "hiyyy"},
      {"a+", "${oops", "aaa", "${oops"},
      {"a+", "$$", "aaa", "$"},
      {"a+", "$", "aaa", "$"},
      {"a+", "$!", "aaa", "$!"},
      {"(a)", "$01", "a", ""},  // "01" is a name, not group 1
      {"(a)", "${01}|$1", "a", "|a"},
      // A name runs over letters and digits past ASCII too, not over other signs.
      {"(a)", "$1\u00e9|${1}\u00e9|$1\u00b7|$1~|$1_", "a", "|a\u00e9|a\u00b7|a~|"},
      {"(x)?", "$1", "123", "123"},
      {"(a)(b){0}(c)", ".$1|$3.", "xacxacx", "x.a|c.x.a|c.x"},
      {"(a)(b){0}(c)", ".$2|$3.", "xacxacx", "x.|c.x.|c.x"},
      {"((a(b){0}){3}){5}(h)", "y caramb$2", "say aaaaaaaaaaaaaaaah", "say ay caramba"},
      {"(?i)HTTP://(www\\.)?", "https://", "see http://www.x.org", "see https://x.org"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Must(c.pattern).ReplaceAllString(c.text, c.repl), c.want)
        << c.pattern << " / " << c.repl << " on " << c.text;
  }
}

TEST(ReReplace, LiteralAndFunc) {
  // The same "($0)" that ReplaceAllString would expand has to come out unchanged here.
  EXPECT_EQ(Must("a+").ReplaceAllLiteralString("banana", "($0)"), "b($0)n($0)n($0)");
  EXPECT_EQ(Must("a*").ReplaceAllLiteralString("baaac", "$$"), "$$b$$c$$");
  auto wrap = [](std::string_view s) { return "x" + std::string(s) + "y"; };
  EXPECT_EQ(Must("[a-c]").ReplaceAllStringFunc("defabcdef", wrap), "defxayxbyxcydef");
  // The function is also called with empty matches, which show up as "xy". None appears between
  // "abc" and the following d, as that empty match would touch the previous one.
  EXPECT_EQ(Must("[a-c]*").ReplaceAllStringFunc("defabcdef", wrap), "xydxyexyfxabcydxyexyfxy");
}

TEST(ReSplit, GoCases) {
  struct Case {
    std::string text, pattern;
    int n;
    std::vector<std::string> want;
  };
  // For "a*" with n = 5 the matches [0,1), [2,4), [5,6) and [7,7) cut off "", "b", "b" and "c";
  // the fifth piece is then everything from offset 7, "cadaaae", even though it holds more
  // matches.
  const std::vector<Case> cases = {
      {"foo:and:bar", ":", -1, {"foo", "and", "bar"}},
      {"foo:and:bar", ":", 1, {"foo:and:bar"}},
      {"foo:and:bar", ":", 2, {"foo", "and:bar"}},
      {"foo:and:bar", ":", 0, {}},
      {":x:y:z:", ":", -1, {"", "x", "y", "z", ""}},
      {"abaabaccadaaae", "a*", 5, {"", "b", "b", "c", "cadaaae"}},
      {"abc", "", -1, {"a", "b", "c"}},
      {"abc", "b*", -1, {"a", "c"}},
      {"", ":", -1, {""}},
      {"", "", -1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Must(c.pattern).Split(c.text, c.n), c.want) << c.pattern << " on " << c.text;
  }
}

TEST(ReQuoteMeta, EscapesOnlyMetacharacters) {
  EXPECT_EQ(QuoteMeta("1.5-2.0?"), "1\\.5-2\\.0\\?");
  EXPECT_EQ(QuoteMeta("日本 a_b"), "日本 a_b");
  // Holds each character that QuoteMeta escapes, followed by plain text. Finding it whole between
  // "<<" and ">>" shows that none kept a special meaning.
  const std::string all = "\\.+*?()|[]{}^$ and more";
  Regexp re = Must(QuoteMeta(all));
  EXPECT_EQ(re.FindString("<<" + all + ">>"), all);
}

TEST(ReShared, LinearTimeAndSharedAcrossThreads) {
  // A pattern that backtracking engines take exponential time on.
  Regexp re = Must("(a+)+$");
  std::string text(100000, 'a');
  text.push_back('b');
  // The final b makes the match fail however the a's are divided between the two loops, which is
  // the costly case for backtracking.
  EXPECT_FALSE(re.MatchString(text));

  Regexp word = Must("(?i)\\b(\\w+)@(\\w+)\\.com\\b");
  // All threads use the same Regexp without a lock. Each writes only its own element of got, which
  // has its full size before the first thread starts.
  std::vector<std::thread> threads;
  std::vector<std::string> got(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        got[t] = word.ReplaceAllString("mail Ann@Example.COM now", "$2/$1");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, "mail Example/Ann now");
}

TEST(ReLazy, CompiledOnceAtFirstUseFromAnyThread) {
  // Declaring a pattern compiles nothing: a bad one stands until it is used.
  LazyRegexp bad("(abc");
  EXPECT_EQ(bad.String(), "(abc");
  // The death test runs Get in a child process, so the abort does not end this one. The expected
  // text is looked for in stderr, where MustCompile prints the error.
  EXPECT_DEATH((void)bad.Get(), "missing closing \\)");

  LazyRegexp lazy("(?i)k(\\w+)");
  std::vector<std::thread> threads;
  // Addresses are collected so that the check after the joins can tell one shared Regexp from
  // several equal ones.
  std::vector<const Regexp*> seen(8);
  std::vector<std::string> got(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      seen[t] = &lazy.Get();
      // U+212A is the Kelvin sign, which matches k when case is ignored; the group then takes
      // "ey".
      got[t] = lazy->ReplaceAllString("a \u212Aey", "[$1]");
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seen[t], seen[0]);  // one program, shared
    EXPECT_EQ(got[t], "a [ey]");  // the same answers as the pattern compiled at once
  }
}

}  // namespace
}  // namespace quarn::lib::re
