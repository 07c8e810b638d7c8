// Web search: the hit record, the searcher interfaces and the registry of
// web-search providers.
//
// Every web-search service is one Provider row of a single ordered registry
// that is filled once, before any caller runs, and never changes afterwards.
// Everything outside this package works through the registry: NewFromConfig
// builds a searcher by name ("auto" or a provider ID) on the HTTP client the
// caller hands in, the list accessors describe the providers, and the
// configuration layer gathers the providers' Setting rows through Providers.
//
// Thread safety: the registry is read-only, so every accessor may be called
// from any thread. Searchers keep no mutable state between calls; one
// searcher may serve concurrent searches.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "health/health.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/http/http.h"
#include "lib/json/json.h"
#include "settings/config.h"
#include "settings/settings.h"

namespace quarn::search {

using lib::base::Duration;
using lib::base::Result;
using settings::Config;
using settings::Setting;

// One web-search hit.
struct Hit {
  std::string title;
  std::string url;
  std::string fetched_url;            // filled by callers that fetch the page
  std::string description;            // the service's snippet
  std::string content;                // longer text, or the fetched page's Markdown
  std::vector<std::string> backends;  // federated search only: the IDs that returned it, sorted

  friend bool operator==(const Hit&, const Hit&) = default;
};

// JSON form: title and url always written, the rest left out when empty.
const lib::json::Record<Hit>& JsonRecord(const Hit*);

// A web-search backend. The query is the user's text, unchanged; the limit
// is the number of results wanted (each backend decides what to do with 0 or
// less and where to cap it).
class Searcher {
 public:
  virtual ~Searcher() = default;
  virtual Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                          int limit) const = 0;
};
using SearcherPtr = std::shared_ptr<const Searcher>;

// One backend's failure inside a selector.
struct BackendError {
  std::string backend;  // provider ID
  Error err;
};

// "%s: %v" per failure, joined by "; "; empty for none.
std::string FormatBackendErrors(const std::vector<BackendError>& errs);

// What a selecting search gives: the results, the ID of the backend that
// answered (empty when none did), the failures of the backends tried before
// it and, when no backend answered, the error.
struct Selection {
  std::vector<Hit> results;
  std::string backend;
  std::vector<BackendError> failures;
  Error err;
};

// A Searcher that chooses among several backends and reports which one
// answered and which failed before it. Callers test a Searcher for it with
// dynamic_cast to show the earlier failures as warnings.
class SelectingSearcher : public Searcher {
 public:
  virtual Selection SearchSelect(const Context& ctx, const std::string& query, int limit) const = 0;
};

// Health probe of a row: the doctor passes its context (with its deadline)
// and its HTTP client.
using ProbeFunc =
    std::function<health::Verdict(const Context&, const lib::http::ClientPtr&, const Config&)>;
using ConfigPredicate = std::function<bool(const Config&)>;
// Builds a row's searcher on the client the caller hands in.
using SearcherFactory =
    std::function<Result<SearcherPtr>(const Config&, const lib::http::ClientPtr&)>;

// One registry row, a plain value.
struct Provider {
  Duration min_probe_timeout{0};  // the least time the doctor allows Probe (0: none)
  std::string id;                 // name in configuration values, flags and messages
  std::string setup;              // the whole error when the row is not usable
  std::string name;               // display name
  bool hidden = false;            // left out of every list shown to users and of "all"
  int auto_rank = 0;              // place in the automatic chain, smaller first; 0: never
  ConfigPredicate auto_eligible;  // optional: joins the chain only while it holds
  ConfigPredicate usable;         // whether the row can be built now
  std::vector<Setting> settings;
  SearcherFactory make;  // called only when usable holds
  ProbeFunc probe;

  // Whether one of the row's settings counts as configured.
  bool Configured(const Config& c) const;
  // Whether the derived automatic chain takes the row.
  bool InAuto(const Config& c) const;
  // Whether the doctor must check the row: `backend` names it, or Configured.
  bool Required(const Config& c) const;
  // make when usable holds; otherwise a plain error whose text is setup.
  Result<SearcherPtr> Build(const Config& c, const lib::http::ClientPtr& client) const;
};

// A copy of the registry in order (each row's Settings copied too).
std::vector<Provider> Providers();
// The row whose ID equals id exactly (hidden rows too); null when none.
const Provider* Lookup(std::string_view id);
// The IDs of the non-hidden rows in registry order.
std::vector<std::string> AvailableBackends();
// "auto" followed by AvailableBackends.
std::vector<std::string> SelectableBackends();
// The display names of the non-hidden rows in registry order.
std::vector<std::string> ProviderNames();
// ProviderNames joined for prose: "A, B, or C".
std::string DescriptionNames();
// True for "auto" and for any registered ID (exact match).
bool IsBackend(std::string_view name);
// No error when IsBackend holds; else ErrUnknownBackend as
// "unknown search backend %q (available: <SelectableBackends>)".
Error CheckBackend(std::string_view name);

// "unknown search backend".
extern const Error ErrUnknownBackend;

// Builds the searcher for a backend name: "auto" gives the automatic
// selector; a provider ID gives that row's Build on a copy of cfg in which a
// non-empty searxngURL replaces `searxng_url`; any other name fails with
// ErrUnknownBackend wrapped as `unknown search backend "x" (available: ...)`.
// cfg is never changed. Every backend sends its requests through client.
Result<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                  const std::string& searxngURL,
                                  const lib::http::ClientPtr& client);

// The default text of `searxng_url`; auto_eligible of SearXNG compares
// against it exactly.
inline constexpr std::string_view kDefaultSearxngURL = "http://localhost:8081";

}  // namespace quarn::search
