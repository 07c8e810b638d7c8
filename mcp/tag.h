// The records of the `tag` tool.
//
// Thread safety: plain records and their constant JSON descriptions, read
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "lib/json/json.h"

namespace quarn::mcp {

struct TagInput {
  std::string operation;
  std::string tag;
  std::optional<int64_t> limit;  // absent differs from 0
  std::vector<std::string> urls;
};
const lib::json::Record<TagInput>& JsonRecord(const TagInput*);

// Every key is left out when empty; the three counts are written whenever
// they are set, 0 included.
struct TagOutput {
  std::string tag;
  std::optional<int64_t> entries;
  std::optional<int64_t> shown;
  std::string cache_status;
  std::optional<int64_t> cached;
  std::vector<cache::TaggedPage> pages;
  std::vector<cache::TagSummary> tags;
  std::vector<std::string> tagged;
  std::vector<std::string> not_cached;
  int64_t removed = 0;
  std::vector<std::string> missing;
};
const lib::json::Record<TagOutput>& JsonRecord(const TagOutput*);

}  // namespace quarn::mcp
