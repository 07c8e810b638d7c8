// The client helpers of configurable-address backends.

#include "search/client.h"

#include <utility>

#include "httpx/origin.h"
#include "lib/base/format.h"

namespace quarn::search {

Result<lib::http::ClientPtr> instanceClient(const lib::http::ClientPtr& client, const Config& cfg) {
  // The error is checked before the wrapped client is handed on, and its prefix names the setting
  // the user has to correct.
  auto [wrapped, err] = httpx::WithOriginHeaders(client, cfg.http_headers);
  if (err) return Fail(lib::base::Errorf("http_headers: %w", err));
  return wrapped;
}

httpx::Redactor instanceRedactor(const Config& cfg) {
  return httpx::NewRedactor(cfg.http_headers);
}

}  // namespace quarn::search
