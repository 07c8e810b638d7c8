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
// The parser reopens a formatting element that an end tag closed while it
// stayed active before each later text (<p><b></p>x), and every such
// element again after each close, so a page can make it build many copies
// per tag. The pass keeps a budget of reopened copies: reopen_allowance
// plus one per 16 tags seen. Past it, before the text or tag that would reopen
// them, it writes an end tag (</b>) for each active formatting element it
// has no room for; meeting the end tag of a formatting element that is
// active but not open, the parser takes it off its list and does nothing
// else (it records a parse error, which we do not keep), so the text
// stays where it was and only the formatting that would have been copied
// onto it is gone. These end tags are a page's own in every way that
// matters: they close no element, leave no node and no offset behind, and
// the adapter cannot see them. A page under the budget comes out as
// without it.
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
//
// Thread safety: Prepass keeps all its state in the call, so several pages
// may be passed on several threads at once; the options' Context is only
// asked whether it has ended.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // The formatting elements that the parser may reopen (after an end tag
  // closed them while they stayed active), in all, beyond one per 16 tags
  // seen so far; past it the pass takes the rest off the list instead.
  // Real pages reopen none or a few. SIZE_MAX: no limit.
  size_t reopen_allowance = 10000;
  // Checked now and then; once it ends the pass stops and the output holds
  // the page up to that point.
  const Context* ctx = nullptr;
  // When the output would equal the input, html is left empty and borrowed
  // set instead of copying the page.
  bool borrow_unchanged = false;
};

struct PrepassOutput {
  std::string html;
  // Ascending offsets in html of the "<noframes" start tags that stand for
  // a <noscript>.
  std::vector<size_t> noscripts;
  // Ascending offsets in html of the added comments.
  std::vector<size_t> flushes;
  // Formatting elements the parser reopens, and end tags added to take
  // them off the list instead.
  size_t reopened = 0;
  size_t closed = 0;
  bool cancelled = false;
  // The output is the input itself (only with borrow_unchanged).
  bool borrowed = false;
};

PrepassOutput Prepass(std::string_view html, const PrepassOptions& opts);

}  // namespace quarn::lib::html::internal
