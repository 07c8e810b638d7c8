// The Tavily web-search backend. Needs at least one key; each search posts
// a basic-depth search with one key of the pool as a Bearer token and
// retries once with another when the service refuses or rate-limits it.
// Errors leave through a redactor over the pool's keys. A Tavily never
// changes and may serve concurrent searches.
#pragma once

#include "search/keyed.h"

namespace quarn::search {

class Tavily : public KeyedSearcher {
 public:
  Tavily(keyPool keys, lib::http::ClientPtr client, std::string endpoint);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<Tavily> newTavilyWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client);
health::Verdict ProbeTavily(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view endpoint, std::string_view key);

}  // namespace quarn::search
