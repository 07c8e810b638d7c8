// The byte-level pass that runs before the HTML5 parser (internal).
//
// It rewrites <noscript> into <noframes>, so that its content is raw text
// as in a browser with scripting on, keeps the first max_attributes
// attributes of each tag, and leaves out start tags (and their end tags)
// that would open an element deeper than max_depth open elements, and
// formatting start tags (a, b, font, ...) while max_formatting formatting
// elements are active already (open, or closed early and due to be
// reopened by the parser; one equal to three active ones replaces the
// earliest, as in the parser, and takes no room). Depth is counted as the
// tree builder counts it (implied end tags, scopes, table and select
// modes, template contents, foreign content, formatting elements reopened
// after their end), erring only towards too few: a page whose real depth
// and formatting elements stay under the limits comes out unchanged apart
// from the renames, the attribute cap and the flush comments below. It
// counts too few where a misnested end tag leaves elements open that it
// treats as closed (the parser's adoption of formatting elements across a
// block, an <a> reopened across a table), and for formatting elements
// reopened while left-out elements are open.
//
// It also puts an empty comment before every </form> end tag that is
// markup: gumbo takes the form off the stack of open elements without
// flushing its pending text, which would then land after the form. The
// comment makes it flush first; the adapter drops these comments again and
// joins the text on either side.
//
// The renamed tags and the added comments are told apart from the page's
// own by their offsets in the output, never by anything in-band, so page
// content cannot forge them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"

namespace quarn::lib::html::internal {

struct PrepassOptions {
  // 0: no depth limit.
  int max_depth = 0;
  // 0: no attribute limit.
  int max_attributes = 0;
  // The formatting elements (a, b, font, ...) that may be active at once;
  // a formatting start tag past it is left out (its end tag stays). 0: no
  // limit.
  int max_formatting = 0;
  // Checked now and then; once it ends the pass stops and the output holds
  // the page up to that point.
  const Context* ctx = nullptr;
};

struct PrepassOutput {
  std::string html;
  // Ascending offsets in html of the "<noframes" start tags that stand for
  // a <noscript>.
  std::vector<size_t> noscripts;
  // Ascending offsets in html of the added comments.
  std::vector<size_t> flushes;
  bool cancelled = false;
};

PrepassOutput Prepass(std::string_view html, const PrepassOptions& opts);

}  // namespace quarn::lib::html::internal
