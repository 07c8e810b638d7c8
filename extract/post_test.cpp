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
      {"[![logo](l.png)](https://x)", "[](https://x)"},
      {"## Heading\ntext", "Heading\ntext"},
      {"#\nnext line", "next line"},
      {"use `my_var_name` here", "use myvarname here"},
      {"a * b * c", "a * b * c"},
      {"```go\nx := a**b**c_d_e [l](u)\n```\n**out**", "```go\nx := a**b**c_d_e [l](u)\n```\nout"},
      {"```\n*1*\n```\n*mid*\n```\n_2_\n```", "```\n*1*\n```\nmid\n```\n_2_\n```"},
      {"| a | *b* |\n> quote\n~~~\n*x*\n~~~", "| a | b |\n> quote\n~~~\nx\n~~~"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripMarkdown(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarn::extract
