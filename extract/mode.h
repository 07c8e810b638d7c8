// The extraction mode, which only the semantic strategy reads.
//
// Thread safety: constants and a pure function.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace quarn::extract {

// The extraction mode: "clean" (the default) or "complete". Only the
// semantic extractor reads it.
using Mode = std::string;
inline constexpr std::string_view kModeClean = "clean";
inline constexpr std::string_view kModeComplete = "complete";

// Trimmed and lower-cased: "" or "clean" give "clean", "complete" gives
// "complete"; anything else fails with
// `extract mode must be "clean" or "complete", got "<value as given>"`.
Result<Mode> ParseMode(std::string_view value);

}  // namespace quarn::extract
