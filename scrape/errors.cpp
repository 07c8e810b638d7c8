// The scraper's shared error values.
#include "scrape/errors.h"

#include "lib/base/format.h"

namespace quarn::scrape {

// Callers recognise these constants by identity, so wrap them with %w or WrapError; a second error
// made with the same text would not match.
const Error ErrInvalidURL =
    lib::base::NewError("invalid URL: only absolute http and https URLs are supported");
const Error ErrNoBrowser = lib::base::NewError("no browser configured");
// NoBrowserError puts this text before the start failure's own message, so rewording it changes
// that combined message too.
const Error ErrBrowserDidNotStart = lib::base::NewError("the configured browser did not start");
const Error ErrRawPDF = lib::base::NewError("raw output is not supported for PDF documents");
const Error ErrSelectorPDF =
    lib::base::NewError("CSS selector extraction is not supported for PDF documents");
const Error ErrSelectorFailed = lib::base::NewError("selector extraction failed");
const Error ErrNoSelectorMatch = lib::base::NewError("no elements matched selector");
const Error ErrInvalidUserAgent =
    lib::base::NewError("user_agent must not contain control characters");

// A 404 reads "HTTP 404 for " and the url; Fetcher::Get passes the requested address, not the one
// reached after redirects.
std::string HTTPStatusError::Message() const {
  return Sprintf("HTTP %d for %s", status_code, url);
}

}  // namespace quarn::scrape
