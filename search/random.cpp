// Random-order selection over explicit members.

#include "lib/base/format.h"
#include "search/keys.h"
#include "search/multi.h"

namespace quarn::search {

using lib::base::Errorf;

// A zero or negative timeout and an empty permutation function both fall back to defaults, so
// Search can use either without checking.
Random::Random(std::vector<NamedSearcher> backends, Duration timeout, PermFunc perm)
    : backends_(std::move(backends)),
      timeout_(timeout <= Duration::zero() ? kDefaultTimeout : timeout),
      perm_(perm ? std::move(perm) : PermFunc(ProcessPerm)) {}

std::vector<std::string> Random::Names() const {
  std::vector<std::string> out;
  for (const auto& b : backends_) out.push_back(b.name);
  return out;
}

// Tries the members one at a time in permuted order and returns the first success, even one with
// no hits. Earlier failures stay in the selection beside the results.
Selection Random::Search(const Context& ctx, const std::string& query, int limit) const {
  Selection out;
  auto cancelled = [&](const Error& e) {
    return Errorf("random search cancelled after %d backend failures: %w", out.failures.size(), e);
  };
  for (int i : perm_(static_cast<int>(backends_.size()))) {
    // The permutation function can come from the caller, so an index outside the list is skipped
    // rather than trusted.
    if (i < 0 || static_cast<size_t>(i) >= backends_.size()) continue;
    const auto& m = backends_[i];
    if (Error e = ctx.Err()) {
      out.err = cancelled(e);
      return out;
    }
    auto [mctx, cancel] = lib::base::WithTimeout(ctx, timeout_);
    auto res = m.searcher->Search(mctx, query, limit);
    cancel();
    if (res) {
      out.results = std::move(*res);
      out.backend = m.name;
      return out;
    }
    out.failures.push_back({m.name, res.error()});
    // Tests the caller's context, not the member's. A member that merely ran out of its own time
    // is an ordinary failure and the next one gets its turn; a cancelled caller ends the search,
    // with this failure already counted.
    if (Error e = ctx.Err()) {
      out.err = cancelled(e);
      return out;
    }
  }
  out.err =
      Errorf("all %d backends failed (%s)", backends_.size(), FormatBackendErrors(out.failures));
  return out;
}

Result<Random> NewRandomFromConfig(const Config& cfg, const std::vector<std::string>& names,
                                   const std::string& searxngURL,
                                   const lib::http::ClientPtr& client) {
  auto members = ResolveCandidates(cfg, names, searxngURL, client);
  if (!members) return Fail(members.error());
  if (members->empty()) return Fail(lib::base::NewError("no usable search backends for --random"));
  return Random(std::move(*members));
}

}  // namespace quarn::search
