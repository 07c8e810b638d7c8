// The pruning of a semantic root: the pass table and the run over it (all
// passes, a chosen few, or those of the names given), and the class-hidden
// blocks taken out of a page before the later strategies.
//
// Thread safety: changes the page it is handed; one page on one thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "extract/mode.h"
#include "extract/rules.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_words.h"
#include "extract/trace.h"
#include "lib/base/context.h"
#include "lib/html/dom.h"

namespace quarn::extract {

// Strips page chrome from root in place, telling trace (when given) of
// each removal. Once ctx ends it stops between its passes, with root
// partly pruned.
// tally: the root choice's tallies of the whole page, or nullptr.
void pruneChrome(lib::html::Node* root, lib::html::Document& doc, const std::string& pageURL,
                 const Mode& mode, const DropTraceFunc& trace = {}, const Context& ctx = {},
                 const RulesOff& off = {}, pageTally* tally = nullptr);

// Takes out of doc the blocks a class hides ("hide", "d-none") that the
// pruning passes take out too: short, link-heavy or chrome-named ones and
// lists of internal fields, never a collapsed panel or a block shown from
// a breakpoint up. Stops early once ctx ends.
void dropClassHidden(lib::html::Document& doc, const Mode& mode, const DropTraceFunc& trace = {},
                     const Context& ctx = {}, const RulesOff& off = {});

// Whether the page sells one product, as the pruning reads it (its
// structured data, or the page's one add-to-cart control).
bool sellsOneProduct(const lib::html::Document& doc);

namespace semantic_detail {

// Every pass in its order.
std::span<const pass> prunePasses();

// Runs over root the passes pick chooses, in table order, for the mode
// given (a pass of mode "clean" runs only in that mode); pruneChrome runs
// all but the pre-pass. A pass whose rule off holds is left out. Stops
// between passes once ctx ends. tally: the root choice's tallies of the
// whole page, taken for root's while the page is unchanged since (nullptr:
// counted afresh); they are let go once taken.
void runPrunePasses(lib::html::Node* root, lib::html::Document& doc, const std::string& pageURL,
                    const Mode& mode, const DropTraceFunc& trace, const Context& ctx,
                    const std::function<bool(const pass&)>& pick, const RulesOff& off = {},
                    pageTally* tally = nullptr);
// The same for the passes of the names given.
void runPrunePassesNamed(lib::html::Node* root, lib::html::Document& doc,
                         const std::string& pageURL, const Mode& mode,
                         std::span<const std::string_view> names, const DropTraceFunc& trace = {},
                         const Context& ctx = {});

}  // namespace semantic_detail

}  // namespace quarn::extract
