// Which URLs the scraper fetches, and the User-Agent it fetches them with.
//
// Thread safety: pure functions, safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/url/url.h"

namespace quarn::scrape {

// "quarn/<version> (+<repository>)"; an empty version counts as "dev".
std::string DefaultUserAgent(std::string_view version = "dev");

// Accepts an absolute http or https URL with a host name; anything else is
// ErrInvalidURL wrapped as "%w: %q" with the raw text.
Error ValidateWebURL(std::string_view raw);
// The test of ValidateWebURL on a URL already parsed.
bool IsWebURL(const lib::url::URL& u);

}  // namespace quarn::scrape
