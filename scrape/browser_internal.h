// Pieces of the browser connection that tests reach directly.
#pragma once

#include <string>
#include <vector>

#include "cookies/cookies.h"
#include "lib/base/error.h"
#include "lib/cdp/browser.h"
#include "lib/json/json.h"
#include "scrape/browser.h"

namespace quarn::scrape::browser_internal {

// The largest document FetchContent hands back, and the longest base64 text
// that can hold it.
inline constexpr size_t kMaxBrowserBody = 20971520;
inline constexpr size_t kMaxBrowserBody64 = (kMaxBrowserBody + 2) / 3 * 4;

// The jar's cookies for url as browser cookie records.
std::vector<lib::cdp::CookieParam> CookieParams(const cookies::Jar* jar, const std::string& url);
// Whether a paused main-document response is a redirect to follow: 301,
// 302, 303, 307 or 308 with a Location header.
bool IsDocumentRedirect(const lib::json::Value& paused);
// The body of Fetch.getResponseBody within the size limit.
Result<std::string> DecodeBrowserBody(std::string body, bool base64);

// For tests of a launched connection: the number of open tabs, and the
// temporary folder of the browser process ("" once closed).
Result<int> OpenTabs(BrowserConn& conn, const Context& ctx);
std::string BrowserDir(BrowserConn& conn);

}  // namespace quarn::scrape::browser_internal
