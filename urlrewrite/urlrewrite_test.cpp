/*
 * Checks rule order, template expansion, empty matches, the null handle, compile errors and
 * matching time. Most cases build a rewriter through Must and compare the output of Apply with an
 * exact string. The tests for no rules and for a bad pattern call NewRewriter directly, because
 * they inspect its result.
 */
#include "urlrewrite/urlrewrite.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::urlrewrite {
namespace {

// A compile failure is recorded without ending the test, and null is returned, so callers must
// assert non-null before dereferencing.
std::shared_ptr<const Rewriter> Must(const std::vector<Rule>& rules) {
  auto rw = NewRewriter(rules);
  EXPECT_TRUE(rw.has_value()) << rw.error().Message();
  return rw ? *rw : nullptr;
}

TEST(Rewriter, Apply) {
  // In the empty-match cases, "a*" on "baaac" matches before b, over "aaa" and at the end, but not
  // between "aaa" and c, giving "-b-c-". A group that does not exist expands to nothing, so "$1x"
  // turns "abc" into "ac".
  struct Case {
    const char* name;
    std::vector<Rule> rules;
    std::string in, want;
  } cases[] = {
      {"first matching rule only, second not tried on its result",
       {{"old\\.example\\.com", "new.example.com"}, {"new\\.example\\.com", "third.example.com"}},
       "https://old.example.com/a",
       "https://new.example.com/a"},
      {"earlier rule that does not match is skipped",
       {{"^ftp:", "x"}, {"^http:", "https:"}},
       "http://a.test/",
       "https://a.test/"},
      {"every match replaced", {{"a", "b"}}, "https://a.test/a?a", "https://b.test/b?b"},
      {"$1 keeps the group",
       {{"/(v[0-9]+)/docs", "/$1"}},
       "https://h.test/v2/docs/x",
       "https://h.test/v2/x"},
      {"$2 beyond the groups removes each match", {{"-(x)", "$2"}}, "a-xb-xc", "abc"},
      {"${1}x is group one then x", {{"(b)", "${1}x"}}, "abc", "abxc"},
      {"$1x is a group named 1x", {{"(b)", "$1x"}}, "abc", "ac"},
      {"named group",
       {{"(?P<host>[a-z]+)\\.test", "$host.example"}},
       "http://site.test/",
       "http://site.example/"},
      {"$$ is a dollar", {{"q", "$$"}}, "?q=1", "?$=1"},
      {"unanchored empty matches", {{"x*", "-"}}, "abc", "-a-b-c-"},
      {"no empty match right after a match", {{"a*", "-"}}, "baaac", "-b-c-"},
      {"no rule matches", {{"zzz", "y"}}, "https://a.test/", "https://a.test/"},
      {"^ anchors at the start only", {{"^h", "H"}}, "hth", "Hth"},
      {"dot does not match a line feed", {{"a.b", "X"}}, "a\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    auto rw = Must(c.rules);
    ASSERT_NE(rw, nullptr) << c.name;
    EXPECT_EQ(rw->Apply(c.in), c.want) << c.name;
  }
}

TEST(Rewriter, NoRulesGivesNoRewriter) {
  auto rw = NewRewriter({});
  ASSERT_TRUE(rw.has_value());
  EXPECT_EQ(*rw, nullptr);
  EXPECT_EQ(Apply(rw->get(), "https://a.test/x"), "https://a.test/x");
}

TEST(Rewriter, CompileErrorNamesTheRule) {
  // The valid first rule puts the bad one at index 1, showing that the reported index counts from
  // zero.
  auto rw = NewRewriter({{"fine", "x"}, {"(abc", "y"}});
  ASSERT_FALSE(rw.has_value());
  EXPECT_EQ(rw.error().Message(),
            "url_rewrites[1]: error parsing regexp: missing closing ): `(abc`");
}

TEST(Rewriter, NestedRepetitionOnLongURL) {
  // A backtracking matcher would never finish this; RE2 is linear.
  auto rw = Must({{"(a+)+$", "z"}});
  ASSERT_NE(rw, nullptr);
  // The final "!" keeps "$" from matching after the run of a's, so the whole search fails and the
  // URL comes back unchanged.
  std::string url = "https://h.test/" + std::string(100000, 'a') + "!";
  EXPECT_EQ(rw->Apply(url), url);
  EXPECT_EQ(rw->Apply("https://h.test/aaa"), "https://h.test/z");
}

}  // namespace
}  // namespace quarn::urlrewrite
