// Client helpers of the web-search backends whose address the user
// configures: instanceClient adds the configured per-origin headers to the
// client the registry was handed, instanceRedactor hides their values in
// errors.
//
// Thread safety: both are pure functions of their arguments.
#pragma once

#include "httpx/client.h"
#include "httpx/redact.h"
#include "search/search.h"

namespace quarn::search {

// The client wrapped with the configured http_headers, or the error
// "http_headers: %w" when they are invalid.
Result<lib::http::ClientPtr> instanceClient(const lib::http::ClientPtr& client, const Config& cfg);
// The Redactor of every configured header value (none when none is set).
httpx::Redactor instanceRedactor(const Config& cfg);

}  // namespace quarn::search
