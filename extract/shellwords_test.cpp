/*
 * Table-driven checks of the splitter: one test compares the word lists of accepted lines, the
 * other the exact error messages of refused ones. Both loop over line and expectation pairs.
 */
#include "extract/shellwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::extract {
namespace {

TEST(SplitShellWords, Words) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  // The rows with backslashes show that inside double quotes or bare text the backslash goes and
  // the next character stays, while single quotes keep it: 'it\s' remains it\s.
  std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n ", {}},
      {"conv {input}", {"conv", "{input}"}},
      {"  conv   -o -  {input} ", {"conv", "-o", "-", "{input}"}},
      {"conv \"{input}\"", {"conv", "{input}"}},
      {"conv 'a  b' \"c  d\"", {"conv", "a  b", "c  d"}},
      {"conv --in='{input}'x", {"conv", "--in={input}x"}},
      {"conv '' \"\"", {"conv", "", ""}},
      {R"(conv a\ b \"q\" \\)", {"conv", "a b", "\"q\"", "\\"}},
      {R"(conv "say \"hi\" \\ \$")", {"conv", "say \"hi\" \\ $"}},
      {R"(conv 'it\s' literal)", {"conv", "it\\s", "literal"}},
      {"conv $HOME *.pdf ~", {"conv", "$HOME", "*.pdf", "~"}},
      {"conv '|' \"a;b\" \\>", {"conv", "|", "a;b", ">"}},
  };
  for (const Case& c : cases) {
    // All rows share the same assertions, so the trace is what tells which input failed.
    SCOPED_TRACE(c.line);
    auto got = SplitShellWords(c.line);
    // Must be fatal: the next line dereferences the result, which holds no words after an error.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SplitShellWords, Errors) {
  struct Case {
    std::string line;
    std::string want;
  };
  // In the third row the backslash turns the last quote into text, so nothing closes the string.
  std::vector<Case> cases = {
      {"conv 'open", "unterminated single quote"},
      {"conv \"open", "unterminated double quote"},
      {"conv \"open\\\"", "unterminated double quote"},
      {"conv \\", "trailing backslash"},
      {"conv {input} | sed s/a/b/",
       "unquoted \"|\": commands run without a shell; quote it to pass it as an argument"},
      {"conv {input}>out.md",
       "unquoted \">\": commands run without a shell; quote it to pass it as an argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = SplitShellWords(c.line);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace quarn::extract
