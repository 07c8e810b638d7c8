// Content that a page's scripts would put in place.
//
// Sites whose pages are built by script often send the whole content for
// browsers without scripting inside a <noscript> (a forum's posts, a
// product's description), and leave the rest of the body nearly empty. The
// parser keeps a noscript's markup as text, as a browser with scripting on
// does, so the extraction would see a blank page. unwrapContentNoscripts
// puts the markup of such a noscript in its place when it carries most of
// the page's text; image fallbacks and short notices stay as they are.
//
// Pages rendered on the server in a stream send the parts that were ready
// late in hidden blocks at the end of the body (<div hidden id="S:n">),
// each with a call that moves it to its placeholder (<template id="B:n">,
// its fallback after it up to the comment "/$", or <template id="P:n">).
// placeStreamedContent makes those moves.
//
// Both keep no state and are safe to call concurrently on separate pages.
#pragma once

#include "lib/html/dom.h"

namespace quarn::extract {

// True when a noscript was replaced by its markup.
bool unwrapContentNoscripts(lib::html::Document& doc);

// True when a streamed block was moved to its placeholder.
bool placeStreamedContent(lib::html::Document& doc);

}  // namespace quarn::extract
