// Content served inside <noscript>.
//
// Sites whose pages are built by script often send the whole content for
// browsers without scripting inside a <noscript> (a forum's posts, a
// product's description), and leave the rest of the body nearly empty. The
// parser keeps a noscript's markup as text, as a browser with scripting on
// does, so the extraction would see a blank page. unwrapContentNoscripts
// puts the markup of such a noscript in its place when it carries most of
// the page's text; image fallbacks and short notices stay as they are.
// It keeps no state and is safe to call concurrently on separate pages.
#pragma once

#include "lib/html/dom.h"

namespace quarn::extract {

// True when a noscript was replaced by its markup.
bool unwrapContentNoscripts(lib::html::Document& doc);

}  // namespace quarn::extract
