// Automatic selection: the backend name "auto".
//
// The chain is the user's `search_order` when it is set, else every usable,
// eligible provider: configured ones first, then by AutoRank. Auto asks the
// members one at a time, each within its own time-out (10 s) and all within
// one budget (30 s), and returns the first answer without error together
// with the failures before it.
//
// Thread safety: an Auto never changes after construction and may serve
// concurrent searches; the chain functions only read the registry.
#pragma once

#include <string>
#include <vector>

#include "search/search.h"

namespace quarn::search {

// A selector member: the provider ID and its searcher.
struct NamedSearcher {
  std::string name;
  SearcherPtr searcher;
};

// Trims and lower-cases every entry; fails on the first blank, "auto",
// repeated or unknown entry. An empty list gives an empty list.
Result<std::vector<std::string>> NormalizeSearchOrder(const std::vector<std::string>& names);

// The registry rows of the automatic chain, in order; none when
// `search_order` is invalid.
std::vector<Provider> AutoChain(const Config& cfg);
// The IDs of AutoChain.
std::vector<std::string> AutoChainNames(const Config& cfg);

class Auto : public SelectingSearcher {
 public:
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(10);
  static constexpr Duration kDefaultBudget = std::chrono::seconds(30);

  // Zero or negative durations mean the defaults.
  explicit Auto(std::vector<NamedSearcher> backends, Duration timeout = kDefaultTimeout,
                Duration budget = kDefaultBudget);

  // The member names in chain order.
  std::vector<std::string> Names() const;

  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;
  Selection SearchSelect(const Context& ctx, const std::string& query, int limit) const override;

 private:
  std::vector<NamedSearcher> backends_;
  Duration timeout_;
  Duration budget_;
};

// Builds the chain's members on a copy of cfg (a non-empty searxngURL
// replaces `searxng_url` first); rows whose constructor fails are left out.
Result<std::shared_ptr<Auto>> NewAutoFromConfig(const Config& cfg, const std::string& searxngURL,
                                                const lib::http::ClientPtr& client);

}  // namespace quarn::search
