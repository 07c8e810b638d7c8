// Code search: the query and result records, the searcher interface, the
// registry of code-search providers and the repository filter.
//
// The registry is fixed before any caller runs and never changes; every
// accessor may be called from any thread. Searchers keep no state between
// calls, so one searcher may serve concurrent searches.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "health/health.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/json/json.h"
#include "settings/config.h"
#include "settings/settings.h"

namespace quarn::code {

using settings::Config;
using settings::Setting;

// One code-search request.
struct Query {
  std::string term;  // the search text; a regular expression when regexp is set
  std::string lang;  // language filter as typed; empty for none
  std::string repo;  // repository reference as typed; empty for all
  int limit = 0;     // the largest number of results wanted
  bool regexp = false;

  // NormalizeRepo of repo.
  Result<std::string> NormalizedRepo() const;
};

// One code hit.
struct Hit {
  std::string repo;
  std::string path;
  int line = 0;  // 0: the service gave none
  std::string snippet;
  std::string language;
  int stars = 0;
  std::string url;
  std::string source;  // "grepapp", "sourcegraph" or "github"

  friend bool operator==(const Hit&, const Hit&) = default;
};

// JSON form: line, language and stars left out when empty.
const lib::json::Record<Hit>& JsonRecord(const Hit*);
// The title a bookmark of the hit carries: "repo path:line", parts left out when empty.
std::string BookmarkTitle(const Hit& r);

class Searcher {
 public:
  virtual ~Searcher() = default;
  // On failure the list is empty, except where a backend documents partial
  // results.
  virtual Result<std::vector<Hit>> Search(const Context& ctx, const Query& q) const = 0;
};
using SearcherPtr = std::shared_ptr<const Searcher>;

using ProbeFunc =
    std::function<health::Verdict(const Context&, const lib::http::ClientPtr&, const Config&)>;

// One registry row, a plain value.
struct Provider {
  std::string id;
  std::string cli_name;  // longer name for the command line's help; may be empty
  bool regexp = false;   // accepts regular-expression queries
  std::string setup;     // the whole error when the row is not usable
  std::string name;
  bool hidden = false;
  std::function<bool(const Config&)> usable;
  std::vector<Setting> settings;
  // Builds the searcher on the streaming client the caller hands in.
  std::function<Result<SearcherPtr>(const Config&, const lib::http::ClientPtr&)> make;
  ProbeFunc probe;
  bool qualifiers = false;     // reads repo:, lang: ... in the query text
  bool partial_index = false;  // indexes only a subset of public repositories

  // make when usable holds; otherwise a plain error whose text is setup.
  Result<SearcherPtr> Build(const Config& c, const lib::http::ClientPtr& client) const;
  // `code_backend` names the row, or one of its settings is Configured.
  bool Required(const Config& c) const;
  // The words of term that look like qualifiers, for a row that does not
  // read them; empty for a row that does.
  std::vector<std::string> LiteralQualifiers(std::string_view term) const;
  // A partial index, a pinned repository and no results.
  bool MayLackRepo(const Query& q, const std::vector<Hit>& results) const;
};

std::vector<Provider> Providers();
const Provider* Lookup(std::string_view id);
// The IDs of the non-hidden rows in order.
std::vector<std::string> AvailableBackends();
// No error for a row's ID; else ErrUnknownBackend as
// "unknown code backend %q (available: <AvailableBackends>)".
Error CheckBackend(std::string_view name);
// AvailableBackends without name.
std::vector<std::string> Alternatives(std::string_view name);
// IDs of the rows that accept regular expressions (hidden ones too).
std::vector<std::string> RegexpBackends();
// IDs of the non-hidden rows that read qualifiers.
std::vector<std::string> QualifierBackends();
// Names (or command-line names, when cliNames is set) joined for prose.
std::string DescriptionNames(bool cliNames);

// Builds the searcher for a backend name; cfg is never changed.
Result<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                  const lib::http::ClientPtr& client);

// "owner/name" from an owner/name pair or a repository address; empty for
// a blank text; ErrInvalidRepo otherwise.
Result<std::string> NormalizeRepo(std::string_view text);

// An error that carries the results gathered before it (a stream that broke
// after some matches). Its text and identity are those of its cause.
class PartialResultsError : public ErrorImpl {
 public:
  PartialResultsError(std::vector<Hit> results, Error cause)
      : results_(std::move(results)), cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<Error> Unwrap() const override { return {cause_}; }
  const std::vector<Hit>& results() const { return results_; }

 private:
  std::vector<Hit> results_;
  Error cause_;
};
// The results an error carries (empty for errors without any).
std::vector<Hit> PartialResults(const Error& err);

extern const Error ErrUnknownBackend;  // "unknown code backend"
extern const Error ErrInvalidRepo;     // "repository must be owner/name"
extern const Error ErrRepoNotFound;    // "repository not found"
extern const Error
    ErrRegexpUnsupported;  // "regular expression search not supported by this backend"

// The host of grepapp's MCP endpoint (also in the row's names).
inline constexpr std::string_view kGrepAppHost = "mcp.grep.app";
// The default `sourcegraph_url`.
inline constexpr std::string_view kDefaultSourcegraphURL = "https://sourcegraph.com";

}  // namespace quarn::code
