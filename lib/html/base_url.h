// The base URL of a parsed page.
//
// Relative links of a page resolve against its document base, which is the
// page's own address unless the page names another with a base element: by
// the HTML rules the first base element that has an href counts, its value
// (surrounding white space trimmed) resolved against the page's address. An
// href that does not parse leaves the page's address.
//
// Thread safety: reads the tree only; safe on a tree that no one changes.
#pragma once

#include "lib/html/dom.h"
#include "lib/url/url.h"

namespace quarn::lib::html {

// The document base of the tree below root, which was served from page.
// One walk of the tree in document order, ending at the first base[href].
url::URL DocumentBase(const Node* root, const url::URL& page);

}  // namespace quarn::lib::html
