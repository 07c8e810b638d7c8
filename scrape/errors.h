// The scraper's shared error values, recognised by identity through any
// wrapping, and the error of an HTTP answer that is not used. The refusal
// of a body's type, ErrUnsupportedContentType, is content_type.h's.
//
// Thread safety: the values are constants; an HTTPStatusError is immutable.
#pragma once

#include <string>
#include <utility>

#include "lib/base/error.h"

namespace quarn::scrape {

extern const Error ErrInvalidURL;  // "invalid URL: only absolute http and https URLs are supported"
extern const Error ErrNoBrowser;   // "no browser configured"
// A browser is configured but did not start (or could not be found); the
// error that carries it also counts as ErrNoBrowser and wraps the reason.
extern const Error ErrBrowserDidNotStart;  // "the configured browser did not start"
extern const Error ErrRawPDF;              // "raw output is not supported for PDF documents"
extern const Error ErrSelectorPDF;  // "CSS selector extraction is not supported for PDF documents"
extern const Error ErrSelectorFailed;   // "selector extraction failed"
extern const Error ErrNoSelectorMatch;  // "no elements matched selector"
// A User-Agent with CR, LF or NUL, refused by NewFromConfig:
// "user_agent must not contain control characters".
extern const Error ErrInvalidUserAgent;

// An HTTP answer other than 200 and 304: "HTTP %d for %s". Find it in a
// chain with As<HTTPStatusError>.
class HTTPStatusError : public ErrorImpl {
 public:
  HTTPStatusError(int status, std::string url) : status_code(status), url(std::move(url)) {}
  std::string Message() const override;
  int status_code;
  std::string url;
};

}  // namespace quarn::scrape
