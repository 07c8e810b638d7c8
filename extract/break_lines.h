// A story's line breaks read as blocks (breakLinesAsBlocks), for the
// story's extent to cut between them; its limits are kArticleOverRoot's
// break_* rows (article_over_root_limits.h).
// Everything here is a pure function of its arguments: any thread may call
// it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"
#include "extract/story_extent.h"

namespace quarn::extract {

// The text with every table holding a cell of break_paragraphs paragraphs
// of prose between its line breaks (<br />) written as blocks, one per
// line of each cell (kCells), or every block of lines ending in breaks
// holding as many (kBreaks), when those lines hold break_share of the
// text's words or more; nullopt otherwise.
std::optional<std::string> breakLinesAsBlocks(std::string_view markdown, BreakLines which);

// The registry's rows whose functions and records break_lines.cpp defines (rules.h).
std::span<const RuleSite> breakLinesRuleSites();

}  // namespace quarn::extract
