// Internals of the extraction pipeline shared by its strategies, the
// semantic extractor and their tests; not part of the package's interface.
// Every function here is stateless and safe to call from several threads on
// separate documents.
#pragma once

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
