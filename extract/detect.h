// Telling a page whose HTML holds its content from a script-rendered
// application shell, from the HTML alone.
//
// A Detector is immutable once built and safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/html/dom.h"

namespace quarn::extract {

// The verdict words.
inline constexpr std::string_view kStatic = "static";
inline constexpr std::string_view kLikelyShell = "likely_shell";
inline constexpr std::string_view kAmbiguous = "ambiguous";

class Detector {
 public:
  // "static", "likely_shell" or "ambiguous" for a page's HTML.
  std::string DetectJSShell(std::string_view html) const;
  // The same for a page already parsed from html.
  std::string DetectJSShellFromDoc(const lib::html::Document& doc, std::string_view html) const;

  // The configured markers, trimmed, lower-cased, blanks dropped.
  std::vector<std::string> extra_markers;
};

// A detector with the configured extra shell markers (spa_markers).
Detector NewDetector(const std::vector<std::string>& markers);

}  // namespace quarn::extract
