// What an extraction gives: a title and its Markdown.
//
// Thread safety: a plain value.
#pragma once

#include <string>

namespace quarn::extract {

// The outcome of an extraction: the page title and its Markdown (either may
// be empty). Named apart from the error-carrying Result<T> template.
struct ExtractResult {
  std::string title;
  std::string markdown;
  // The trimmed text of the page's first <title>, set by Extract for callers
  // that fall back to it when Title is empty.
  std::string page_title = {};
};

}  // namespace quarn::extract
