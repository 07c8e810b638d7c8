// HTML to Markdown (CommonMark with GitHub pipe tables).
//
// The output conventions are fixed:
// - comments and head, script, style, link, meta, iframe, noscript, input
//   and textarea elements are dropped, and so is the reading of ruby text
//   (rt, rtc and rp): "<ruby>子<rt>こ</rt></ruby>ども" gives "子ども";
// - text is escaped where it would read as Markdown, "<" and ">" in text
//   are written "&lt;" and "&gt;";
// - emphasis "*", strong "**", thematic break "* * *", bullet "-", fenced
//   code with "```" and the language after the opening fence, ATX headings,
//   inline links and images (written even when the text or address is
//   empty);
// - tables become pipe tables without padding: "|a|b|", a delimiter row of
//   three characters per column (":" marks left/centre and right/centre
//   alignment), all-empty rows dropped (so an empty header row gives way to
//   the next row), spans leave empty cells in the positions they cover, a
//   line break in a cell is "<br />" and "|" is "\|";
// - the whole output is trimmed.
//
// Conversion keeps no state between calls and walks the tree iteratively,
// so it is safe for concurrent use and for arbitrarily deep pages.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"

namespace quarn::lib::markdown {

struct Options {
  // When not empty, relative link and image addresses are made absolute
  // against it; otherwise they stay as written.
  std::string link_base = {};
  // Checked while the page is parsed and converted; a conversion whose
  // context ends fails with the context's error.
  Context ctx{};
};

// Converts an HTML page or fragment (UTF-8). Fails only when link_base
// does not parse as a URL.
Result<std::string> Convert(std::string_view html, const Options& opts = {});

// The same over a parsed page, which the conversion changes (white space
// is collapsed in its text): for callers that already hold the tree, such
// as html::FragmentDocument's copy of part of a page.
Result<std::string> ConvertDocument(html::Document& doc, const Options& opts = {});
// The same over the tree below top (a detached tree such as
// html::MoveToFragment builds), changed likewise.
Result<std::string> ConvertTree(html::Node* top, const Options& opts = {});

// Plain text written as Markdown that reads back as exactly that text,
// line for line: each line is trimmed of surrounding blanks (so none reads
// as indented code) and escaped as a text node's content is, as the start
// of a line, with every "~" escaped too and the first mark of a line that
// would be a table's delimiter row. Empty lines stay, so paragraphs do.
std::string EscapePlainText(std::string_view text);

// The language that a code block's markup names, as the class token that
// the fence is written from: the first "language-X" or "lang-X" class token
// of the pre's first <code>, then of the pre itself, as written; else
// "language-X" for the first of these conventions that names one:
// data-language or data-lang on that <code>, then on the pre; "brush: X"
// in the class of the pre, then of the <code>; a highlighter's wrapper, of
// class "highlight" and "highlight-X" (or "highlight-source-X") right
// around the pre, or of class "highlight-X" around a "highlight" block that
// holds it ("highlight-default" names none). "" when none does.
std::string CodeLanguageClass(const html::Node* pre);

}  // namespace quarn::lib::markdown
