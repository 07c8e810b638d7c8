// Automatic selection over the provider chain.

#include "search/auto.h"

#include <algorithm>
#include <set>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::search {

using lib::base::Errorf;

Result<std::vector<std::string>> NormalizeSearchOrder(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  const std::string valid = lib::base::Join(AvailableBackends(), ", ");
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : names) {
    // Normalising comes before every check, so {"brave", "BRAVE"} is caught as a duplicate and the
    // names handed on are the lower-case ones Lookup is asked for.
    std::string n = lib::base::ToLower(lib::base::TrimSpace(raw));
    if (n.empty()) return Fail(Errorf("backend name is blank (valid: %s)", valid));
    if (n == "auto")
      return Fail(
          Errorf("%q is the chain itself, not a backend to list in it (valid: %s)", n, valid));
    if (seen.contains(n)) return Fail(Errorf("duplicate backend %q (valid: %s)", n, valid));
    if (!Lookup(n)) return Fail(Errorf("unknown backend %q (valid: %s)", n, valid));
    seen.insert(n);
    out.push_back(std::move(n));
  }
  return out;
}

namespace {

// Tells which rows go to the front of the derived chain. auto_eligible may be unset, and calling
// an empty std::function throws, hence the test before the call.
bool autoPromoted(const Provider& p, const Config& c) {
  return p.Configured(c) || (p.auto_eligible && p.auto_eligible(c));
}

// Shared by AutoChain and NewAutoFromConfig. An explicit search_order keeps the user's order and
// asks only whether a row is usable, so InAuto and auto_rank play no part; an unusable name is
// skipped, while an invalid list fails as a whole. Without search_order the InAuto rows are
// sorted.
Result<std::vector<Provider>> autoChain(const Config& c) {
  std::vector<Provider> chain;
  if (!c.search_order.empty()) {
    auto names = NormalizeSearchOrder(c.search_order);
    if (!names) return Fail(Errorf("invalid search_order: %w", names.error()));
    for (const auto& n : *names) {
      const Provider* p = Lookup(n);
      if (p && p->usable && p->usable(c)) chain.push_back(*p);
    }
    return chain;
  }
  for (auto& p : Providers())
    if (p.InAuto(c)) chain.push_back(std::move(p));
  std::vector<char> promoted;
  // Positions are sorted instead of rows because promoted runs parallel to chain: moving the rows
  // during the sort would part them from their flags.
  std::vector<size_t> idx(chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    idx[i] = i;
    promoted.push_back(autoPromoted(chain[i], c));
  }
  // Promotion outweighs rank, and rank decides only within each group. The stable sort leaves rows
  // of equal rank in the order Providers() gave them.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    if (promoted[a] != promoted[b]) return promoted[a] != 0;
    return chain[a].auto_rank < chain[b].auto_rank;
  });
  std::vector<Provider> sorted;
  sorted.reserve(chain.size());
  // Rows are moved out only now, because the comparator reads auto_rank from chain. Each position
  // occurs once in idx, so no row is moved twice.
  for (size_t i : idx) sorted.push_back(std::move(chain[i]));
  return sorted;
}

Duration orDefault(Duration d, Duration def) {
  return d <= Duration::zero() ? def : d;
}

}  // namespace

std::vector<Provider> AutoChain(const Config& cfg) {
  // The error is dropped, so an invalid search_order looks like an empty chain to this caller.
  // NewAutoFromConfig calls autoChain itself to be able to report the reason.
  auto chain = autoChain(cfg);
  if (!chain) return {};
  return std::move(*chain);
}

std::vector<std::string> AutoChainNames(const Config& cfg) {
  std::vector<std::string> out;
  for (const auto& p : AutoChain(cfg)) out.push_back(p.id);
  return out;
}

Auto::Auto(std::vector<NamedSearcher> backends, Duration timeout, Duration budget)
    : backends_(std::move(backends)),
      timeout_(orDefault(timeout, kDefaultTimeout)),
      budget_(orDefault(budget, kDefaultBudget)) {}

std::vector<std::string> Auto::Names() const {
  std::vector<std::string> out;
  for (const auto& b : backends_) out.push_back(b.name);
  return out;
}

// Drops the backend name, and on success also the failures before the answer; callers that need
// them use SearchSelect.
Result<std::vector<Hit>> Auto::Search(const Context& ctx, const std::string& query,
                                      int limit) const {
  Selection s = SearchSelect(ctx, query, limit);
  if (s.err) return Fail(s.err);
  return std::move(s.results);
}

namespace {

// Returns an empty Error while the search may go on. The caller's context is tested first because
// budgetCtx derives from it and ends with it: in the other order a cancellation would be reported
// as an exceeded budget.
Error stop(const Context& caller, const Context& budgetCtx, Duration budget,
           const std::vector<BackendError>& failures) {
  if (Error e = caller.Err())
    return Errorf("auto search cancelled after %d backend failures: %w", failures.size(), e);
  if (!budgetCtx.Done()) return Error();
  if (!failures.empty())
    return Errorf("auto search exceeded its %s budget after %d backend failures (%s)", budget,
                  failures.size(), FormatBackendErrors(failures));
  return Errorf("auto search exceeded its %s budget before any backend answered", budget);
}

}  // namespace

Selection Auto::SearchSelect(const Context& ctx, const std::string& query, int limit) const {
  Selection out;
  auto [budgetCtx, cancelBudget] = lib::base::WithTimeout(ctx, budget_);
  for (const auto& m : backends_) {
    // Catches a context that had already ended before the first member is asked.
    if (Error e = stop(ctx, budgetCtx, budget_, out.failures)) {
      out.err = e;
      cancelBudget();
      return out;
    }
    // Derived from budgetCtx, so a member gets the shorter of its own time-out and what is left of
    // the budget. With 10 s and 30 s, three members that time out use up everything and a fourth
    // is never asked.
    auto [memberCtx, cancelMember] = lib::base::WithTimeout(budgetCtx, timeout_);
    auto res = m.searcher->Search(memberCtx, query, limit);
    cancelMember();
    // An empty list of hits is an answer too and ends the chain; only an error moves on to the
    // next member.
    if (res) {
      out.results = std::move(*res);
      out.backend = m.name;
      cancelBudget();
      return out;
    }
    // Recorded before stop runs, so that the message counts this failure. Without the second
    // check, a last member that ran out the budget would be reported as "all backends failed".
    out.failures.push_back({m.name, res.error()});
    if (Error e = stop(ctx, budgetCtx, budget_, out.failures)) {
      out.err = e;
      cancelBudget();
      return out;
    }
  }
  cancelBudget();
  out.err =
      Errorf("all %d backends failed (%s)", backends_.size(), FormatBackendErrors(out.failures));
  return out;
}

Result<std::shared_ptr<Auto>> NewAutoFromConfig(const Config& cfg, const std::string& searxngURL,
                                                const lib::http::ClientPtr& client) {
  Config copy = cfg;
  // The override goes in before the chain is built, so it affects both which rows are chosen and
  // what their constructors read.
  if (!searxngURL.empty()) copy.SetProvider("searxng_url", searxngURL);
  auto chain = autoChain(copy);
  if (!chain) return Fail(Errorf("no usable search backends for %q: %w", "auto", chain.error()));
  std::vector<NamedSearcher> members;
  for (const auto& p : *chain) {
    if (!p.make) continue;
    auto s = p.make(copy, client);
    if (!s || !*s) continue;
    members.push_back({p.id, std::move(*s)});
  }
  if (members.empty()) {
    if (!copy.search_order.empty())
      return Fail(Errorf("no usable search backends for %q: none of search_order (%s) is usable",
                         "auto", lib::base::Join(copy.search_order, ", ")));
    return Fail(Errorf("no usable search backends for %q", "auto"));
  }
  return std::make_shared<Auto>(std::move(members));
}

}  // namespace quarn::search
