// Pieces of the browser connection that tests reach directly.
//
// Thread safety: CookieParams and IsDocumentRedirect keep no state; a
// BodyCollector serves one response on one thread; OpenTabs and BrowserDir
// follow the connection's rules (browser.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cookies/cookies.h"
#include "lib/base/error.h"
#include "lib/cdp/browser.h"
#include "lib/json/json.h"
#include "scrape/browser.h"

namespace quarn::scrape::browser_internal {

// The largest document FetchContent hands back.
inline constexpr size_t kMaxBrowserBody = 20971520;

// The jar's cookies for url as browser cookie records.
std::vector<lib::cdp::CookieParam> CookieParams(const cookies::Jar* jar, const std::string& url);
// Whether a paused main-document response is a redirect to follow: 301,
// 302, 303, 307 or 308 with a Location header.
bool IsDocumentRedirect(const lib::json::Value& paused);
// The size of one IO.read of a response body stream.
inline constexpr int kBodyPieceBytes = 1 << 20;

// Gathers a document body that arrives in pieces (the IO.read answers of a
// paused response's body stream), refusing it as soon as more than
// kMaxBrowserBody decoded bytes have come, with "browser response exceeds
// N bytes". Each piece says whether it is base64 text; a base64 piece may
// end inside a group of four characters, whose rest then starts the next
// piece. Not safe for concurrent use.
class BodyCollector {
 public:
  Error Add(std::string_view data, bool base64);
  // The whole body once the stream has ended.
  Result<std::string> Finish();

 private:
  Error Append(std::string_view text, bool base64);
  Error FlushTail();

  std::string body_;
  std::string tail_;  // base64 characters short of a group of four
};

// For tests of a launched connection: the number of open tabs, and the
// temporary folder of the browser process ("" once closed).
Result<int> OpenTabs(BrowserConn& conn, const Context& ctx);
std::string BrowserDir(BrowserConn& conn);

}  // namespace quarn::scrape::browser_internal
