// quarn search: one backend (by default the automatic chain), a federated
// search (--multi) or a random pick with fallback (--random), printed as
// JSON, tab-separated lines or the plain header layout, optionally with
// every result page fetched (--scrape).
//
// The pieces below are what runSearch is made of; they are declared here so
// that their output can be checked without a network. The search itself,
// with its bookmarks and the fetch of every page, is the research step
// SearchThenScrape; this file holds what the command line adds: its flags,
// its warnings and its layouts.
//
// Thread safety: everything runs on the thread that runs the command tree;
// the printing functions write only to the stream they are given.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.h"
#include "cmd/options.h"
#include "cmd/shared.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "research/search.h"
#include "search/search.h"

namespace quarn::scrape {
class Scraper;
}

namespace quarn::cmd {

// The flags of the command.
struct SearchFlags {
  lib::cli::StringFlag backend;
  OptionFlags options;  // research::kSearchOptions and kSearchScrapeOptions
  lib::cli::StringFlag searxng_url;
  ResultFlags result;  // --limit, --tag, --minimal
  FetchFlags fetch;
  lib::cli::BoolFlag json;  // the root's --json
};

// The command's action (registered by the command tree).
Error runSearch(const Startup& startup, Command& c, const Args& args, const SearchFlags& flags);

// How results are printed.
struct searchStyle {
  bool json = false;  // wins over minimal
  bool minimal = false;
  bool scrape = false;  // every hit's page fetched and shown
  bool trim = false;
  int max_chars = 0;
};

// One search. A selecting searcher (the automatic chain) reports which
// backend answered, and its earlier failures are printed as warnings
// whether or not the search then succeeded (to warn); any other searcher
// leaves the backend empty.
struct backendAnswer {
  std::vector<search::Hit> results;
  std::string backend;
  Error err;
};
backendAnswer runBackendSearch(const Context& ctx, const search::Searcher& searcher,
                               const std::string& query, int limit,
                               const lib::base::TextSink& warn);

// The single-backend and random layouts without --scrape. backend is the
// plain header's backend line.
Error printResults(std::ostream& out, const searchStyle& style, const std::string& query,
                   const std::string& backend, const std::vector<search::Hit>& results);
// The federated layouts: minimal lines carry the backends column, the plain
// header the members that answered and those that failed.
Error printMultiResults(std::ostream& out, const searchStyle& style, const std::string& query,
                        const std::vector<search::Hit>& results,
                        const std::vector<search::BackendError>& failures,
                        const std::vector<std::string>& members);
void printMultiPlain(std::ostream& out, const std::string& query,
                     const std::vector<search::Hit>& results,
                     const std::vector<search::BackendError>& failures,
                     const std::vector<std::string>& members);
void printRandomPlain(std::ostream& out, const std::string& query, const std::string& backend,
                      const std::vector<search::Hit>& results,
                      const std::vector<search::BackendError>& failures);

// The names of a --multi or --random value: pieces trimmed, empty pieces
// and repeats dropped (first occurrences in order), case kept.
std::vector<std::string> parseMultiNames(std::string_view value);
// Whether the query is a comma-separated list of visible backend IDs
// (a backend list that lost its "=").
bool looksLikeBackendList(std::string_view query);
// The refusal of a request whose --multi or --random is contradictory or
// mistyped (raw: the flag's value as given), with exit code 2; none when
// the selection is sound.
Error selectionError(const research::SearchRequest& req, const std::string& raw,
                     const std::string& query);

}  // namespace quarn::cmd
