// The records of the `scrape` tool.
//
// Thread safety: plain records and their constant JSON descriptions, read
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "mcp/args.h"
#include "scrape/page.h"

namespace quarn::mcp {

struct ScrapeInput {
  std::string url;
  OptionArgs options;  // research::kScrapeOptions
  bool no_cache = false;
  std::string tag;
};
const lib::json::Record<ScrapeInput>& JsonRecord(const ScrapeInput*);

// One page, or one failed URL of a batch (then only URL and Error are set).
struct ScrapeResult {
  scrape::Page page;
  std::string source;
  std::string raw_html;
  std::string error;
};
const lib::json::Record<ScrapeResult>& JsonRecord(const ScrapeResult*);

struct ScrapeOutput {
  std::vector<std::string> warnings;
  std::vector<ScrapeResult> results;
};
const lib::json::Record<ScrapeOutput>& JsonRecord(const ScrapeOutput*);

}  // namespace quarn::mcp
