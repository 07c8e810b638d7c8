// The cleanup passes that also run on their own: layout tables
// unwrapped, orphan headings dropped, side-by-side items spaced.
//
// Thread safety: changes the subtree it is handed; one page on one thread.
#pragma once

#include <span>
#include <string>

#include "extract/rules.h"
#include "extract/trace.h"
#include "lib/base/context.h"
#include "lib/html/dom.h"

namespace quarn::extract {

// Both stop once ctx ends, with root partly done.
void unwrapLayoutTables(lib::html::Node* root, const DropTraceFunc& trace = {},
                        const Context& ctx = {});
// keepLastEntryHeading: the heading that closes a list's last entry stays
// ("last-entry-heading-keep").
void dropOrphanHeadings(lib::html::Node* root, const std::string& title, const std::string& ogTitle,
                        const DropTraceFunc& trace = {}, const Context& ctx = {},
                        bool keepLastEntryHeading = true);
// Puts a space between the items of each row of side-by-side spans
// under root (a film's year, length and rating), which the page spaces
// with its style sheet alone. Stops once ctx ends.
void spaceSideBySideItems(lib::html::Node* root, const Context& ctx = {});

// The registry's rows whose functions and records prune_cleanup.cpp defines (rules.h).
std::span<const RuleSite> cleanupRuleSites();

}  // namespace quarn::extract
