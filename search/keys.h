// API-key pools of the keyed web-search backends.
//
// A pool holds the distinct, trimmed, non-empty keys of one backend in
// configuration order. Each search draws one key at random; when the service
// refuses or rate-limits it, the search tries once more with another key.
// Messages never show a key: they name it by its place ("key 2 of 3").
//
// Thread safety: a pool never changes after construction; the process-wide
// generator behind it is safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "httpx/redact.h"
#include "lib/base/error.h"
#include "lib/http/body.h"
#include "lib/http/http.h"

namespace quarn::search {

// Given n >= 1, a uniformly distributed integer in 0..n-1 (thread-safe).
using RandIntN = std::function<int(int)>;
// The process-wide generator, seeded at start.
int ProcessRandIntN(int n);
// A uniformly random permutation of 0..n-1 from the process-wide generator.
std::vector<int> ProcessPerm(int n);

class keyPool {
 public:
  keyPool() = default;
  // Trims every entry, drops blanks and repeats (first occurrence wins).
  explicit keyPool(const std::vector<std::string>& keys, RandIntN rand = nullptr);

  size_t size() const { return keys_.size(); }
  const std::vector<std::string>& keys() const { return keys_; }
  // A random key; empty for an empty pool.
  std::string pick() const;
  // With two keys or more, a random key other than current (when current is
  // in the pool); otherwise pick().
  std::string pickDifferent(const std::string& current) const;
  // "key %d of %d", or "without an API key" for a key not in the pool.
  std::string keyLabel(const std::string& key) const;

 private:
  int draw(int n) const;
  std::vector<std::string> keys_;
  RandIntN rand_;
};

inline keyPool newKeyPool(const std::vector<std::string>& keys) {
  return keyPool(keys);
}

// Reads and discards at most 4096 bytes of the body, then closes it.
void closeSearchResponse(lib::http::Response& resp);

}  // namespace quarn::search

namespace quarn::search {

// The response of a keyed request and the key that produced it.
struct KeyedResponse {
  lib::http::Response resp;
  std::string key;
};

// The retry rule: send with a picked key; when the status is in retrySet and
// the pool holds more than one key, discard that answer and send once more
// with another key. A request error ends it at once.
::quarn::lib::base::Result<KeyedResponse> sendWithKeyRetry(
    const keyPool& pool, std::initializer_list<int> retrySet,
    const std::function<::quarn::lib::base::Result<lib::http::Response>(const std::string& key)>&
        send);
::quarn::lib::base::Result<KeyedResponse> sendWithKeyRetry(
    const keyPool& pool, std::span<const int> retrySet,
    const std::function<::quarn::lib::base::Result<lib::http::Response>(const std::string& key)>&
        send);

}  // namespace quarn::search

namespace quarn::search {

// "<id> returned status N: <text>" with at most 4096 bytes of the body,
// redacted and trimmed, or "<id> returned status N" when that is empty.
Error excerptStatusError(std::string_view id, lib::http::Response& resp,
                         const httpx::Redactor& redact);

using lib::http::BodyCloser;

}  // namespace quarn::search
