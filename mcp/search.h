// The records of the `search` tool.
//
// Thread safety: plain records and their constant JSON descriptions, read
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "mcp/args.h"
#include "search/search.h"

namespace quarn::mcp {

struct SearchInput {
  std::string query;
  std::string backend;
  OptionArgs options;  // research::kSearchOptions and kSearchScrapeOptions
  int64_t limit = 0;
  std::string searxng_url;
  std::string tag;
};
const lib::json::Record<SearchInput>& JsonRecord(const SearchInput*);

struct SearchOutput {
  std::vector<std::string> warnings;
  std::vector<search::Hit> results;
  std::string backend;                        // the backend that answered (auto, random)
  std::map<std::string, std::string> errors;  // backend ID to its failure
};
const lib::json::Record<SearchOutput>& JsonRecord(const SearchOutput*);

}  // namespace quarn::mcp
