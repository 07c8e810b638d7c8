// The records of the `crawl` tool.
//
// Thread safety: plain records and their constant JSON descriptions, read
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "mcp/args.h"

namespace quarn::mcp {

struct CrawlInput {
  std::string url;
  OptionArgs options = {};  // research::kCrawlOptions
  int64_t max_chars = 0;
  bool no_cache = false;
  std::string tag = {};
};
const lib::json::Record<CrawlInput>& JsonRecord(const CrawlInput*);

struct CrawlPage {
  std::string url;
  std::string title;
  std::string markdown;
};
const lib::json::Record<CrawlPage>& JsonRecord(const CrawlPage*);

struct CrawlError {
  std::string url;
  std::string error;
};
const lib::json::Record<CrawlError>& JsonRecord(const CrawlError*);

struct CrawlOutput {
  std::vector<std::string> warnings;
  std::optional<std::vector<CrawlPage>> pages;  // null when no page was collected
  std::vector<CrawlError> errors;
  std::string stopped;  // "max_pages", "timeout" or empty
};
const lib::json::Record<CrawlOutput>& JsonRecord(const CrawlOutput*);

}  // namespace quarn::mcp
