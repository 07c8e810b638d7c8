// The extracted page: what every scrape returns, what the page cache stores
// and what the front ends print, with its JSON form.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace quarn::scrape {

struct Page {
  std::string URL;         // as the caller gave it, before rewriting
  std::string FetchedURL;  // the rewritten URL, only when it differs from URL
  std::string Title;       // empty for PDFs
  std::string Markdown;
  std::string ETag;          // conditional fetch only
  std::string LastModified;  // conditional fetch only
  std::string ContentHash;   // ContentHash of Markdown

  friend bool operator==(const Page&, const Page&) = default;
};

inline const lib::json::Record<Page>& JsonRecord(const Page*) {
  namespace json = lib::json;
  static const json::Record<Page> r(
      "scrape.Page", {
                         json::Field("url", &Page::URL),
                         json::Field("fetched_url", &Page::FetchedURL, json::kOmitEmpty),
                         json::Field("title", &Page::Title),
                         json::Field("markdown", &Page::Markdown),
                         json::Field("etag", &Page::ETag, json::kOmitEmpty),
                         json::Field("last_modified", &Page::LastModified, json::kOmitEmpty),
                         json::Field("content_hash", &Page::ContentHash, json::kOmitEmpty),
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
