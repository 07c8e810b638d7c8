// The Markdown tidy of the semantic strategy's answer.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quarn::extract {

std::string tidyMarkdown(std::string markdown);
std::string quoteFences(std::string_view markdown);
// Whether line is one bullet mark ("-" or "*") between white space alone,
// as the pattern ^\s*[-*]\s*$ reads it (which tidyMarkdown drops).
bool emptyBulletLine(std::string_view line);

}  // namespace quarn::extract
