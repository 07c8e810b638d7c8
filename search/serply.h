// The Serply web-search backend. Needs at least one key; each search asks
// for at most ten results with one key of the pool in a header and retries
// once with another when the service refuses or rate-limits it. Errors leave
// through a redactor over the pool's keys. A Serply never changes and may
// serve concurrent searches.
#pragma once

#include "search/keyed.h"

namespace quarn::search {

class Serply : public KeyedSearcher {
 public:
  Serply(keyPool keys, lib::http::ClientPtr client, std::string endpoint);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<Serply> newSerplyWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client);
int serplyRequestNum(int limit);
health::Verdict ProbeSerply(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view endpoint, std::string_view key);

}  // namespace quarn::search
