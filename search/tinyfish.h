// The TinyFish web-search backend. Needs at least one key; each search sends
// the query with one key of the pool in a header and retries once with
// another when refused. Hit links are normalised (redirect links
// unwrapped one level; only absolute http and https addresses kept). Errors
// leave through a redactor over the pool's keys. A TinyFish never changes
// and may serve concurrent searches.
#pragma once

#include "search/keyed.h"

namespace quarn::search {

class TinyFish : public KeyedSearcher {
 public:
  TinyFish(keyPool keys, lib::http::ClientPtr client, std::string api);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<TinyFish> newTinyFishWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client);
// The absolute http(s) address of a result link, or "" when unusable.
std::string tinyfishResultURL(std::string_view link);
health::Verdict ProbeTinyFish(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view api, std::string_view key);

}  // namespace quarn::search
