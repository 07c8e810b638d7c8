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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"
#include "lib/url/url.h"

namespace quarn::lib::html {
class Selection;
}

namespace quarn::extract {

// What a trace is told of one event: the reason's name ("phrase",
// "hub-keep:teasers") and, when a rule of named rows decided it, the row
// that matched ("feedback/was-this-helpful"). It reads as its name.
struct TraceReason {
  TraceReason(std::string reason_name, std::string rule_row = {})
      : name(std::move(reason_name)), rule(std::move(rule_row)) {}
  operator const std::string&() const { return name; }
  std::string name;
  std::string rule;
};

// Told of each element a pruning pass of the semantic extractor removes,
// before it goes, with the pass's reason; also of those a pass keeps or
// rewrites on purpose ("listing-keep", "hub-keep:<rule>", "layout-table"),
// and of the strategy that gave the result ("strategy:semantic",
// "strategy:readability", "strategy:raw", with an empty selection; its
// rule says why the strategy before it gave way).
// For tests, the quality bench and the explain tool; called on the
// extracting thread.
using DropTraceFunc =
    std::function<void(const TraceReason& reason, const lib::html::Selection& removed)>;

// The extraction mode: "clean" (the default) or "complete". Only the
// semantic extractor reads it.
using Mode = std::string;
inline constexpr std::string_view kModeClean = "clean";
inline constexpr std::string_view kModeComplete = "complete";

// Trimmed and lower-cased: "" or "clean" give "clean", "complete" gives
// "complete"; anything else fails with
// `extract mode must be "clean" or "complete", got "<value as given>"`.
Result<Mode> ParseMode(std::string_view value);

// The outcome of an extraction: the page title and its Markdown (either may
// be empty). Named apart from the error-carrying Result<T> template.
struct ExtractResult {
  std::string title;
  std::string markdown;
  // The trimmed text of the page's first <title>, set by Extract for callers
  // that fall back to it when Title is empty.
  std::string page_title = {};
};

class Extractor {
 public:
  // Mode "clean".
  Extractor();
  // An empty mode becomes "clean"; the mode is not checked (see ParseMode).
  // trace, when given, hears the semantic extractor's removals.
  explicit Extractor(Mode mode, DropTraceFunc trace = {});

  const Mode& mode() const { return mode_; }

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
};

Extractor New();
Extractor NewWithMode(Mode mode);

// The trimmed text of the page's first <title> element ("" when none).
std::string Title(std::string_view html);

}  // namespace quarn::extract
