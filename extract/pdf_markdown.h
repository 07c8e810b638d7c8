// The built-in PDF reader's text as the page's Markdown.
//
// The reader gives each page's text, pages separated by form feeds (U+000C),
// lines as the page lays them out and a blank line between blocks.
// PDFTextToMarkdown makes each page break a paragraph break, drops the
// running lines a page repeats at its top or foot (the "pdf-running-lines"
// rule below) and escapes the rest so that a Markdown reader shows exactly
// its text (lib/markdown's EscapePlainText).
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
// went, up to lines_per_end lines.
struct RunningLinesRule {
  bool on = true;
  // The fewest pages the line must be on.
  int min_pages = 3;
  // The share of the pages with text that it must be on more than.
  double page_share = 0.5;
  // Lines looked at at each end of a page (a header of two lines).
  int lines_per_end = 2;
  // Words beside a page number that make a numbered header.
  int numbered_words = 3;
};

struct PDFMarkdownOptions {
  RunningLinesRule running_lines = {};
};

// The Markdown of the reader's text, trimmed. A page keeps at least one of
// its lines.
std::string PDFTextToMarkdown(std::string_view text, const PDFMarkdownOptions& options = {});

}  // namespace quarn::extract
