// The SerpBase web-search backend (a Google search API). Needs at least one
// key; failures come in two layers (the HTTP status and a numeric status in
// the JSON payload, also under HTTP 200), so every answer is read whole (at
// most 1 MiB) and judged on both. A refused or rate-limited key is retried
// once with another. Errors leave through a redactor over the pool's keys.
// A SerpBase never changes and may serve concurrent searches.
#pragma once

#include "search/keyed.h"

namespace quarn::search {

// The service answers refusals inside a 200 body as well, so SerpBase keeps
// its own retry rule and status texts and takes only the outline's pieces
// (pool, redaction, registry row).
class SerpBase : public KeyedSearcher {
 public:
  SerpBase(keyPool keys, lib::http::ClientPtr client, std::string endpoint);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<SerpBase> newSerpBaseWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client);
health::Verdict ProbeSerpBase(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view endpoint, std::string_view key);

}  // namespace quarn::search
