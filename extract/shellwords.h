// Splitting a command line into words by shell quoting rules.
//
// Blanks (space, tab, CR, LF) separate words; single quotes keep everything
// up to the next single quote literally; double quotes group and a
// backslash inside them escapes the next character; outside quotes a
// backslash escapes the next character. Nothing is expanded: no variables,
// globbing, tilde or command substitution, so "$HOME" and "*.pdf" stay as
// written. The words are run without a shell, so the unquoted control
// operators | & ; < > are refused rather than passed on as arguments that
// would silently not do what they say. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace quarn::extract {

// The words of line; an empty or all-blank line gives no words. Errors:
// "unterminated single quote", "unterminated double quote", "trailing
// backslash", "unquoted %q: commands run without a shell; quote it to pass
// it as an argument".
Result<std::vector<std::string>> SplitShellWords(std::string_view line);

}  // namespace quarn::extract
