// The records of the `scrape` tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "scrape/page.h"

namespace quarn::mcp {

struct ScrapeInput {
  std::string URL;
  std::vector<std::string> URLs;
  std::string Selector;
  bool Trim = false;
  int64_t MaxChars = 0;
  bool NoCache = false;
  bool Raw = false;
  bool ForceBrowser = false;
  bool NoLLMSTxt = false;
  int64_t Concurrency = 0;
  std::string Tag;
};
const lib::json::Record<ScrapeInput>& JsonRecord(const ScrapeInput*);

// One page, or one failed URL of a batch (then only URL and Error are set).
struct ScrapeResult {
  scrape::Page Page;
  std::string Source;
  std::string RawHTML;
  std::string Error;
};
const lib::json::Record<ScrapeResult>& JsonRecord(const ScrapeResult*);

struct ScrapeOutput {
  std::vector<std::string> Warnings;
  std::vector<ScrapeResult> Results;
};
const lib::json::Record<ScrapeOutput>& JsonRecord(const ScrapeOutput*);

}  // namespace quarn::mcp
