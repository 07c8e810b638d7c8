// Extraction of the elements a CSS selector names.
//
// No main-content detection runs: exactly the matching elements are
// converted to Markdown, their relative link and image addresses first made
// absolute against the page URL, or the base the page names with a base
// element (they are cut out of their page).
// Safe to call concurrently.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/html/dom.h"
#include "lib/url/url.h"

namespace quarn::extract {

// The Markdown of every element of html matching selector, in document
// order, a blank line between them. No match, or a selector that does not
// compile, gives "" without error. Fails when page_url or the page cannot
// be read or a conversion fails.
Result<std::string> ExtractSelectorWithURL(std::string_view page_url, std::string_view html,
                                           std::string_view selector);

// Makes the href and src of the matches and their descendants absolute
// against page_url (nothing without a URL with a host); values with a
// scheme and values that do not parse stay.
void resolveSelectedLinks(const std::vector<lib::html::Node*>& matches,
                          const std::optional<lib::url::URL>& page_url);

}  // namespace quarn::extract
