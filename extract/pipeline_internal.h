// Internals of the extraction pipeline shared by its strategies, the
// semantic extractor and their tests; not part of the package's interface.
// Every function here is stateless and safe to call from several threads on
// separate documents.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "extract/extract.h"
#include "extract/tables.h"
#include "lib/base/context.h"
#include "lib/html/dom.h"
#include "lib/readability/readability.h"
#include "lib/url/url.h"

namespace quarn::extract {

class pageSupply;

// The strategies over the prepared page doc, which they change, in order:
// the semantic strategy, readability's article (weighed against the
// semantic root's answer, or the whole page when it lost a data table of
// its span), the raw conversion. The pages after the first come from
// pages; base is the page's link base.
Result<ExtractResult> runStrategies(const Context& ctx, const Mode& mode,
                                    const DropTraceFunc& trace, pageSupply& pages,
                                    const lib::url::URL& url, const std::string& base,
                                    std::unique_ptr<lib::html::Document> doc, const RulesOff& off);
// The trimmed text of a parsed page's first <title>.
std::string titleOf(const lib::html::Document& doc);
// The raw conversion of a prepared page (data URIs stripped, code blocks
// normalised), which the conversion changes.
Result<ExtractResult> rawFromDocument(std::string_view base, lib::html::Document& doc,
                                      const Context& ctx);

// The link base of a page: "" without a host, else the URL written out
// whole, with "https" when it has no scheme.
std::string linkBase(const lib::url::URL& u);
// The settings of the readability strategy.
const lib::readability::Options& readabilityOptions();
// The whole page converted, with its title.
Result<ExtractResult> extractRaw(std::string_view base, std::string_view html,
                                 const Context& ctx = {});
// The whole page converted when article_html holds fewer data tables than
// the page (readability scoring can drop a wiki table); nothing otherwise.
std::optional<ExtractResult> rawTableFallback(std::string_view base, std::string_view html,
                                              std::string_view article_html);
// The page with "</title>" put at the end of its title's first line, when
// its <title> is never closed and so holds the rest of the page's markup
// (a <body>, </head>, <div>, <p> or <table> after it); nothing otherwise.
std::optional<std::string> closeRunawayTitle(std::string_view html);

}  // namespace quarn::extract
