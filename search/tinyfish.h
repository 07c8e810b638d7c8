// The TinyFish web-search backend. Needs at least one key; each search sends
// the query with one key of the pool in a header and retries once with
// another when refused. Hit links are normalised (redirect links
// unwrapped one level; only absolute http and https addresses kept). Errors
// leave through a redactor over the pool's keys. A TinyFish never changes
// and may serve concurrent searches.
#pragma once

#include "httpx/redact.h"
#include "search/keys.h"
#include "search/search.h"

namespace quarn::search {

class TinyFish : public Searcher {
 public:
  TinyFish(keyPool keys, lib::http::ClientPtr client, std::string api);
  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query, int limit) const;
  Result<lib::http::Response> request(const Context& ctx, const std::string& address,
                                      const std::string& key) const;

  keyPool keys_;
  httpx::Redactor redact_;
  lib::http::ClientPtr client_;
  std::string api_;
};

std::shared_ptr<TinyFish> newTinyFishWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client);
// The absolute http(s) address of a result link, or "" when unusable.
std::string tinyfishResultURL(std::string_view link);
health::Verdict ProbeTinyFish(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view api, std::string_view key);

}  // namespace quarn::search
