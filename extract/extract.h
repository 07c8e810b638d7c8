// HTML pages to titled Markdown.
//
// Extract tries its strategies in a fixed order and takes the first that
// yields text: the main-content strategies (the semantic extractor first),
// then a readability article (the whole page instead when the article lost
// data tables), then the conversion of the whole page. Every strategy
// writes Markdown through the one shared converter (lib/markdown).
//
// An Extractor never changes after construction; Extract and Title keep
// nothing between calls, so both may run on several threads at once.
#pragma once

#include <string>
#include <string_view>

#include "extract/mode.h"
#include "extract/result.h"
#include "extract/rules.h"
#include "extract/trace.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"

namespace quarn::extract {

class Extractor {
 public:
  // Mode "clean".
  Extractor();
  // An empty mode becomes "clean"; the mode is not checked (see ParseMode).
  // trace, when given, hears the semantic extractor's removals.
  explicit Extractor(Mode mode, DropTraceFunc trace = {});
  // The same with the rules to leave out.
  Extractor(Mode mode, DropTraceFunc trace, RulesOff rules_off);

  const Mode& mode() const { return mode_; }
  const RulesOff& rules_off() const { return rules_off_; }

  // The main content of a page as titled Markdown. page_url is where the
  // page came from (may be empty); html may be in any character encoding.
  // Fails when page_url does not parse, when the final raw conversion
  // fails, or with ctx's error when ctx ends first (checked between the
  // stages and inside the long passes).
  Result<ExtractResult> Extract(const Context& ctx, std::string_view page_url,
                                std::string_view html) const;
  // The same with the caller's parse of html (null: none), which is copied,
  // not changed; it is used when html is UTF-8 as given.
  Result<ExtractResult> Extract(const Context& ctx, std::string_view page_url,
                                std::string_view html, const lib::html::Document* parsed) const;

 private:
  Mode mode_;
  DropTraceFunc trace_;
  RulesOff rules_off_;
};

Extractor New();
Extractor NewWithMode(Mode mode);

// The trimmed text of the page's first <title> element ("" when none).
std::string Title(std::string_view html);
// The same of a page already parsed.
std::string Title(const lib::html::Document& doc);

}  // namespace quarn::extract
