// The web-search registry and backend construction by name.

#include "settings/registry.h"

#include <algorithm>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/auto.h"
#include "search/rows.h"
#include "search/search.h"

namespace quarn::search {

using lib::base::Errorf;
using lib::base::NewError;

// Title and URL are always written and the other fields only when set, so a hit with just those
// two gives {"title":"T","url":"u"}. The fields are written in the order listed.
const lib::json::Record<Hit>& JsonRecord(const Hit*) {
  namespace json = lib::json;
  static const json::Record<Hit> r(
      "search.Result", {
                           json::Field("title", &Hit::title),
                           json::Field("url", &Hit::url),
                           json::Field("fetched_url", &Hit::fetched_url, json::kOmitEmpty),
                           json::Field("description", &Hit::description, json::kOmitEmpty),
                           json::Field("content", &Hit::content, json::kOmitEmpty),
                           json::Field("backends", &Hit::backends, json::kOmitEmpty),
                       });
  return r;
}

const Error ErrUnknownBackend = NewError("unknown search backend");

namespace {

// Filled once, in the fixed order, on first use (a function-local static,
// so no translation unit can see it half-built).
const settings::Registry<Provider>& registry() {
  // This order shows in the lists of backends and names and in the unknown-backend message, so
  // moving a row changes what users see.
  static const settings::Registry<Provider> rows({
      braveProvider(),
      ddgProvider(),
      searxngProvider(),
      exaProvider(),
      firecrawlProvider(),
      keenableProvider(),
      tavilyProvider(),
      tinyfishProvider(),
      parallelProvider(),
      serpbaseProvider(),
      degoogProvider(),
      serplyProvider(),
      youcomProvider(),
  });
  return rows;
}

}  // namespace

// One configured setting is enough; a row without settings is never configured.
bool Provider::Configured(const Config& c) const {
  return std::any_of(settings.begin(), settings.end(),
                     [&](const Setting& s) { return s.Configured(c); });
}

// The tests run from the row's fixed exclusions to its optional veto. A row without a usable
// predicate stays out, whereas one without auto_eligible gets in once it is usable; auto_eligible
// can only narrow the choice.
bool Provider::InAuto(const Config& c) const {
  if (auto_rank == 0 || hidden) return false;
  if (!usable || !usable(c)) return false;
  if (auto_eligible) return auto_eligible(c);
  return true;
}

bool Provider::Required(const Config& c) const {
  return settings::RowRequired(*this, c, c.backend);
}

Result<SearcherPtr> Provider::Build(const Config& c, const lib::http::ClientPtr& client) const {
  return settings::BuildRow(*this, c, client);
}

// Returns the rows by value, so callers may change them without touching the registry.
std::vector<Provider> Providers() {
  return registry().Rows();
}

// Yields null for an id that has no row; IsBackend and NewFromConfig rely on this.
const Provider* Lookup(std::string_view id) {
  return registry().Lookup(id);
}

std::vector<std::string> AvailableBackends() {
  return registry().IDs();
}

// "auto" has no row of its own, so it is put in front here and handled separately in IsBackend and
// NewFromConfig.
std::vector<std::string> SelectableBackends() {
  std::vector<std::string> out{"auto"};
  for (auto& id : AvailableBackends()) out.push_back(std::move(id));
  return out;
}

std::vector<std::string> ProviderNames() {
  return registry().Names();
}

std::string DescriptionNames() {
  return settings::JoinNames(ProviderNames());
}

bool IsBackend(std::string_view name) {
  return name == "auto" || Lookup(name) != nullptr;
}

// Joins the failures in the order given, as in "exa: timeout; brave: refused". An empty list gives
// an empty string.
std::string FormatBackendErrors(const std::vector<BackendError>& errs) {
  std::vector<std::string> parts;
  parts.reserve(errs.size());
  for (const auto& e : errs) parts.push_back(lib::base::Sprintf("%s: %v", e.backend, e.err));
  return lib::base::Join(parts, "; ");
}

// Builds the automatic searcher for "auto" and otherwise the single named row, which may fail if
// it is not set up.
Result<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                  const std::string& searxngURL,
                                  const lib::http::ClientPtr& client) {
  if (name == "auto") {
    auto a = NewAutoFromConfig(cfg, searxngURL, client);
    if (!a) return Fail(a.error());
    return SearcherPtr(std::move(*a));
  }
  if (const Provider* p = Lookup(name)) {
    // The URL override goes into a copy, so the caller's configuration stays as it was. An empty
    // override keeps the configured value.
    Config copy = cfg;
    if (!searxngURL.empty()) copy.SetProvider("searxng_url", searxngURL);
    return p->Build(copy, client);
  }
  // Reached only when the name is neither "auto" nor a row, so CheckBackend is certain to return
  // an error here.
  return Fail(CheckBackend(name));
}

// The empty error means the name is valid. Names must match exactly: "Brave" is refused although
// "brave" exists.
Error CheckBackend(std::string_view name) {
  if (IsBackend(name)) return {};
  return settings::UnknownBackend(ErrUnknownBackend, name, SelectableBackends());
}

}  // namespace quarn::search
