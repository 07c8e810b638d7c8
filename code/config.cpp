// The streaming clients of the code backends.

#include "code/config.h"

#include <mutex>
#include <utility>

#include "httpx/client.h"

namespace quarn::code {

namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}

// Null means no override, and the streaming clients are used. This function takes no lock itself,
// so callers hold mu() while they touch the reference.
lib::http::ClientPtr& overrideClient() {
  static lib::http::ClientPtr c;
  return c;
}

// Made once, before any search: no overall time-out.
const lib::http::ClientPtr& streamingGrepapp() {
  static const lib::http::ClientPtr c = httpx::New(lib::base::Duration::zero());
  return c;
}

const lib::http::ClientPtr& streamingSourcegraph() {
  static const lib::http::ClientPtr c = httpx::New(lib::base::Duration::zero());
  return c;
}

}  // namespace

// Returns its own copy of the pointer, taken under the lock, so a caller keeps its client even if
// the override changes afterwards.
lib::http::ClientPtr grepappClient() {
  std::lock_guard lock(mu());
  if (overrideClient()) return overrideClient();
  return streamingGrepapp();
}

lib::http::ClientPtr sourcegraphClient() {
  std::lock_guard lock(mu());
  if (overrideClient()) return overrideClient();
  return streamingSourcegraph();
}

ScopedCodeClients::ScopedCodeClients(lib::http::ClientPtr client) {
  std::lock_guard lock(mu());
  previous_ = std::exchange(overrideClient(), std::move(client));
}

// Puts back what the constructor displaced, so nested scopes have to end in the reverse order of
// their start.
ScopedCodeClients::~ScopedCodeClients() {
  std::lock_guard lock(mu());
  overrideClient() = std::move(previous_);
}

}  // namespace quarn::code
