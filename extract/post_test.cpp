#include "extract/post.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/re/re.h"

namespace quarn::extract {
namespace {

TEST(Truncate, CountsCharacters) {
  EXPECT_EQ(PostProcess("# *a* text", false, 0), "# *a* text");
  EXPECT_EQ(Truncate("h\xC3\xA9llo", 5), "h\xC3\xA9llo");
  EXPECT_EQ(Truncate("h\xC3\xA9llo!", 5), "h\xC3\xA9llo\n\n[truncated]");
  EXPECT_EQ(Truncate("\xFF\xFE"
                     "abc",
                     2),
            "\xEF\xBF\xBD\xEF\xBF\xBD\n\n[truncated]");
  EXPECT_EQ(Truncate("\xFF", 1), "\xFF");  // not cut: unchanged
  EXPECT_EQ(Truncate("abc", -1), "abc");
  EXPECT_EQ(PostProcess("**bold** text", true, 4), "bold\n\n[truncated]");
}

// Texts, each with a length to cut it to and the cut text wanted.
struct Cut {
  const char* in;
  int max;
  const char* want;
};
void ExpectCuts(const std::vector<Cut>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Truncate(c.in, c.max), c.want) << c.in << " @" << c.max;
}

// A cut never falls inside a link, an image or a fence line; a code block
// it cuts is closed before the marker.
TEST(Truncate, KeepsMarkdownConstructsWhole) {
  ExpectCuts({
      {"see [the docs](https://x.y/z) now", 20, "see \n\n[truncated]"},
      {"see [the docs](https://x.y/z) now", 8, "see \n\n[truncated]"},
      {"see [the docs](https://x.y/z) now", 14, "see \n\n[truncated]"},  // before "("
      {"see [the docs](https://x.y/z) now", 30, "see [the docs](https://x.y/z) \n\n[truncated]"},
      {"an ![alt](a.png) image", 10, "an \n\n[truncated]"},
      {"[![logo](l.png)](https://x) after", 12,
       "[truncated: the first block does not fit in 12 characters]"},
      // Brackets that make no link are plain text and cut anywhere.
      {"a [note] b c d", 5, "a [no\n\n[truncated]"},
      {"a [note b c d e f", 5, "a [no\n\n[truncated]"},
      {"intro\n\n```go\nx := 1\ny := 2\n```\nafter", 20,
       "intro\n\n```go\nx := 1\n```\n\n[truncated]"},
      {"intro\n\n```go\nx := 1\n```\nafter", 9, "intro\n\n\n\n[truncated]"},
      {"```\n[a](b\n", 7, "```\n[a]\n```\n\n[truncated]"},
      {"`[a](b)` c d e", 4, "`[a]\n\n[truncated]"},
  });
}

// A cut never leaves a block marker without its text: a heading's hashes, a
// list or quote marker, a fence with no line of code; when nothing before
// the first block's cut is left, the marker says so.
TEST(Truncate, EndsOnNoBareMarker) {
  ExpectCuts({
      {"### [A heading that is one long link](https://example.com/a/long/path)\n\nMore text.", 50,
       "[truncated: the first block does not fit in 50 characters]"},
      {"intro\n\n## [Linked heading](https://x.y/z)", 15, "intro\n\n\n\n[truncated]"},
      {"intro\n\n### Title", 9, "intro\n\n\n\n[truncated]"},  // cut in the hashes
      {"intro\n\n- [a link](https://x.y/z) item", 12, "intro\n\n\n\n[truncated]"},
      {"a\n\n1. [ ] [task](https://x)", 12, "a\n\n\n\n[truncated]"},
      {"a\n> - [b](https://x)", 8, "a\n\n\n[truncated]"},
      {"- one\n- [two](https://x)", 10, "- one\n\n\n[truncated]"},
      {"intro\n\n```go\nx := 1\n```", 13, "intro\n\n\n\n[truncated]"},
      // A marker with some of its text stays, and so does what only looks
      // like one, or sits in code.
      {"### Title words", 6, "### Ti\n\n[truncated]"},
      {"- one two three", 3, "- o\n\n[truncated]"},
      {"#tag and more", 1, "#\n\n[truncated]"},
      {"-5 degrees and more", 2, "-5\n\n[truncated]"},
      {"```\n- a\n- b\n```", 6, "```\n- \n```\n\n[truncated]"},
  });
}

// On many small texts of the bytes the cut reads, every cut keeps a
// beginning of the text (a fence it closes aside) or says nothing fits.
TEST(Truncate, KeepsABeginningOfTheText) {
  const std::string alphabet[] = {"#", " ", "-", "1.", "\n", "```", "[", "](x)", "a", ">"};
  std::mt19937 random(11);
  for (int k = 0; k < 3000; k++) {
    std::string t;
    for (size_t n = random() % 12; n > 0; --n) t += alphabet[random() % std::size(alphabet)];
    for (int max = 1; max < int(t.size()); max++) {
      std::string got = Truncate(t, max);
      if (got.starts_with("[truncated: ")) continue;
      ASSERT_TRUE(got.ends_with("\n\n[truncated]")) << t << " @" << max;
      std::string_view kept(got.data(), got.size() - std::string_view("\n\n[truncated]").size());
      size_t fence = kept.find_last_not_of('`');
      if (!t.starts_with(kept) && fence != std::string_view::npos && kept[fence] == '\n') {
        kept = kept.substr(0, fence + 1);  // the closing fence goes, and its line
        if (!t.starts_with(kept)) kept.remove_suffix(1);
      }
      EXPECT_TRUE(t.starts_with(kept)) << t << " @" << max << ": " << got;
    }
  }
}

TEST(Truncate, RawHTMLKeepsTagsWhole) {
  EXPECT_EQ(TruncateHTML("<p>ab</p><a href=\"/x\">y</a>", 14), "<p>ab</p>\n\n[truncated]");
  EXPECT_EQ(TruncateHTML("<p>a &amp; b</p>", 6), "<p>a \n\n[truncated]");
  EXPECT_EQ(TruncateHTML("<p>abcdef</p>", 5), "<p>ab\n\n[truncated]");
  EXPECT_EQ(TruncateHTML("<p>ab</p>", 9), "<p>ab</p>");
}

// The link and heading scans give what their patterns give, on a table of
// the shapes each part of a pattern can take and on many small texts made
// of the bytes the patterns read.
TEST(StripMarkdown, ScansAgreeWithTheirPatterns) {
  struct {
    const char* pattern;
    std::string (*scan)(std::string_view);
    std::vector<std::string> texts;
  } steps[] = {
      {R"(\[([^\]]+)\]\([^)\s]*(?:\s+"(?:\\.|[^"\\])*")?\))",
       strip_detail::LinkTexts,
       {"[a](b)",
        "x [a](b) y [c](d)",
        "[](b)",
        "[a] (b)",
        "[a](b c)",
        "[a](b \"t\")",
        "[a](b  \"t\\\"q\")",
        "[a](b \"t\"x)",
        "[a](b \"t\\\n\")",
        "[a](b \"t\n\")",
        "[a [b](c)",
        "[[a](b)",
        "[a]](b)",
        "[a\nb](c)",
        "[a](b",
        "[a](b)(c)",
        "[\u00e9](/\u00e9)",
        "[a](\tb)",
        "[a](b\v)",
        "[a](b\f\"t\")",
        "[a](b \"\u00e9\\\u00e9\")",
        "[a](b \"t\"",
        "[a](b \"",
        "]("}},
      {R"((?m)^#{1,6}\s+(.+)$)",
       strip_detail::HeadingTexts,
       {"# a", "## a\nb", "####### a", "#a", "# ", "#  ", "#\t\n", "#\n\nfoo", "x\n# a\n# b",
        "# a\n\n", "#\v a", "a # b", "# \u00e9\n", "#\r\nx", "\n#  \n  ", "###### \t a  ", "#\n",
        "#\f\n\n \n"}},
  };
  std::mt19937 random(7);
  const std::string alphabet = "[]()#\"\\ \n\ta\r\v";
  for (auto& step : steps) {
    lib::re::Regexp re = lib::re::MustCompile(step.pattern);
    for (int i = 0; i < 20000; ++i) {
      std::string t;
      for (size_t n = random() % 14; n > 0; --n) t += alphabet[random() % alphabet.size()];
      step.texts.push_back(t);
    }
    for (const std::string& t : step.texts)
      EXPECT_EQ(step.scan(t), re.ReplaceAllString(t, "$1")) << step.pattern << " on \"" << t << '"';
  }
}

TEST(StripMarkdown, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"**bold** __strong__ *em* _it_", "bold strong em it"},
      {"see [the docs](https://x.y/z) now", "see the docs now"},
      {"an ![alt text](a.png) image", "an  image"},
      // A linked image leaves nothing: no empty brackets, no address.
      {"[![logo](l.png)](https://x)", ""},
      {"## Heading\ntext", "Heading\ntext"},
      {"#\nnext line", "next line"},
      // An underscore inside a word is no emphasis mark: names and TeX
      // subscripts keep theirs.
      {"use `my_var_name` here", "use my_var_name here"},
      {"snake_case_name and _em_, (_x_) _a_ _b_", "snake_case_name and em, (x) a b"},
      {"$u_{1},\\dots ,u_{n}$ and caf\xC3\xA9_x_", "$u_{1},\\dots ,u_{n}$ and caf\xC3\xA9_x_"},
      {"_one\ntwo_ __", "_one\ntwo_ __"},
      {"a * b * c", "a * b * c"},
      {"```go\nx := a**b**c_d_e [l](u)\n```\n**out**", "```go\nx := a**b**c_d_e [l](u)\n```\nout"},
      {"```\n*1*\n```\n*mid*\n```\n_2_\n```", "```\n*1*\n```\nmid\n```\n_2_\n```"},
      {"| a | *b* |\n> quote\n~~~\n*x*\n~~~", "| a | b |\n> quote\n~~~\nx\n~~~"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripMarkdown(c.in), c.want) << c.in;
}

// What the converter writes for links, images and escaped text comes out
// as text only.
TEST(StripMarkdown, ConverterForms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"by [](https://x.y/u/1)Ann", "by Ann"},
      {"[](https://x.y/u/1 \"Ann's (profile)\")Ann", "Ann"},
      {"see [the docs](https://x.y/z \"The (full) docs\") now", "see the docs now"},
      {"![a (b)](p.png \"t)\") x", " x"},
      {"\\[INSIGHT\\] rates \\*fell\\* 3\\_4", "[INSIGHT] rates *fell* 3_4"},
      {"[\\[INSIGHT\\] Rates fell](https://x.y/a)", "[INSIGHT] Rates fell"},
      {"1\\. not a list, \\# not a heading, a \\\\ b", "1. not a list, # not a heading, a \\ b"},
      {"a &lt;b&gt; \\&amp; c", "a <b> &amp; c"},
      {"- ## [Headline](https://x.y/h)\n  1. ### Sub", "- Headline\n  1. Sub"},
      {"- \n\n  ### Card title\n\n  $9", "- \n\n  Card title\n\n  $9"},
      {"> ## Quoted", "> Quoted"},
      {"| a<br />b | c |", "| a b | c |"},
      // An escaped bar inside a table row stays escaped: the row keeps its
      // cells. Outside a row it is plain text.
      {"|a \\| b|**c**|\n|---|---|\nx \\| y", "|a \\| b|c|\n|---|---|\nx | y"},
      // A hard line break's spaces go with the formatting.
      {"The Courier  \n1 Mill Lane", "The Courier\n1 Mill Lane"},
      {"![map](m.png)  \nThe mill", "\nThe mill"},
      {"`a\\*b` and \\`", "a\\*b and `"},
      {"```\n\\[x\\](u) &lt;\n```", "```\n\\[x\\](u) &lt;\n```"},
      // Soft hyphens (U+00AD) only mark where a word may break: the word
      // is found whole. A fenced block keeps them.
      {"ver\u00admis\u00adsen **Ge\u00adschich\u00adte**", "vermissen Geschichte"},
      {"```\na\u00adb\n```", "```\na\u00adb\n```"},
      {"ver\u00admis\u00adsen", "vermissen"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripMarkdown(c.in), c.want) << c.in;
}

// A line is read for a mark only when it holds the bytes of one: text
// without them comes out whole, and one mark alone in a line still goes.
TEST(StripMarkdown, MarksAloneAndNone) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain words, (a) - b. c! d? e: f; g/h ~ 'i' \"j\" %k {l} |m| +n =o ^p",
       "plain words, (a) - b. c! d? e: f; g/h ~ 'i' \"j\" %k {l} |m| +n =o ^p"},
      {std::string("a\0b c", 5), std::string("a\0b c", 5)},
      {"x [y] z !", "x [y] z !"},
      {"a &amp; b < c", "a &amp; b < c"},
      {"one space at the end ", "one space at the end "},
      {"two at the end  ", "two at the end"},
      {"*e*", "e"},
      {"_e_", "e"},
      {"# h", "h"},
      {"`c`", "c"},
      {"\\*", "*"},
      {"[t](u)", "t"},
      {"&lt;", "<"},
      {"a<br />b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripMarkdown(c.in), c.want) << c.in;
  // As a view: the same text, and the line itself (no copy) only where
  // nothing in it could change.
  for (const auto& c : cases) {
    std::string kept;
    std::string_view v = StripMarkdown(c.in, kept);
    EXPECT_EQ(v, c.want) << c.in;
    if (v.data() == c.in.data()) {
      EXPECT_EQ(c.in, c.want) << c.in;
    }
  }
  std::string kept;
  const std::string& plain = cases[0].in;
  EXPECT_EQ(StripMarkdown(plain, kept).data(), plain.data());
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace quarn::extract
