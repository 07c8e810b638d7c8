// The Brave web-search backend (Brave Search API). Needs at least one key;
// each search sends one key of the pool in a header and retries once with
// another when the service refuses or rate-limits it. Errors leave through a
// redactor over the pool's keys. A Brave never changes and may serve
// concurrent searches.
#pragma once

#include "search/keyed.h"

namespace quarn::search {

class Brave : public KeyedSearcher {
 public:
  Brave(keyPool keys, lib::http::ClientPtr client, std::string endpoint);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<Brave> newBraveWithKeys(const std::vector<std::string>& keys,
                                        const lib::http::ClientPtr& client);
// 0 for a limit of 0 or below, at most 20.
int braveRequestCount(int limit);
health::Verdict ProbeBrave(const Context& ctx, const lib::http::ClientPtr& client,
                           std::string_view endpoint, std::string_view key);

}  // namespace quarn::search
