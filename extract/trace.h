// What the extractor tells a trace: each removal and deliberate keep of
// its rules, and the strategy that gave the result.
//
// Thread safety: plain values; a trace is called on the extracting thread.
#pragma once

#include <functional>
#include <string>
#include <utility>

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

}  // namespace quarn::extract
