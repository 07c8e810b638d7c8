// Federated search (reciprocal rank fusion) and random selection.
//
// Both resolve their members the same way: the single name "all" takes
// every visible provider that can be built, silently skipping the others;
// any other list is de-duplicated and must build completely, and may not
// name "auto". Multi asks every member at once and fuses their lists over
// canonical URLs; Random asks one member at a time in a fresh random order.
//
// Thread safety: Multi and Random never change after construction and may
// serve concurrent searches. Multi runs one thread per member and joins them
// all before it returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "search/auto.h"

namespace quarn::search {

// What a federated search gives: the fused results, the failures of the
// members that failed (member order) and, when none answered, the error.
struct MultiOutcome {
  std::vector<Hit> results;
  std::vector<BackendError> failures;
  Error err;
};

class Multi {
 public:
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(10);
  explicit Multi(std::vector<NamedSearcher> backends, Duration timeout = kDefaultTimeout);

  std::vector<std::string> Names() const;
  // Every member is asked for the limit clamped to 10..20; the fused list is
  // cut to the limit when that is above 0.
  MultiOutcome Search(const Context& ctx, const std::string& query, int limit) const;

 private:
  std::vector<NamedSearcher> backends_;
  Duration timeout_;
};

Result<Multi> NewMultiFromConfig(const Config& cfg, const std::vector<std::string>& names,
                                 const std::string& searxngURL, const lib::http::ClientPtr& client);

// Given n, a uniformly random permutation of 0..n-1.
using PermFunc = std::function<std::vector<int>(int)>;

class Random {
 public:
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(10);
  // A null perm means the process-wide generator.
  explicit Random(std::vector<NamedSearcher> backends, Duration timeout = kDefaultTimeout,
                  PermFunc perm = nullptr);

  std::vector<std::string> Names() const;
  Selection Search(const Context& ctx, const std::string& query, int limit) const;

 private:
  std::vector<NamedSearcher> backends_;
  Duration timeout_;
  PermFunc perm_;
};

Result<Random> NewRandomFromConfig(const Config& cfg, const std::vector<std::string>& names,
                                   const std::string& searxngURL,
                                   const lib::http::ClientPtr& client);

// The members for a federated or random search (see above).
Result<std::vector<NamedSearcher>> ResolveCandidates(const Config& cfg,
                                                     const std::vector<std::string>& names,
                                                     const std::string& searxngURL,
                                                     const lib::http::ClientPtr& client);

// The key under which federated search matches hits: scheme (http taken as
// https), host without "www." and default port, path without one trailing
// "/", and the query without tracking parameters, sorted.
std::string CanonicalURL(std::string_view raw);

// The fusion itself (exposed for tests): lists in member order.
struct BackendResults {
  std::string name;
  std::vector<Hit> results;
};
std::vector<Hit> Fuse(const std::vector<BackendResults>& lists, int limit);

}  // namespace quarn::search
