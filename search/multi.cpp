// Federated search with reciprocal rank fusion, and member resolution.

#include "search/multi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "lib/base/format.h"
#include "lib/base/sync.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

// Keeps first-occurrence order, which matters later: member order breaks rank ties when hits are
// merged. Names are compared exactly, without trimming or case folding.
std::vector<std::string> uniqueBackendNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& n : names) {
    if (n.empty() || seen.contains(n)) continue;
    seen.insert(n);
    out.push_back(n);
  }
  return out;
}

Duration orDefault(Duration d, Duration def) {
  return d <= Duration::zero() ? def : d;
}

}  // namespace

Result<std::vector<NamedSearcher>> ResolveCandidates(const Config& cfg,
                                                     const std::vector<std::string>& names,
                                                     const std::string& searxngURL,
                                                     const lib::http::ClientPtr& client) {
  std::vector<NamedSearcher> out;
  // "all" is special only when it stands alone. In a longer list it goes to NewFromConfig() like
  // any other name.
  if (names.size() == 1 && names[0] == "all") {
    for (const auto& id : AvailableBackends()) {
      auto s = NewFromConfig(cfg, id, searxngURL, client);
      // Both checks are needed: the first skips a failed build, the second a build that succeeded
      // with a null searcher.
      if (s && *s) out.push_back({id, std::move(*s)});
    }
    return out;
  }
  for (const auto& n : uniqueBackendNames(names)) {
    // Names are handled in order, so a build error of an earlier name is reported before this one,
    // and members already built are dropped.
    if (n == "auto")
      return Fail(
          Errorf("%q is not a federation member: it already selects a backend for you "
                 "(drop it, or list providers explicitly)",
                 n));
    auto s = NewFromConfig(cfg, n, searxngURL, client);
    if (!s) return Fail(s.error());
    out.push_back({n, std::move(*s)});
  }
  return out;
}

Multi::Multi(std::vector<NamedSearcher> backends, Duration timeout)
    : backends_(std::move(backends)), timeout_(orDefault(timeout, kDefaultTimeout)) {}

std::vector<std::string> Multi::Names() const {
  std::vector<std::string> out;
  for (const auto& b : backends_) out.push_back(b.name);
  return out;
}

Result<Multi> NewMultiFromConfig(const Config& cfg, const std::vector<std::string>& names,
                                 const std::string& searxngURL,
                                 const lib::http::ClientPtr& client) {
  auto members = ResolveCandidates(cfg, names, searxngURL, client);
  if (!members) return Fail(members.error());
  // Reached when the list is empty, holds only empty names, or "all" found nothing that could be
  // built.
  if (members->empty()) return Fail(lib::base::NewError("no usable search backends for --multi"));
  return Multi(std::move(*members));
}

namespace {

// result points into the lists given to rankFuse(), which must stay alive and unmodified until the
// entries have been merged.
struct fusedEntry {
  size_t backend_index;
  std::string backend_name;
  int rank;
  const Hit* result;
};

// Everything gathered for one canonical URL: the summed score and one entry per list that holds
// it.
struct agg {
  std::string key;
  double score = 0;
  std::vector<fusedEntry> entries;
};

struct scored {
  Hit result;
  std::string key;
  double score;
  int num_backends;
  int best_rank;
};

// Scores within 1e-9 of each other count as equal, so this order is not a
// strict weak order; it is used only with std::stable_sort, whose merge
// never reads outside the range whatever the comparison answers (std::sort
// may).
bool lessScored(const scored& a, const scored& b) {
  if (std::fabs(a.score - b.score) > 1e-9) return a.score > b.score;
  // On equal scores, more distinct backends win, then the better single rank. The canonical URL
  // comes last and makes the order independent of which member was listed first.
  if (a.num_backends != b.num_backends) return a.num_backends > b.num_backends;
  if (a.best_rank != b.best_rank) return a.best_rank < b.best_rank;
  return a.key < b.key;
}

// Needs at least one entry, sorted best rank first. The first entry supplies the hit, title and
// URL included; an empty description or content is filled from the next best entry that has one.
std::pair<Hit, int> mergeEntries(const std::vector<fusedEntry>& entries) {
  Hit merged = *entries.front().result;
  if (merged.description.empty()) {
    for (const auto& e : entries)
      if (!e.result->description.empty()) {
        merged.description = e.result->description;
        break;
      }
  }
  if (merged.content.empty()) {
    for (const auto& e : entries)
      if (!e.result->content.empty()) {
        merged.content = e.result->content;
        break;
      }
  }
  // The set sorts the names and folds equal ones, so the returned count is of distinct names and
  // can be lower than the number of entries.
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e.backend_name);
  merged.backends.assign(names.begin(), names.end());
  return {std::move(merged), static_cast<int>(names.size())};
}

std::vector<Hit> rankFuse(const std::vector<BackendResults>& lists) {
  std::vector<agg> aggs;
  std::map<std::string, size_t, std::less<>> byKey;
  for (size_t i = 0; i < lists.size(); ++i) {
    std::set<std::string, std::less<>> seenHere;
    const auto& rs = lists[i].results;
    for (size_t k = 0; k < rs.size(); ++k) {
      std::string key = CanonicalURL(rs[k].url);
      // A repeat within one list adds no score, yet it still takes up its position: in x, x, y the
      // hit y keeps rank 3.
      if (!seenHere.insert(key).second) continue;
      // The map stores an index, not a pointer, because aggs may reallocate as it grows. For the
      // same reason the reference a is taken only after the push_back.
      auto [it, fresh] = byKey.try_emplace(key, aggs.size());
      if (fresh) aggs.push_back(agg{key, 0, {}});
      agg& a = aggs[it->second];
      // k counts from 0, so rank 1 adds 1/61 and rank 3 adds 1/63. Rank 3 in two lists gives 2/63,
      // about 0.032, and beats a lone rank 1 at about 0.016.
      a.score += 1.0 / static_cast<double>(k + 61);
      a.entries.push_back({i, lists[i].name, static_cast<int>(k + 1), &rs[k]});
    }
  }
  std::vector<scored> hits;
  hits.reserve(aggs.size());
  for (auto& a : aggs) {
    // Puts the best rank first, as mergeEntries() and the best_rank read below expect; equal ranks
    // go to the earlier member.
    std::stable_sort(a.entries.begin(), a.entries.end(),
                     [](const fusedEntry& x, const fusedEntry& y) {
                       if (x.rank != y.rank) return x.rank < y.rank;
                       return x.backend_index < y.backend_index;
                     });
    auto [merged, n] = mergeEntries(a.entries);
    hits.push_back({std::move(merged), a.key, a.score, n, a.entries.front().rank});
  }
  std::stable_sort(hits.begin(), hits.end(), lessScored);
  std::vector<Hit> out;
  out.reserve(hits.size());
  for (auto& h : hits) out.push_back(std::move(h.result));
  return out;
}

}  // namespace

std::vector<Hit> Fuse(const std::vector<BackendResults>& lists, int limit) {
  auto out = rankFuse(lists);
  // A limit of zero or less keeps every hit.
  if (limit > 0 && out.size() > static_cast<size_t>(limit)) out.resize(limit);
  return out;
}

MultiOutcome Multi::Search(const Context& ctx, const std::string& query, int limit) const {
  // Members are asked for 10 to 20 hits whatever the caller wants: 5 becomes 10 and 50 becomes 20.
  // The caller's own limit is applied only after fusion.
  int memberLimit = std::clamp(limit, 10, 20);
  struct outcome {
    std::vector<Hit> results;
    Error err;
  };
  // One slot per member, sized before the threads start. Each thread writes only its own slot, so
  // no lock is needed.
  std::vector<outcome> slots(backends_.size());
  // All at once, and every backend is asked even when ctx has ended: each
  // then answers with its own error.
  lib::base::ParallelFor(lib::base::Background(), backends_.size(), 0, [&](size_t i) {
    // Each member gets its own time limit under ctx, so a slow one cannot use up another's time,
    // and ending ctx ends them all.
    auto [mctx, cancel] = lib::base::WithTimeout(ctx, timeout_);
    auto res = backends_[i].searcher->Search(mctx, query, memberLimit);
    if (res)
      slots[i].results = std::move(*res);
    else
      slots[i].err = res.error();
    cancel();
  });
  MultiOutcome out;
  std::vector<BackendResults> answered;
  // Walks the slots in member order, so neither the failures nor the fusion depend on which member
  // finished first.
  for (size_t i = 0; i < backends_.size(); ++i) {
    if (slots[i].err)
      out.failures.push_back({backends_[i].name, slots[i].err});
    else
      answered.push_back({backends_[i].name, std::move(slots[i].results)});
  }
  // One answer is enough for success, even an empty list; the other members' failures are still
  // reported alongside.
  if (!answered.empty()) {
    out.results = Fuse(answered, limit);
    return out;
  }
  // When the caller's context has ended, its error is wrapped with %w so that callers can match
  // it, and it replaces the list of member errors.
  if (Error e = ctx.Err())
    out.err = Errorf("all %d backends failed: %w", backends_.size(), e);
  else
    out.err =
        Errorf("all %d backends failed (%s)", backends_.size(), FormatBackendErrors(out.failures));
  return out;
}

}  // namespace quarn::search
