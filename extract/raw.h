// The raw conversion: a whole page to titled Markdown, the last strategy
// of the pipeline and the fallback of an article that lost a data table.
//
// Thread safety: stateless; safe to call from several threads on separate
// documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/result.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"

namespace quarn::extract {

// The trimmed text of a parsed page's first <title>.
std::string titleOf(const lib::html::Document& doc);
// The raw conversion of a prepared page (data URIs stripped, code blocks
// normalised), which the conversion changes.
Result<ExtractResult> rawFromDocument(std::string_view base, lib::html::Document& doc,
                                      const Context& ctx);
// The whole page converted, with its title.
Result<ExtractResult> extractRaw(std::string_view base, std::string_view html,
                                 const Context& ctx = {});
// The whole page converted when article_html holds fewer data tables than
// the page (readability scoring can drop a wiki table); nothing otherwise.
std::optional<ExtractResult> rawTableFallback(std::string_view base, std::string_view html,
                                              std::string_view article_html);

}  // namespace quarn::extract
