// StripMarkdown's steps one by one, for the tests that hold a step read by
// hand to its pattern's answers.
//
// Pure functions of their arguments, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::extract::strip_detail {

// How many steps StripMarkdown runs by pattern, in order.
size_t Steps();
// Step i's answer for text by its pattern.
std::string ByPattern(size_t i, std::string_view text);
// Step i's answer for text by hand; nullopt when the step has no hand
// form or leaves this text to its pattern.
std::optional<std::string> ByHand(size_t i, std::string_view text);

}  // namespace quarn::extract::strip_detail
