// The Markdown tidy of the semantic strategy's answer.
//
// Thread safety: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"

namespace quarn::extract {

std::string tidyMarkdown(std::string markdown);
std::string quoteFences(std::string_view markdown);
// Whether line is one bullet mark ("-" or "*") between white space alone,
// as the pattern ^\s*[-*]\s*$ reads it (which tidyMarkdown drops).
bool emptyBulletLine(std::string_view line);

// The registry's rows whose functions and records semantic_tidy.cpp defines (rules.h).
std::span<const RuleSite> tidyRuleSites();

}  // namespace quarn::extract
