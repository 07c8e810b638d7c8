// The semantic main-content extractor: its driver and root rules.
//
// semanticExtract finds the element that holds a page's main content from
// the page's structure (a landmark, a container of uniform sections, or the
// place where prose concentrates), strips page chrome from it with a fixed
// sequence of pruning passes, converts it to Markdown and cleans the title.
// The measures, names and passes it calls have their own headers beside
// this one. Every walk over the tree is iterative. The package-level tables
// are built once and read-only; calls on separate documents may run
// concurrently (a trace passed in is called on the extracting thread).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/mode.h"
#include "extract/result.h"
#include "extract/rules.h"
#include "extract/semantic/semantic_words.h"
#include "extract/trace.h"
#include "lib/base/context.h"
#include "lib/html/dom.h"

namespace quarn::extract {

// The main content of a page (UTF-8, normalised) as titled Markdown, or
// nothing when no root is found, the result has no text or ctx ended.
// trace, when given, hears every removal of the pruning passes.
std::optional<ExtractResult> semanticExtract(std::string_view html, const std::string& base,
                                             const Mode& mode, const Context& ctx = {},
                                             const DropTraceFunc& trace = {});
// The rule that chose the semantic root.
enum class RootRule { kNone, kLandmark, kSections, kProse, kEntries, kBody };
// The same on a parsed page, which the extraction changes; rule, when
// given, hears which rule chose the root.
std::optional<ExtractResult> semanticExtractDocument(
    lib::html::Document& doc, const std::string& base, const Mode& mode, const Context& ctx = {},
    const DropTraceFunc& trace = {}, RootRule* rule = nullptr, const RulesOff& off = {});

// The two halves of semanticExtractDocument, for a caller that keeps the
// page unchanged when no root is found: the root the rules choose,
// without changing the page (nullptr when none does; a page holding math
// must have had mathToText first), then the extraction from that root,
// which changes the page. tex is what mathToText returned. Once ctx ends
// the choice stops between its rules and finds no root.
// rule, when given, hears which rule chose the root. off: the rules left
// out, here and in the functions below that take it.
// tally, when given, hears the choice's word tallies of the whole page,
// which the extraction takes (and lets go) instead of counting its root's again while
// the page is unchanged since.
lib::html::Node* semanticChooseRoot(lib::html::Document& doc, const Mode& mode,
                                    const Context& ctx = {}, RootRule* rule = nullptr,
                                    const RulesOff& off = {}, pageTally* tally = nullptr);
std::optional<ExtractResult> semanticExtractFrom(
    lib::html::Document& doc, lib::html::Node* root, const std::vector<std::string>& tex,
    const std::string& base, const Mode& mode, const Context& ctx = {},
    const DropTraceFunc& trace = {}, const RulesOff& off = {}, pageTally* tally = nullptr);

// Root rules: a landmark (main, [role=main], a dominant article; a main
// region whose text goes on right after it widens to hold that text), a
// container of uniform sections, and the prose descent. semanticRoot
// judges chrome names as mode "clean" does.
lib::html::Node* semanticRoot(lib::html::Document& doc);
lib::html::Node* uniformSectionRoot(lib::html::Document& doc);
lib::html::Node* proseRoot(lib::html::Document& doc, const Mode& mode);

// The registry's rows whose functions and records semantic.cpp defines (rules.h).
std::span<const RuleSite> rootRuleSites();

}  // namespace quarn::extract
