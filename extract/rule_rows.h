// The extractor's registry of rules, each row whole: its text (rules.h)
// with the functions, records and word lists its sites name beside the
// code that defines them.
//
// Thread safety: the rows are built once, on first use, and only read
// after; any thread may read them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarn::extract {

// One rule of the registry, as the explain tool, the benches and the
// tests read it.
struct RuleRow {
  std::string_view name;      // as RulesOff knows it
  std::string_view phase;     // "prepare", "root", "prune", "weigh", "extent" or "markdown"
  std::string_view summary;   // what it does, in a line
  std::string function = {};  // the functions that judge, as their sites name them
  std::string limits = {};    // the records and constants of its thresholds ("" when none)
  std::string lists = {};     // the word lists it reads, by their names ("" when none)
  std::string_view fixtures;  // the quality fixtures that show it, space-separated
};

// Every rule of the registry, in the order the extraction meets them.
std::span<const RuleRow> ExtractorRules();

}  // namespace quarn::extract
