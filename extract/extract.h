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

#include <bitset>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One rule of the extractor: a judgement of the pipeline, of the
// semantic strategy's root choice or of its pruning passes, or a step over
// the answer's Markdown. Every rule can be left out (RulesOff).
struct RuleRow {
  std::string_view name;      // as RulesOff, the explain tool and the benches know it
  std::string_view phase;     // "prepare", "root", "prune", "weigh", "extent" or "markdown"
  std::string_view summary;   // what it does, in a line
  std::string_view function;  // the function that judges
  std::string_view limits;    // the record of its thresholds and word lists ("" when none)
  std::string_view fixtures;  // the quality fixtures that show it, space-separated
};

// Every rule of the registry, in the order the extraction meets them.
std::span<const RuleRow> ExtractorRules();

// The rules an Extractor leaves out; none by default. With none left out
// the extraction is the product's.
class RulesOff {
 public:
  static constexpr size_t kMaxRules = 128;
  RulesOff() = default;
  // Fails with `no extraction rule is named "<name>"` for a name the
  // registry does not hold.
  static Result<RulesOff> Named(std::span<const std::string_view> names);
  // The same from a comma-separated list (spaces around names ignored).
  static Result<RulesOff> Parse(std::string_view list);
  // Whether the row at this index of ExtractorRules() is left out.
  bool Off(size_t row) const { return row < kMaxRules && off_.test(row); }
  bool empty() const { return off_.none(); }
  // The names left out, in the registry's order.
  std::vector<std::string_view> Names() const;

 private:
  std::bitset<kMaxRules> off_;
};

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
  // The prepared page (parsed, data URIs stripped, code blocks normalised),
  // built again by a strategy that changed it and then failed.
  using Prepare = std::function<Result<std::unique_ptr<lib::html::Document>>()>;
  // The strategies over a prepared page, which they change.
  Result<ExtractResult> extractDocument(const Context& ctx, const lib::url::URL& url,
                                        const std::string& base,
                                        std::unique_ptr<lib::html::Document> doc,
                                        const Prepare& prepare) const;
  Mode mode_;
  DropTraceFunc trace_;
  RulesOff rules_off_;
};

Extractor New();
Extractor NewWithMode(Mode mode);

// The trimmed text of the page's first <title> element ("" when none).
std::string Title(std::string_view html);

}  // namespace quarn::extract
