// Documentation search: the result records, the searcher interfaces and the
// registry of documentation providers.
//
// The registry holds Context7 and a hidden placeholder row ("local") that is
// never usable. A backend may also support library operations
// (LibraryResolver): resolving a library name to candidate identifiers and
// fetching one library's documentation within a token budget.
//
// The registry is a constant table; every accessor may be called from any
// thread. Searchers keep no state between calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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

namespace quarn::docs {

using settings::Config;
using settings::Setting;

// One documentation hit.
struct Hit {
  std::string library;
  std::string version;  // no backend fills it
  std::string title;
  std::string breadcrumb;
  std::string snippet;
  std::string url;
  std::string source;  // "context7"

  friend bool operator==(const Hit&, const Hit&) = default;
};
const lib::json::Record<Hit>& JsonRecord(const Hit*);
// The title a bookmark of the hit carries: the library, a space and the title; the title alone
// without a library.
std::string BookmarkTitle(const Hit& r);

// One candidate library of a library lookup. Versions is absent (written as
// null) when the service gave none.
struct LibraryMatch {
  std::string id;
  std::string title;
  std::string description;
  int64_t total_snippets = 0;
  double trust_score = 0;
  std::optional<std::vector<std::string>> versions;

  friend bool operator==(const LibraryMatch&, const LibraryMatch&) = default;
};
const lib::json::Record<LibraryMatch>& JsonRecord(const LibraryMatch*);

class Searcher {
 public:
  virtual ~Searcher() = default;
  virtual Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                          int limit) const = 0;
};
using SearcherPtr = std::shared_ptr<const Searcher>;

// The library operations; callers test a Searcher for it with dynamic_cast.
class LibraryResolver {
 public:
  virtual ~LibraryResolver() = default;
  virtual Result<std::vector<Hit>> GetDocs(const Context& ctx, const std::string& libraryID,
                                           const std::string& query, int tokens) const = 0;
  virtual Result<std::vector<LibraryMatch>> ResolveLibrary(const Context& ctx,
                                                           const std::string& query,
                                                           int limit) const = 0;
};

using ProbeFunc =
    std::function<health::Verdict(const Context&, const lib::http::ClientPtr&, const Config&)>;

// One registry row, a plain value.
struct Provider {
  std::string id;
  std::string setup;          // the whole error when the row is not usable
  std::string library_setup;  // the same for library operations; may be empty
  std::string name;
  bool hidden = false;  // out of every list, the doctor and the schema
  std::function<bool(const Config&)> usable;
  std::vector<Setting> settings;
  // Builds the searcher on the client the caller hands in.
  std::function<Result<SearcherPtr>(const Config&, const lib::http::ClientPtr&)> make;
  ProbeFunc probe;  // absent for the hidden row

  Result<SearcherPtr> Build(const Config& c, const lib::http::ClientPtr& client) const;
  // `docs_backend` names the row, or one of its settings is Configured.
  bool Required(const Config& c) const;
};

std::vector<Provider> Providers();
const Provider* Lookup(std::string_view id);
std::vector<std::string> AvailableBackends();
// No error for a row's ID; else ErrUnknownBackend as
// "unknown docs backend %q (available: <AvailableBackends>)".
Error CheckBackend(std::string_view name);
std::vector<std::string> ProviderNames();
// The visible rows whose backend supports library operations.
std::vector<std::string> LibraryBackends();
bool SupportsLibraries(std::string_view id);
// id when it supports libraries, else the first library backend, else id.
std::string ResolveBackend(const std::string& id);
std::vector<std::string> LibraryProviderNames();
// The first n results when 0 < n < size; otherwise all.
std::vector<Hit> Truncate(std::vector<Hit> results, int n);

// Builds the searcher for a backend name (hidden rows too); cfg is never
// changed.
Result<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                  const lib::http::ClientPtr& client);

extern const Error ErrUnknownBackend;  // "unknown docs backend"
extern const Error ErrNotFound;        // "not found"

// The placeholder of a planned local full-text backend.
class FTS5Local : public Searcher {
 public:
  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;
};
SearcherPtr NewFTS5Local();

}  // namespace quarn::docs
