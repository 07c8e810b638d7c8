// The search client and the helpers of configurable-address backends.

#include "search/config.h"

#include <mutex>
#include <utility>

#include "httpx/origin.h"
#include "lib/base/format.h"

namespace quarn::search {

namespace {

// Guards overrideClient; a function-local static is built on first use, so it is ready even during
// static initialisation.
std::mutex& overrideMutex() {
  static std::mutex mu;
  return mu;
}

// Returns a reference to the shared slot, so callers hold overrideMutex while they use it. Null
// means no override.
lib::http::ClientPtr& overrideClient() {
  static lib::http::ClientPtr c;
  return c;
}

}  // namespace

lib::http::ClientPtr SearchClient() {
  std::lock_guard lock(overrideMutex());
  // The pointer is copied out under the lock.
  if (overrideClient()) return overrideClient();
  return httpx::SharedClient();
}

ScopedSearchClient::ScopedSearchClient(lib::http::ClientPtr client) {
  std::lock_guard lock(overrideMutex());
  // Keeping the former override lets scopes nest, provided they end in reverse order.
  previous_ = std::exchange(overrideClient(), std::move(client));
}

ScopedSearchClient::~ScopedSearchClient() {
  std::lock_guard lock(overrideMutex());
  overrideClient() = std::move(previous_);
}

Expected<lib::http::ClientPtr> instanceClient(const lib::http::ClientPtr& client,
                                              const Config& cfg) {
  // The error is tested before the wrapped client is used.
  auto [wrapped, err] = httpx::WithOriginHeaders(client, cfg.HTTPHeaders);
  if (err) return Fail(lib::base::Errorf("http_headers: %w", err));
  return wrapped;
}

httpx::Redactor instanceRedactor(const Config& cfg) {
  return httpx::NewRedactor(cfg.HTTPHeaders);
}

}  // namespace quarn::search
