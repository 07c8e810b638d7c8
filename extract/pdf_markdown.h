// The built-in PDF reader's text as the page's Markdown.
//
// The reader gives each page's text, pages separated by form feeds (U+000C),
// lines as the page lays them out and a blank line between blocks.
// PDFTextToMarkdown drops the running lines a page repeats at its top or
// foot (the "pdf-running-lines" rule below), makes each page break a
// paragraph break unless a sentence runs on across it ("pdf-page-joins"),
// writes bulleted lines as list items ("pdf-bullets") and escapes the rest
// so that a Markdown reader shows exactly its text (lib/markdown's
// EscapePlainText).
//
// Thread safety: a pure function over its arguments.
#pragma once

#include <string>
#include <string_view>

namespace quarn::extract {

// "pdf-running-lines": a line at the top or the foot of the pages that is
// the same on most of them, or a page number, is a running header or footer
// and goes. Lines are alike when, at the same end of their pages, they are
// - the same line (white space aside), or
// - page numbers ("12", "- 12 -", "Page 12", "Page 12 of 40", "xii") that
//   count the pages (each the page's index plus the same offset), or
// - the same words with such a page number before or after them, when
//   there are at least numbered_words of them ("Journal of Examples 12
//   (2024) 347").
// The next line in from an end is looked at on the pages whose line there
// went, up to lines_per_end lines. A running line that is the same line on
// every page stays on the first page it stands on (the document's title
// that its later pages repeat as their header, say); page numbers and
// lines that hold one go from every page.
struct RunningLinesRule {
  bool on = true;
  // Whether the first page a running line stands on keeps it.
  bool keep_first = true;
  // The fewest pages the line must be on.
  int min_pages = 3;
  // The share of the pages with text that it must be on more than.
  double page_share = 0.5;
  // Lines looked at at each end of a page (a header of two lines).
  int lines_per_end = 2;
  // Words beside a page number that make a numbered header.
  int numbered_words = 3;
};

// "pdf-page-joins": the last paragraph of a page runs on into the first of
// the next page, as one paragraph, when it does not end a sentence (its
// last mark, closing quotes and brackets aside, is none of . ! ? : ; …),
// neither of the two is a running line kept on its first page, the next
// page does not begin with a list item, and, when the last paragraph holds
// list items, the next begins with a lower-case letter (else a list that
// ends a page would swallow the next page's heading).
struct PageJoinRule {
  bool on = true;
};

// "pdf-bullets": a line that begins with a bullet (•, ◦, ‣, ∙, ●, ○, ▪, ■,
// □, ◆, ◇, ►, ▸, ➢) and a blank is a list item of the rest. The reader
// often puts bullets apart from their text: a run of lines that are only a
// bullet pairs with the lines that follow it in its block, or with the next
// block when the run ends its own; one bullet makes the first of them an
// item (the rest run on in it), as many bullets as lines make each line
// one. Bullets that pair with neither stay as they are.
struct BulletRule {
  bool on = true;
};

struct PDFMarkdownOptions {
  RunningLinesRule running_lines = {};
  PageJoinRule page_joins = {};
  BulletRule bullets = {};
};

struct PDFMarkdown {
  // Trimmed; empty when the text has no line left.
  std::string markdown;
  // The first line of the text as it reads (a list item without its
  // marker), unescaped: the document's title when its metadata has none.
  std::string first_line;
};

// The Markdown of the reader's text. A page keeps at least one of its
// lines.
PDFMarkdown PDFTextToMarkdown(std::string_view text, const PDFMarkdownOptions& options = {});

}  // namespace quarn::extract
