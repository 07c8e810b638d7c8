// The records of the `crawl` tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace quarn::mcp {

struct CrawlInput {
  std::string URL;
  int64_t Depth = 0;
  bool Sitemap = false;
  int64_t MaxPages = 0;
  std::vector<std::string> Allow = {};
  std::vector<std::string> Deny = {};
  int64_t MaxChars = 0;
  bool NoCache = false;
  std::string Tag = {};
};
const lib::json::Record<CrawlInput>& JsonRecord(const CrawlInput*);

struct CrawlPage {
  std::string URL;
  std::string Title;
  std::string Markdown;
};
const lib::json::Record<CrawlPage>& JsonRecord(const CrawlPage*);

struct CrawlError {
  std::string URL;
  std::string Error;
};
const lib::json::Record<CrawlError>& JsonRecord(const CrawlError*);

struct CrawlOutput {
  std::vector<std::string> Warnings;
  std::optional<std::vector<CrawlPage>> Pages;  // null when no page was collected
  std::vector<CrawlError> Errors;
  std::string Stopped;  // "max_pages", "timeout" or empty
};
const lib::json::Record<CrawlOutput>& JsonRecord(const CrawlOutput*);

}  // namespace quarn::mcp
