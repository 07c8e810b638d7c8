// The web-search step: one backend (the automatic chain by default), a
// federated search over several backends, or a random pick with fallback.
//
// Both front ends turn their input into a SearchScrapeRequest and call
// SearchThenScrape: it checks the backend selection (CheckSelection, worded
// by SelectionError in the front end's terms), calls Search, which builds the
// searcher from the configuration, asks it and gives the hits with the
// backend that answered and the failures of those that did not, records the
// hits through the caller's step, and with scrape fetches their pages
// (ScrapeHits). The limit checks of the research commands live here too.
//
// Thread safety: everything here is a pure function of its arguments; a
// searcher serves concurrent searches, so Search may run on several threads
// at once. ScrapeHits and SearchThenScrape call their handlers on the
// caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"
#include "research/frontend.h"
#include "research/options.h"
#include "research/tag.h"
#include "scrape/scrape.h"
#include "search/search.h"
#include "settings/config.h"

namespace quarn::research {

struct SearchRequest {
  std::string query;
  // The backend of a one-backend search: "auto" or a provider ID.
  std::string backend;
  // Whether the caller named the backend itself (refused with multi or
  // random).
  bool backend_named = false;
  // A federated search over these names, or a random pick among them; the
  // names are cleaned as CleanBackendNames does and none means "all".
  std::optional<std::vector<std::string>> multi;
  std::optional<std::vector<std::string>> random;
  int limit = 0;
  std::string searxng_url;  // overrides the configured SearXNG instance when not empty
};

// What is wrong with a request's backend selection.
enum class SelectionFault {
  kNone,
  kMultiAndRandom,  // both multi and random
  kWithBackend,     // multi or random with a named backend
  kAllMixed,        // "all" among other names
};
struct SelectionCheck {
  SelectionFault fault = SelectionFault::kNone;
  std::string_view selector;  // "multi" or "random": the list at fault
};
// The first fault of the request's selection, in the order above.
SelectionCheck CheckSelection(const SearchRequest& req);
// The fault as a kInvalid error worded with the front end's names of its
// options; none for kNone.
Error SelectionError(const SelectionCheck& check, const Spelling& spelling);

// The names trimmed, blank and repeated names dropped (first occurrences in
// order), case kept.
std::vector<std::string> CleanBackendNames(const std::vector<std::string>& names);

// What a search gives. err is set when the search failed (with the backends'
// failures still listed), or when its searcher could not be built: kInvalid
// for an unknown backend name, kPrecondition for one that is not usable
// here; a failed search reads "search failed: <cause>" with the kind
// UpstreamKind gives.
struct SearchOutcome {
  std::vector<search::Hit> hits;
  // The backend that answered a selecting or random search; empty for a
  // one-provider search and when none answered.
  std::string backend;
  // The failures of the backends asked before one answered (or of the
  // federation's members), in order.
  std::vector<search::BackendError> failures;
  // The federation's members (multi only).
  std::vector<std::string> members;
  Error err;
};

// Runs the request, whose selection has passed CheckSelection (a fault
// still found is a kInvalid error), with searchers built from cfg on client.
SearchOutcome Search(const Context& ctx, const SearchRequest& req, const settings::Config& cfg,
                     const lib::http::ClientPtr& client);

// Asks one searcher: a selecting searcher (the automatic chain) gives the
// backend that answered and the failures before it, any other searcher just
// its hits. The error is the searcher's own.
SearchOutcome SearchWith(const Context& ctx, const search::Searcher& searcher,
                         const std::string& query, int limit);

// One fetched page of a hit: the page, and whether it was just written to
// the page cache (whose write refreshed its bookmarks).
using HitPageFunc = std::function<void(size_t index, const search::Hit& hit,
                                       const scrape::Page& page, bool stored)>;
// A hit whose page could not be fetched; false stops the run.
using HitFailureFunc = std::function<bool(size_t index, const search::Hit& hit, const Error& err)>;

// Fetches the page of every hit in order through pages (null: no cache).
// A fetched page fills its hit's fetched_url (when the fetch was redirected)
// and content (the Markdown, text only with trim, cut to max_chars when that
// is above 0), then goes to on_page; a failure goes to on_failure.
void ScrapeHits(const Context& ctx, scrape::Scraper& scraper, const scrape::PageCache* pages,
                std::vector<search::Hit>& hits, bool trim, int max_chars,
                const HitPageFunc& on_page, const HitFailureFunc& on_failure);

// A search whose hits are bookmarked and, when asked, fetched.
struct SearchScrapeRequest {
  SearchRequest search;
  bool scrape = false;  // fetch every hit's page
  bool trim = false;    // the fetched Markdown as text only
  int max_chars = 0;    // the fetched Markdown cut to this many characters; <= 0: no cut
};

// The options a front end hands to a search and to its fetches.
inline constexpr Option<SearchRequest> kSearchOptions[] = {
    {&ops::kSearch.multi, &SearchRequest::multi},
    {&ops::kSearch.random, &SearchRequest::random},
};
inline constexpr Option<SearchScrapeRequest> kSearchScrapeOptions[] = {
    {&ops::kSearch.scrape, &SearchScrapeRequest::scrape},
    {&ops::kSearch.trim, &SearchScrapeRequest::trim},
    {&ops::kSearch.max_chars, &SearchScrapeRequest::max_chars},
};

// What the scrape of the hits works with; the caller owns both.
struct HitScraping {
  scrape::Scraper* scraper = nullptr;        // never null
  const scrape::PageCache* pages = nullptr;  // null: no cache
};

// The caller's parts of SearchThenScrape, each called on the caller's
// thread.
struct SearchScrapeSteps {
  // Told of the search's outcome as it came (a failed one too), before its
  // failure is graded and before anything is recorded; may be empty.
  std::function<void(const SearchOutcome&)> searched;
  // Records the hits of a successful search (under the caller's tag); may
  // be empty.
  std::function<void(const std::vector<Bookmark>&)> bookmark;
  // With scrape: the scraper and page cache of the fetches, opened once the
  // hits are recorded; its error ends the run.
  std::function<Result<HitScraping>()> open;
  HitPageFunc on_page;        // see ScrapeHits
  HitFailureFunc on_failure;  // see ScrapeHits
};

// The search step of both front ends: the selection checked and worded per
// fe, the search run, its failure graded per fe (BackendFailure), the hits
// handed to steps.bookmark, then with scrape every hit's page fetched as
// ScrapeHits does. The outcome holds the hits (with their content) and the
// first error: the selection's, the search's or steps.open's.
SearchOutcome SearchThenScrape(const Context& ctx, const SearchScrapeRequest& req,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const FrontEnd& fe, const SearchScrapeSteps& steps);

// A result count that passes the limit setting's check, clamped to int;
// else kInvalid with "<field>: " ahead of the check's message.
Result<int> CheckLimit(int64_t n, std::string_view field);

}  // namespace quarn::research
