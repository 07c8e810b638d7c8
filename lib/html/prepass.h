// The byte-level pass that runs before the HTML5 parser (internal).
//
// It rewrites <noscript> into a marked <noframes>, so that its content is
// raw text as in a browser with scripting on, and leaves out start tags (and
// their end tags) nested deeper than max_depth open elements. It knows
// comments, raw-text elements, void elements and the common implied end
// tags, so pages that stay within the limit come out unchanged apart from
// the noscript rename.
#pragma once

#include <string>
#include <string_view>

namespace quarn::lib::html::internal {

inline constexpr std::string_view kNoscriptMarker = "data-quarn-noscript";

// max_depth 0: no depth limit.
std::string Prepass(std::string_view html, int max_depth);

}  // namespace quarn::lib::html::internal
