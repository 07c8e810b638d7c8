// The byte-level pass that runs before the HTML5 parser (internal).
//
// It rewrites <noscript> into a marked <noframes>, so that its content is
// raw text as in a browser with scripting on, and leaves out start tags (and
// their end tags) nested deeper than max_depth open elements. It knows
// comments, raw-text elements, void elements and the common implied end
// tags, so pages that stay within the limit come out unchanged apart from
// the noscript rename and the form markers below.
//
// It also puts a marker comment before every </form> end tag that is
// markup: gumbo takes the form off the stack of open elements without
// flushing its pending text, which would then land after the form. The
// comment makes it flush first; the adapter drops the markers again and
// joins the text on either side.
#pragma once

#include <string>
#include <string_view>

namespace quarn::lib::html::internal {

inline constexpr std::string_view kNoscriptMarker = "data-quarn-noscript";
// The text of the marker comment.
inline constexpr std::string_view kFlushMarker = "quarn:flush-text";

// max_depth 0: no depth limit.
std::string Prepass(std::string_view html, int max_depth);

}  // namespace quarn::lib::html::internal
