// Construction helpers shared by the web-search backends.
//
// SearchClient is the client every web search goes through: the process's
// SharedClient, or the client a test installed with ScopedSearchClient.
// instanceClient and instanceRedactor serve the backends whose address the
// user configures: the first adds the configured per-origin headers, the
// second hides their values in errors.
//
// Thread safety: SearchClient may be read from any thread; a
// ScopedSearchClient is meant for tests that install it before any search
// starts and remove it after the last one ends.
#pragma once

#include "httpx/client.h"
#include "httpx/redact.h"
#include "search/search.h"

namespace quarn::search {

// The client of web searches (SharedClient unless a test replaced it).
lib::http::ClientPtr SearchClient();

// Replaces SearchClient for its lifetime (tests).
class ScopedSearchClient {
 public:
  explicit ScopedSearchClient(lib::http::ClientPtr client);
  ~ScopedSearchClient();
  ScopedSearchClient(const ScopedSearchClient&) = delete;
  ScopedSearchClient& operator=(const ScopedSearchClient&) = delete;

 private:
  lib::http::ClientPtr previous_;
};

// The client wrapped with the configured http_headers, or the error
// "http_headers: %w" when they are invalid.
Expected<lib::http::ClientPtr> instanceClient(const lib::http::ClientPtr& client,
                                              const Config& cfg);
// The Redactor of every configured header value (none when none is set).
httpx::Redactor instanceRedactor(const Config& cfg);

}  // namespace quarn::search
