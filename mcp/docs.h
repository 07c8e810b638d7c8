// The records of the `docs` tool.
//
// Thread safety: plain records and their constant JSON descriptions, read
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docs/docs.h"
#include "lib/json/json.h"
#include "mcp/args.h"

namespace quarn::mcp {

struct DocsInput {
  std::string query;
  std::string backend;
  OptionArgs options;  // research::kDocsOptions
  int64_t limit = 0;
  std::string tag;
};
const lib::json::Record<DocsInput>& JsonRecord(const DocsInput*);

struct DocsOutput {
  std::vector<std::string> warnings;
  std::vector<docs::Hit> results;
  std::vector<docs::LibraryMatch> matches;
};
const lib::json::Record<DocsOutput>& JsonRecord(const DocsOutput*);

}  // namespace quarn::mcp
