// The Exa web-search backend: the web_search_exa tool of Exa's MCP endpoint.
//
// Works with or without API keys. A key travels in the endpoint's query
// string (the service's protocol), so request failures are reported in fixed
// words and never quote the request address or the transport's own text.
// The answer is an event stream whose last data line carries the JSON-RPC
// answer; the tool's text is parsed into records. An EXA never changes and
// may serve concurrent searches.
#pragma once

#include <string>
#include <vector>

#include "search/keyed.h"

namespace quarn::search {

class EXA : public KeyedSearcher {
 public:
  EXA(keyPool keys, lib::http::ClientPtr client, std::string base);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<EXA> newEXAWithKeys(const std::vector<std::string>& keys,
                                    const lib::http::ClientPtr& client);

// The endpoint for a key: the base alone, or with "?exaApiKey=<key>".
std::string ExaEndpoint(std::string_view key);
std::string exaEndpointFor(std::string_view base, std::string_view key);

// The fixed-word error of a failed request.
Error safeEXARequestError(const Error& err);
// The answer text of an event-stream body.
Result<std::string> extractSSEPayload(std::string_view body);
Result<std::vector<Hit>> decodeEXAResults(std::string_view answer, int limit);
// The records of one tool text, at most limit of them.
std::vector<Hit> parseContent(std::string_view text, int limit);

health::Verdict ProbeExa(const Context& ctx, const lib::http::ClientPtr& client,
                         std::string_view endpoint, bool keyed);

}  // namespace quarn::search
