// The Keenable web-search backend. Works without configuration through the
// service's public (capped) path; with keys it calls the keyed path with a
// key from the pool and retries once with another when refused. Errors leave
// through a redactor over the pool's keys. A Keenable never changes and may
// serve concurrent searches.
#pragma once

#include "search/keyed.h"

namespace quarn::search {

class Keenable : public KeyedSearcher {
 public:
  Keenable(keyPool keys, lib::http::ClientPtr client, std::string base);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};

std::shared_ptr<Keenable> newKeenableWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client);
// The description of an entry: snippet (or description), white space
// collapsed, at most 500 code points.
std::string keenableText(std::string_view snippet, std::string_view description);
health::Verdict ProbeKeenable(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view base, std::string_view key);

}  // namespace quarn::search
