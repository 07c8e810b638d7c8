// Pieces of the scraper that tests reach directly.
//
// Thread safety: the functions keep no state. A cookieRoundTripper holds an
// immutable jar and may serve several requests at once, as its base
// transport may; fetchVerified follows the connection's rules (browser.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cookies/cookies.h"
#include "lib/base/error.h"
#include "lib/http/http.h"
#include "scrape/browser.h"
#include "scrape/fetcher.h"

namespace quarn::scrape::internal {

// Trimmed; empty gives DefaultUserAgent; CR, LF or NUL fail with "user_agent
// must not contain control characters".
Result<std::string> normalizeUserAgent(std::string_view value, std::string_view version = "dev");

// A body as read: at most the cap, and whether more followed.
struct BoundedBody {
  std::string data;
  bool truncated = false;
};

// Reads until the end or max_body bytes; errors read "read body failed: %w".
Result<BoundedBody> readBoundedBody(lib::http::Body& body, size_t max_body = kMaxBodyBytes);

// Plain text as a page's Markdown: line ends as line feeds. The text is
// changed in its own buffer, so text moved in costs no copy.
std::string plainTextMarkdown(std::string text);

// Told that a host's cookies passed cookies::kMaxHeaderBytes: the host, how
// many were left out and how many it has. Called on the requesting thread.
using CookieOverflowFunc =
    std::function<void(const std::string& host, size_t dropped, size_t total)>;

// The transport layer that replaces a request's cookies by the jar's.
class cookieRoundTripper : public lib::http::RoundTripper {
 public:
  cookieRoundTripper(std::shared_ptr<lib::http::RoundTripper> base, cookies::JarPtr jar,
                     CookieOverflowFunc on_overflow = nullptr)
      : base_(std::move(base)), jar_(std::move(jar)), on_overflow_(std::move(on_overflow)) {}
  Result<lib::http::Response> RoundTrip(const lib::http::Request& req) override;

 private:
  std::shared_ptr<lib::http::RoundTripper> base_;
  cookies::JarPtr jar_;
  CookieOverflowFunc on_overflow_;
};

// Removes every Cookie header and writes the jar's cookies for the URL, as
// many as fit in cookies::kMaxHeaderBytes. The cookies left out and the
// cookies the URL has.
struct CookiesSent {
  size_t dropped = 0;
  size_t total = 0;
};
CookiesSent setCookieHeader(lib::http::Request& req, const cookies::Jar* jar);

// A copy of client whose transport is the cookie layer over its own.
lib::http::ClientPtr clientWithCookies(const lib::http::ClientPtr& client, cookies::JarPtr jar,
                                       CookieOverflowFunc on_overflow = nullptr);

// A browser fetch that fails on an error status when the connection tells it.
Result<std::string> fetchVerified(const Context& ctx, BrowserConn& conn, const std::string& url);

}  // namespace quarn::scrape::internal
