// The records of the `code` tool.
//
// Thread safety: plain records and their constant JSON descriptions, read
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "code/code.h"
#include "lib/json/json.h"
#include "mcp/args.h"

namespace quarn::mcp {

struct CodeInput {
  std::string query;
  std::string backend;
  OptionArgs options;  // research::kCodeOptions
  std::string repo;
  int64_t limit = 0;
  std::string tag;
};
const lib::json::Record<CodeInput>& JsonRecord(const CodeInput*);

struct CodeOutput {
  std::vector<std::string> warnings;
  std::vector<code::Hit> results;
};
const lib::json::Record<CodeOutput>& JsonRecord(const CodeOutput*);

}  // namespace quarn::mcp
