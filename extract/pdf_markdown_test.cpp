/*
 * Feeds small page texts to PDFTextToMarkdown and compares the Markdown, and in places the first
 * line, with exact expected strings. Three tests split the work: dropping running lines, keeping
 * one where it first stands, and turning bullets and cut sentences into items and joined
 * paragraphs. Each runs a table of cases through one loop, so a new case is a new row. The three
 * rules act on one another's output in a single call, so a case about one rule has to switch the
 * others off or use text they leave alone.
 */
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
  // A block may hold a line break, as "Journal\nPaper" does, and then stands for two lines of one
  // block. An empty page after the last form feed would have no kept line, so it would not count
  // among the pages with text.
  std::string out;
  for (const auto& p : each) {
    for (const std::string& block : p)
      if (!block.empty()) out += block + "\n\n";
    out += '\f';
  }
  return out;
}

// Joins are off here and running lines vanish entirely, so what is left shows just which lines the
// rule dropped.
TEST(PDFTextToMarkdown, RunningLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    // Kept where they first stand: the next test.
    RunningLinesRule rule = {.keep_first = false};
  };
  // A line must be on max(3, floor(0.5 * pages) + 1) pages: 3 of three and 3 of four, so "Manual"
  // on three of four goes and "Even" on two of four stays. Journal numbers 7, 8, 9 less page
  // indexes 0, 1, 2 give 7 each time and agree; 12, 40, 7 give 12, 39, 5 and do not. "Step" is one
  // word, short of the three a numbered header needs. Body letters matter too: "c" and "d" read as
  // Roman numbers, so a third such letter at the same end of other pages would make them running.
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
    // Bodies of one letter end no sentence: the pages stay apart here.
    const PDFMarkdownOptions o{.running_lines = c.rule, .page_joins = {.on = false}};
    // The case's name is printed on a mismatch, as the loop shares one line for the whole table.
    EXPECT_EQ(PDFTextToMarkdown(c.text, o).markdown, c.want) << c.name;
  }
}

// A running line that is the same on every page is the document's (its
// title, say): the first page it stands on keeps it. Page numbers, and
// headers that hold one, go from every page. The first line is the title
// when the metadata has none.
TEST(PDFTextToMarkdown, RunningLineKeptWhereItFirstStands) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    std::string first_line;
  };
  // Bodies end in a full stop so that the default page joins leave them apart. In the two-line
  // header, "Journal" stays on the first page and "Paper" is looked at next, since a kept running
  // line is passed over but leaves its page active. The foot is searched separately, which is why
  // "Confidential" is kept once as well.
  std::vector<Case> cases = {
      {"the title repeated as the header of later pages",
       pages({{"Shared Database", "Intro.", "1"},
              {"Shared Database", "More.", "2"},
              {"Shared Database", "End.", "3"}}),
       "Shared Database\n\nIntro.\n\nMore.\n\nEnd.", "Shared Database"},
      {"a header first on the second page",
       pages({{"Title", "a."}, {"Manual", "b."}, {"Manual", "c."}, {"Manual", "d."}}),
       "Title\n\na.\n\nManual\n\nb.\n\nc.\n\nd.", "Title"},
      {"a header of two lines, and a footer",
       pages({{"Journal\nPaper", "a.", "Confidential"},
              {"Journal\nPaper", "b.", "Confidential"},
              {"Journal\nPaper", "c.", "Confidential"}}),
       "Journal\nPaper\n\na.\n\nConfidential\n\nb.\n\nc.", "Journal"},
      {"page numbers and numbered headers go everywhere",
       pages({{"Journal of Examples 12 (2024) 1", "a.", "Page 1 of 3"},
              {"Journal of Examples 12 (2024) 2", "b.", "Page 2 of 3"},
              {"Journal of Examples 12 (2024) 3", "c.", "Page 3 of 3"}}),
       "a.\n\nb.\n\nc.", "a."},
  };
  for (const Case& c : cases) {
    // Default options, so keep_first, bullets and page joins are on together.
    PDFMarkdown got = PDFTextToMarkdown(c.text);
    EXPECT_EQ(got.markdown, c.want) << c.name;
    EXPECT_EQ(got.first_line, c.first_line) << c.name;
  }
  // The same text with keep_first off loses its title on the first page too; members not named in
  // the braces keep their defaults.
  PDFMarkdown off = PDFTextToMarkdown(cases[0].text, {.running_lines = {.keep_first = false}});
  EXPECT_EQ(off.markdown, "Intro.\n\nMore.\n\nEnd.");
}

// Bullets the reader puts apart from their text, or before it, make list
// items; a sentence that a page break cuts is one paragraph again.
TEST(PDFTextToMarkdown, BulletsAndSentencesAcrossPages) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // One bullet makes only the first following line an item, and the wrapped line runs on in it.
  // Three bullets and three lines pair one to one; two bullets and three lines match neither way
  // and stay. After a list, the next page joins only on a lower-case start: "goes on." does, "Next
  // Chapter" does not. "Next Chapter" then joins "words", because it ends no sentence and holds no
  // item.
  std::vector<Case> cases = {
      {"a bullet in its own block before each item",
       "Intro.\n•\n\nFirst item\n\n•\n\nSecond item that wraps\nonto a line\n\nAfter.\n",
       "Intro.\n\n- First item\n\n- Second item that wraps\nonto a line\n\nAfter."},
      {"a bullet before its text on the line", "Intro.\n• First\n•  Second\n",
       "Intro.\n- First\n- Second"},
      {"other bullet marks, and text escaped", "▪ # one\n◦ two", "- \\# one\n- two"},
      {"a column of bullets beside as many lines", "•\n•\n•\n\nOne\nTwo\nThree\n",
       "- One\n- Two\n- Three"},
      {"bullets that pair with no lines stay", "•\n•\n\nOne wrapped\nline\nTwo\n",
       "•\n•\n\nOne wrapped\nline\nTwo"},
      {"a bullet at the end of a page, its item on the next", "Intro.\n•\n\fItem\n",
       "Intro.\n\n- Item"},
      {"a sentence cut by a page break", "It runs on to the\n\fnext page. Then\n\nmore.\f",
       "It runs on to the\nnext page. Then\n\nmore."},
      {"a sentence's end, closing marks aside, ends the paragraph",
       "He said \"stop.\"\n\fNext one:\n\fthe list.\n\fAsked (why?)\n\fNo.",
       "He said \"stop.\"\n\nNext one:\n\nthe list.\n\nAsked (why?)\n\nNo."},
      {"a list at a page's end stays apart from the next page's heading",
       "• Last item\n\fNext Chapter\n\fwords\n", "- Last item\n\nNext Chapter\nwords"},
      {"an item cut by a page break", "• An item that\n\fgoes on.\n", "- An item that\ngoes on."},
      {"no page begins with a sentence's end when it begins with an item",
       "Text with no end\n\f• item\n", "Text with no end\n\n- item"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PDFTextToMarkdown(c.text).markdown, c.want) << c.name;
  }
  // With bullets off the mark stays in the text as an ordinary character.
  EXPECT_EQ(PDFTextToMarkdown("▪ item\n", {.bullets = {.on = false}}).markdown, "▪ item");
  // The same cut that would be joined by default stays a paragraph break with joins off.
  EXPECT_EQ(PDFTextToMarkdown("It runs\fon.", {.page_joins = {.on = false}}).markdown,
            "It runs\n\non.");
  // The lone bullet's block is empty once its bullet pairs with the next block, and is erased. The
  // first line then comes from the item, without the marker it had of its own.
  EXPECT_EQ(PDFTextToMarkdown("•\n\n• Item one\n").first_line, "Item one");
}

}  // namespace
}  // namespace quarn::extract
