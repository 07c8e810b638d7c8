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
#include "search/keys.h"
#include "search/search.h"

namespace quarn::search {

class Firecrawl : public Searcher {
 public:
  Firecrawl(keyPool keys, lib::http::ClientPtr client, std::string endpoint,
            httpx::Redactor redact);
  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query, int limit) const;
  Result<lib::http::Response> request(const Context& ctx, const std::string& body,
                                      const std::string& key) const;

  keyPool keys_;
  lib::http::ClientPtr client_;
  std::string endpoint_;
  httpx::Redactor redact_;
};

health::Verdict probeFirecrawl(const Context& ctx, const lib::http::ClientPtr& client,
                               const std::string& endpoint, std::string_view key,
                               const std::vector<std::string>& headerNames);

}  // namespace quarn::search
