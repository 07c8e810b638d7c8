// Renders Markdown the way a reader on the web would, to check what a text
// written as Markdown shows: cmark-gfm (installed for the tests) with the
// GitHub extensions, and the text of the HTML it gives.
//
// Thread safety: both functions may be called from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::lib::testkit {

// The HTML of markdown rendered by cmark-gfm with tables, strikethrough,
// autolinks and the tag filter; nullopt when the program is missing or fails.
std::optional<std::string> RenderGfm(std::string_view markdown);

// The text a reader sees in cmark-gfm's HTML: tags dropped (its text holds
// every "<" as "&lt;"), the entities it writes decoded.
std::string RenderedText(std::string_view html);

}  // namespace quarn::lib::testkit
