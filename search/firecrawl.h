// The Firecrawl web-search backend: the hosted service or a self-hosted
// instance chosen by `firecrawl_url`, searched at "<base>/v2/search".
//
// Keys from the pool go as Bearer tokens (none at all is valid); a refused,
// unpaid or rate-limited key is retried once with another. The instance's
// per-origin headers are sent, and both their values and the pool's keys
// are hidden in every error. A Firecrawl never changes and may serve
// concurrent searches.
#pragma once

#include "httpx/redact.h"
#include "search/keyed.h"

namespace quarn::search {

class Firecrawl : public KeyedSearcher {
 public:
  // redact hides the instance's header values as well as the keys.
  Firecrawl(keyPool keys, lib::http::ClientPtr client, std::string endpoint,
            httpx::Redactor redact);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

health::Verdict probeFirecrawl(const Context& ctx, const lib::http::ClientPtr& client,
                               const std::string& endpoint, std::string_view key,
                               const std::vector<std::string>& headerNames);

}  // namespace quarn::search
