// The Parallel web-search backend: the web_search tool of Parallel's MCP
// endpoint, one stand-alone JSON-RPC call per search.
//
// Works with or without API keys: without, the endpoint is called
// anonymously; with, a key drawn from the pool goes as a Bearer token and a
// refused or rate-limited key is retried once with another. Every error
// leaves through a redactor over the pool's keys. A Parallel never changes
// and may serve concurrent searches.
#pragma once

#include <string>
#include <vector>

#include "search/keyed.h"

namespace quarn::search {

class Parallel : public KeyedSearcher {
 public:
  Parallel(keyPool keys, lib::http::ClientPtr client, std::string endpoint);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

// A Parallel over the keys, on SearchClient and Parallel's endpoint.
std::shared_ptr<Parallel> newParallelWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client);

// The request body for a query (compact, members in key order).
std::string parallelRequestBody(const std::string& query);

// "ok" or a failure verdict for one key (empty: the anonymous check).
health::Verdict ProbeParallel(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view endpoint, std::string_view key);

// White space runs collapsed to one blank, ends trimmed.
std::string collapseParallelWhitespace(std::string_view text);
// Collapsed, and cut to 299 code points plus "…" when over 300.
std::string boundedParallelDescription(std::string_view text);

}  // namespace quarn::search
