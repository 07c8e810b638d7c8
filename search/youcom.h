// The youcom web-search backend: the you-search tool of the service's MCP
// endpoint.
//
// Without an API key the endpoint's keyless "free" profile is used (capped
// by rate); with keys, a key drawn from the pool goes as a Bearer token and
// a refused or rate-limited key is retried once with another. The answer is
// an event stream whose last data line carries the JSON-RPC answer. Request
// failures name only their kind. A Youcom never changes and may serve
// concurrent searches.
#pragma once

#include <string>
#include <vector>

#include "search/keyed.h"

namespace quarn::search {

class Youcom : public KeyedSearcher {
 public:
  Youcom(keyPool keys, lib::http::ClientPtr client, std::string base);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<Youcom> newYoucomWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client);

// The endpoint for a key: the base with "?profile=free" when the key is blank.
std::string YoucomEndpoint(std::string_view key);
std::string youcomEndpointFor(std::string_view base, std::string_view key);

Error safeYoucomRequestError(const Error& err);
Result<std::string> extractYoucomSSEPayload(std::string_view body);
Result<std::vector<Hit>> decodeYoucomResults(std::string_view answer, int limit,
                                             const std::string& keyLabel);

health::Verdict ProbeYoucom(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view endpoint, std::string_view key);

}  // namespace quarn::search
