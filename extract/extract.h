// HTML pages to titled Markdown.
//
// Extract tries its strategies in a fixed order and takes the first that
// yields text: the main-content strategies (the semantic extractor first),
// then a readability article (the whole page instead when the article lost
// data tables), then the conversion of the whole page. Every strategy
// writes Markdown through the one shared converter (lib/markdown).
//
// An Extractor never changes after construction; Extract and Title keep
// nothing between calls, so both may run on several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"
#include "lib/readability/readability.h"
#include "lib/url/url.h"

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

// The outcome of an extraction: the page title and its Markdown (either may
// be empty). Named apart from the error-carrying Result<T> template.
struct ExtractResult {
  std::string Title;
  std::string Markdown;
  // The trimmed text of the page's first <title>, set by Extract for callers
  // that fall back to it when Title is empty.
  std::string PageTitle = {};
};

class Extractor {
 public:
  // Mode "clean".
  Extractor();
  // An empty mode becomes "clean"; the mode is not checked (see ParseMode).
  explicit Extractor(Mode mode);

  const Mode& mode() const { return mode_; }

  // The main content of a page as titled Markdown. page_url is where the
  // page came from (may be empty); html may be in any character encoding.
  // Fails when page_url does not parse, when the final raw conversion
  // fails, or with ctx's error when ctx ends first (checked between the
  // stages and inside the long passes).
  Result<ExtractResult> Extract(const Context& ctx, std::string_view page_url,
                                std::string_view html) const;
  // The same with the caller's parse of html (null: none), which is copied,
  // not changed; it is used when html is UTF-8 as given.
  Result<ExtractResult> Extract(const Context& ctx, std::string_view page_url,
                                std::string_view html, const lib::html::Document* parsed) const;

 private:
  // The strategies over a prepared page, which the raw conversion changes.
  Result<ExtractResult> extractDocument(const Context& ctx, const lib::url::URL& url,
                                        const std::string& base, lib::html::Document& doc) const;
  Mode mode_;
};

Extractor New();
Extractor NewWithMode(Mode mode);

// The trimmed text of the page's first <title> element ("" when none).
std::string Title(std::string_view html);

// Table tests shared with the semantic extractor. `table` is a <table>.
// A layout table is one marked as presentation, hidden, inside page chrome
// or named for navigation.
bool isLayoutTable(const lib::html::Node* table);
// A data table holds tabular data worth keeping as a table.
bool isDataTable(const lib::html::Node* table);

// Helpers of the pipeline, exposed for the semantic extractor and tests.
// The link base of a page: "" without a host, else the URL written out
// whole, with "https" when it has no scheme.
std::string linkBase(const lib::url::URL& u);
// The settings of the readability strategy.
const lib::readability::Options& readabilityOptions();
// The whole page converted, with its title.
Result<ExtractResult> extractRaw(std::string_view base, std::string_view html,
                                 const Context& ctx = {});
// The whole page converted when article_html holds fewer data tables than
// the page (readability scoring can drop a wiki table); nothing otherwise.
std::optional<ExtractResult> rawTableFallback(std::string_view base, std::string_view html,
                                              std::string_view article_html);
// Tables of a page that count as data (not layout, more than one row, more
// than one column).
int countDataTables(std::string_view html);
bool hasNavToken(std::string_view text);
// The most td/th cells of any row below table (0 without rows).
int maxCols(const lib::html::Node* table);

}  // namespace quarn::extract
