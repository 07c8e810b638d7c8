#include "extract/pdf_markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::extract {
namespace {

// The reader's text of pages made of a top line, a body and a foot line
// (none where empty), as poppler writes it: blocks a blank line apart, a
// form feed after each page.
std::string pages(const std::vector<std::vector<std::string>>& each) {
  std::string out;
  for (const auto& p : each) {
    for (const std::string& block : p)
      if (!block.empty()) out += block + "\n\n";
    out += '\f';
  }
  return out;
}

TEST(PDFTextToMarkdown, RunningLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    RunningLinesRule rule = {};
  };
  std::vector<Case> cases = {
      {"page breaks end paragraphs, control characters go", "one\x01 line\ncontinued\ftwo\f",
       "one line\ncontinued\n\ntwo"},
      {"a header and a page number on every page",
       pages({{"Manual", "a", "Page 1 of 3"},
              {"Manual", "b", "Page 2 of 3"},
              {"Manual", "c", "Page 3 of 3"}}),
       "a\n\nb\n\nc"},
      {"a header on most pages, a title page without it",
       pages({{"Title", "a"}, {"Manual", "b"}, {"Manual", "c"}, {"Manual", "d"}}),
       "Title\n\na\n\nb\n\nc\n\nd"},
      {"on half the pages is not most",
       pages({{"Even", "a"}, {"Odd", "b"}, {"Even", "c"}, {"Odd", "d"}}),
       "Even\n\na\n\nOdd\n\nb\n\nEven\n\nc\n\nOdd\n\nd"},
      {"two pages are too few", pages({{"Manual", "a"}, {"Manual", "b"}}),
       "Manual\n\na\n\nManual\n\nb"},
      {"a header of two lines",
       pages({{"Journal\nPaper", "a"}, {"Journal\nPaper", "b"}, {"Journal\nPaper", "c"}}),
       "a\n\nb\n\nc"},
      {"the words of a header beside the page number",
       pages({{"Journal of Examples 12 (2024) 7", "a"},
              {"8 Journal of Examples 12 (2024)", "b"},
              {"Journal of Examples 12 (2024) 9", "c"}}),
       "a\n\nb\n\nc"},
      {"slide titles that count are not a header",
       pages({{"Step 1", "a"}, {"Step 2", "b"}, {"Step 3", "c"}}),
       "Step 1\n\na\n\nStep 2\n\nb\n\nStep 3\n\nc"},
      {"numbers that do not count the pages stay", pages({{"a", "12"}, {"b", "40"}, {"c", "7"}}),
       "a\n\n12\n\nb\n\n40\n\nc\n\n7"},
      {"Roman page numbers", pages({{"a", "- i -"}, {"b", "- ii -"}, {"c", "- iii -"}}),
       "a\n\nb\n\nc"},
      {"a page keeps its only line", pages({{"Manual"}, {"Manual", "b"}, {"Manual", "c"}}),
       "Manual\n\nb\n\nc"},
      {"the rule switched off", pages({{"Manual", "a"}, {"Manual", "b"}, {"Manual", "c"}}),
       "Manual\n\na\n\nManual\n\nb\n\nManual\n\nc", RunningLinesRule{.on = false}},
      {"the text is escaped", "# not a heading\n<tag>", "\\# not a heading\n&lt;tag&gt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PDFTextToMarkdown(c.text, {.running_lines = c.rule}), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quarn::extract
