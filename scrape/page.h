// The extracted page: what every scrape returns, what the page cache stores
// and what the front ends print, with its JSON form.
//
// Thread safety: a Page is a plain value; its field table is built once on
// first use and only read after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace quarn::scrape {

struct Page {
  // Both URLs with any password shown as "***" (lib::url::RedactPassword):
  // a page is printed, answered and stored, while the request sends it.
  std::string url;          // as the caller gave it, before rewriting
  std::string fetched_url;  // the rewritten URL, only when it differs from URL
  std::string title;        // empty for PDFs
  std::string markdown;
  std::string etag;           // conditional fetch only
  std::string last_modified;  // conditional fetch only
  std::string content_hash;   // content_hash of Markdown
  // What the page lost on the way, one sentence each (a body cut at the
  // size limit, a page cut to its memory budget); kept with the page so a
  // cached copy says it again.
  std::vector<std::string> warnings = {};

  friend bool operator==(const Page&, const Page&) = default;
};

inline const lib::json::Record<Page>& JsonRecord(const Page*) {
  namespace json = lib::json;
  static const json::Record<Page> r(
      "scrape.Page", {
                         json::Field("url", &Page::url),
                         json::Field("fetched_url", &Page::fetched_url, json::kOmitEmpty),
                         json::Field("title", &Page::title),
                         json::Field("markdown", &Page::markdown),
                         json::Field("etag", &Page::etag, json::kOmitEmpty),
                         json::Field("last_modified", &Page::last_modified, json::kOmitEmpty),
                         json::Field("content_hash", &Page::content_hash, json::kOmitEmpty),
                         json::Field("warnings", &Page::warnings, json::kOmitEmpty),
                     });
  return r;
}

// How a page's HTML was obtained: fetched over HTTP and used as it came
// (also every PDF); fetched over HTTP and judged a likely JavaScript shell
// but not rendered; rendered by the headless browser.
inline constexpr std::string_view SourceHTTP = "http";
inline constexpr std::string_view SourceHTTPShell = "http_shell";
inline constexpr std::string_view SourceBrowser = "browser";

}  // namespace quarn::scrape
