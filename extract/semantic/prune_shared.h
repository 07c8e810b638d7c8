// The tests the pruning passes share: teaser headings, grid widths,
// video embeds and the classes that show a block on some screens only.
//
// Thread safety: pure functions over the nodes they read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"
#include "lib/html/dom.h"

namespace quarn::extract {

// Column width (1-12) a class list gives at its widest breakpoint, else 0.
int gridWidth(std::string_view cls);
// A video embed's watch address, or nothing.
std::optional<std::string> videoLink(const lib::html::Node* iframe);

namespace semantic_detail {

// Whether e's first heading links to another page: e is the link, the
// heading's link carries the heading's text, or a link wraps the heading.
bool teaserHeadingLinked(const lib::html::Node* e);

// Whether a class list shows its element on narrow screens only: a
// utility class hides it from a breakpoint up ("md:hidden", "d-lg-none",
// "hidden-lg", "mobile-only") and none shows it again at a wider one.
bool narrowScreenOnly(std::string_view classes);
// Whether a class list shows its element from a breakpoint up ("hidden
// md:flex", "d-none d-lg-block"), whatever it does on narrow screens.
bool wideScreenShown(std::string_view classes);

}  // namespace semantic_detail

// The registry's rows whose functions and records prune_shared.cpp defines (rules.h).
std::span<const RuleSite> sharedRuleSites();

}  // namespace quarn::extract
