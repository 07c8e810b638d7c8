#include "extract/post.h"

#include <gtest/gtest.h>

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
      {"> ## Quoted", "> Quoted"},
      {"| a<br />b | c |", "| a b | c |"},
      {"`a\\*b` and \\`", "a\\*b and `"},
      {"```\n\\[x\\](u) &lt;\n```", "```\n\\[x\\](u) &lt;\n```"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripMarkdown(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarn::extract
