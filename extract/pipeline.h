// The extraction pipeline: the strategies read in order over one prepared
// page, and the settings of the readability strategy.
//
// Thread safety: stateless; several pages may run through it on several
// threads at once, each with its own supply.
#pragma once

#include <memory>
#include <string>

#include "extract/mode.h"
#include "extract/result.h"
#include "extract/rules.h"
#include "extract/trace.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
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
// The settings of the readability strategy.
const lib::readability::Options& readabilityOptions();

}  // namespace quarn::extract
