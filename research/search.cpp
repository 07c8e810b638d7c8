/*
 * Answers a search request with one SearchOutcome, whichever kind of searcher is built for it.
 * SearchThenScrape drives the whole path: selection check, Search, the caller's recording step,
 * then ScrapeHits, which writes page content back into the same hits vector. Errors travel inside
 * the outcome beside the hits and failures, so a failed search can still tell which backends were
 * asked. The selection is checked twice on that path: first to word the fault for the front end,
 * then again in Search, which can also be called on its own.
 */
#include "research/search.h"

#include <algorithm>
#include <climits>

#include "config/config.h"
#include "extract/post.h"
#include "lib/base/strings.h"
#include "research/kind.h"
#include "search/multi.h"

namespace quarn::research {

namespace base = lib::base;

std::vector<std::string> CleanBackendNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string t(base::TrimSpace(n));
    // The test runs on the trimmed name, so " exa " and "exa" count as one. The comparison is
    // case-sensitive: "Brave" and "brave" both stay.
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// Counts names after cleaning, so {"all", " all "} shrinks to one name and is accepted, while
// {"all", "ddg"} is mixed.
bool mixesAll(const std::vector<std::string>& raw) {
  auto names = CleanBackendNames(raw);
  return names.size() > 1 && std::find(names.begin(), names.end(), "all") != names.end();
}

// The members of a selector; none means every usable backend.
std::vector<std::string> memberNames(const std::vector<std::string>& raw) {
  auto names = CleanBackendNames(raw);
  // A list that is present but empty, or holds just blanks, still asks for this kind of search, so
  // it widens to "all" instead of failing.
  if (names.empty()) names = {"all"};
  return names;
}

}  // namespace

SelectionCheck CheckSelection(const SearchRequest& req) {
  // Tests whether the lists are present, not what they hold: an empty multi list beside a random
  // list is already a conflict.
  if (req.multi && req.random) return {SelectionFault::kMultiAndRandom, "multi"};
  // At most one list is set from here on, so this picks that one, or an empty optional when
  // neither is.
  const std::optional<std::vector<std::string>>& list = req.multi ? req.multi : req.random;
  if (!list) return {};
  std::string_view selector = req.multi ? "multi" : "random";
  if (req.backend_named) return {SelectionFault::kWithBackend, selector};
  if (mixesAll(*list)) return {SelectionFault::kAllMixed, selector};
  return {};
}

Error SelectionError(const SelectionCheck& check, const Spelling& sp) {
  // For kNone the selector is empty and this falls to sp.random, which that case does not use.
  const std::string& selector = check.selector == "multi" ? sp.multi : sp.random;
  switch (check.fault) {
    case SelectionFault::kNone:
      return {};
    case SelectionFault::kMultiAndRandom:
      return Errorf(Kind::kInvalid, "%s and %s are mutually exclusive", sp.multi, sp.random);
    case SelectionFault::kWithBackend:
      return Errorf(Kind::kInvalid, "%s and %s are mutually exclusive", selector,
                    sp.backend_option);
    case SelectionFault::kAllMixed:
      if (sp.all_mixed_leads)
        return Errorf(Kind::kInvalid, "%s: \"all\" cannot be combined with other backend names",
                      selector);
      return Errorf(Kind::kInvalid, "\"all\" cannot be combined with other backend names in %s",
                    selector);
  }
  return {};
}

SearchOutcome SearchWith(const Context& ctx, const search::Searcher& searcher,
                         const std::string& query, int limit) {
  SearchOutcome out;
  // The cast gives null for a searcher that cannot select; such a searcher takes the plain path
  // below and leaves backend and failures empty.
  if (auto* sel = dynamic_cast<const search::SelectingSearcher*>(&searcher)) {
    auto got = sel->SearchSelect(ctx, query, limit);
    out.hits = std::move(got.results);
    out.backend = std::move(got.backend);
    out.failures = std::move(got.failures);
    out.err = std::move(got.err);
    return out;
  }
  auto got = searcher.Search(ctx, query, limit);
  if (got)
    out.hits = std::move(*got);
  else
    out.err = got.error();
  return out;
}

namespace {

SearchOutcome failed(Error err) {
  SearchOutcome out;
  out.err = std::move(err);
  return out;
}

}  // namespace

SearchOutcome Search(const Context& ctx, const SearchRequest& req, const settings::Config& cfg,
                     const lib::http::ClientPtr& client) {
  // Without this guard a request with both lists would run as multi and silently ignore random.
  // The wording is general because no Spelling reaches this function.
  if (CheckSelection(req).fault != SelectionFault::kNone)
    return failed(Errorf(Kind::kInvalid, "conflicting backend selection"));
  SearchOutcome out;
  if (req.multi) {
    auto m = search::NewMultiFromConfig(cfg, memberNames(*req.multi), req.searxng_url, client);
    if (!m) return failed(BackendError(m.error(), search::ErrUnknownBackend));
    auto got = m->Search(ctx, req.query, req.limit);
    out.hits = std::move(got.results);
    out.failures = std::move(got.failures);
    // The names are asked of the built searcher, not copied from the request, where the list may
    // be empty or just "all".
    out.members = m->Names();
    out.err = std::move(got.err);
  } else if (req.random) {
    auto r = search::NewRandomFromConfig(cfg, memberNames(*req.random), req.searxng_url, client);
    if (!r) return failed(BackendError(r.error(), search::ErrUnknownBackend));
    auto got = r->Search(ctx, req.query, req.limit);
    out.hits = std::move(got.results);
    out.backend = std::move(got.backend);
    out.failures = std::move(got.failures);
    out.err = std::move(got.err);
  } else {
    auto s = search::NewFromConfig(cfg, req.backend, req.searxng_url, client);
    if (!s) return failed(BackendError(s.error(), search::ErrUnknownBackend));
    out = SearchWith(ctx, **s, req.query, req.limit);
  }
  // Build failures have returned above, so they keep their own message; the "search failed" prefix
  // goes to errors of a search that ran.
  if (out.err) out.err = UpstreamError(out.err, "search failed");
  return out;
}

void ScrapeHits(const Context& ctx, scrape::Scraper& scraper, const scrape::PageCache* pages,
                std::vector<search::Hit>& hits, bool trim, int max_chars,
                const HitPageFunc& on_page, const HitFailureFunc& on_failure) {
  for (size_t k = 0; k < hits.size(); k++) {
    search::Hit& hit = hits[k];
    auto got = scraper.Scrape(ctx, pages, hit.url);
    if (!got) {
      // The failed hit stays in the vector without new content. When the handler returns false,
      // later hits are left unfetched and earlier ones keep what they got.
      if (!on_failure(k, hit, got.error())) return;
      continue;
    }
    const scrape::Page& page = got->page;
    if (!page.fetched_url.empty()) hit.fetched_url = page.fetched_url;
    // Trimming and cutting affect hit.content alone; on_page still receives the page with its full
    // Markdown.
    hit.content = extract::PostProcess(page.markdown, trim, max_chars);
    on_page(k, hit, page, got->stored);
  }
}

SearchOutcome SearchThenScrape(const Context& ctx, const SearchScrapeRequest& req,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const FrontEnd& fe, const SearchScrapeSteps& steps) {
  if (Error err = SelectionError(CheckSelection(req.search), fe.spelling)) return failed(err);
  SearchOutcome out = Search(ctx, req.search, cfg, client);
  if (steps.searched) steps.searched(out);
  if (out.err) {
    out.err = BackendFailure(std::move(out.err), fe);
    return out;
  }
  // Recording comes before the scraper is opened, so the hits are bookmarked even when opening or
  // fetching fails later.
  if (steps.bookmark) steps.bookmark(Bookmarks(out.hits));
  if (!req.scrape) return out;
  // Called without a test for an empty function, unlike the two steps above: a caller that sets
  // scrape must supply open, on_page and on_failure.
  auto opened = steps.open();
  if (!opened) {
    out.err = opened.error();
    return out;
  }
  ScrapeHits(ctx, *opened->scraper, opened->pages, out.hits, req.trim, req.max_chars, steps.on_page,
             steps.on_failure);
  return out;
}

Result<int> CheckLimit(int64_t n, std::string_view field) {
  // The check sees the unclamped number, so its message quotes what the caller gave: 0 for field
  // "limit" reads limit: must be a positive integer, got "0".
  if (Error err = config::CheckLimit(n)) return Fail(Errorf(Kind::kInvalid, "%s: %w", field, err));
  return ClampInt(n);
}

}  // namespace quarn::research
