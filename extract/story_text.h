// The answer's Markdown read as blocks, runs of lines between blank lines,
// with what each holds (readStoryText), as the weighing of the semantic
// root against readability's article, the story's extent and the answer's
// tidying read it.
// Everything here is a pure function of its arguments: any thread may call
// it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::extract {

// A block of the text the story's extent reads: a run of lines between
// blank lines.
struct storyBlock {
  size_t start = 0, end = 0;  // bytes of markdown, end past its last line
  int words = 0;
  bool prose = false;           // holds a paragraph of prose
  bool closing = false;         // one closing sentence
  bool heading = false;         // one heading line
  bool introduces = false;      // its last line ends with a colon
  bool apparatus = false;       // a heading of the text's apparatus ("See also")
  bool emphasis = false;        // every line opens with emphasis
  bool picture = false;         // images alone
  bool table = true;            // every line a table row, none a ticker's headline
  int rows = 0, cells = 0;      // a table's rows (its rule aside), cells of its widest
  int prose_words = 0;          // words of its paragraphs of prose
  int in_page_words = 0;        // words of its links to places in the page
  int plain_words = 0;          // words of its lines that are no link entries nor headings
  bool plain_sentence = false;  // opens with a sentence set plain, in no list
  bool thread_label = false;    // one line that opens a readers' thread
  std::string stamp;            // first word of a short line with a post's date and time
  bool code = false;            // holds a fenced code block
  bool list = false;            // opens with an entry of a list
  // Every line an entry of a list opening with its link, then words of its
  // own after it; how many.
  bool described = true;
  int described_entries = 0;
  bool linked_heading = false;  // one heading, wholly its link
  bool read_also = false;       // one line: a short label and a link to another page
  bool dateline = false;        // a short first line giving a date and its time
  int lines = 0;                // its lines
  int link_words = 0;           // words of its link texts
};

// The blocks of a text, with the words of all of them and of their
// paragraphs of prose.
struct storyText {
  std::vector<storyBlock> blocks;
  int prose_words = 0, all_words = 0;
};

// The blocks of markdown from offset from on (a block's start, or 0), the
// lines of a fenced code block kept in their block; the blocks' offsets
// are markdown's.
storyText readStoryText(std::string_view markdown, size_t from = 0);

// Whether the text may open or close a fenced code block.
bool mayHoldFence(std::string_view markdown);

// Whether a line outside fenced code blocks is a paragraph of prose, as
// readStoryText reads the lines.
bool holdsProse(std::string_view markdown);

}  // namespace quarn::extract
