// The documentation registry and backend construction by name.

#include "settings/registry.h"

#include "docs/context7.h"
#include "docs/docs.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::docs {

using lib::base::NewError;

// Callers match these two with lib::base::Is rather than by text, so code that adds detail has to
// wrap them, as GetDocs does with %w.
const Error ErrUnknownBackend = NewError("unknown docs backend");
const Error ErrNotFound = NewError("not found");

const lib::json::Record<Hit>& JsonRecord(const Hit*) {
  namespace json = lib::json;
  // The record is named "docs.Result" although the struct is Hit. Version and breadcrumb are left
  // out of the JSON when empty; the other fields are written even then.
  static const json::Record<Hit> r(
      "docs.Result", {
                         json::Field("library", &Hit::library),
                         json::Field("version", &Hit::version, json::kOmitEmpty),
                         json::Field("title", &Hit::title),
                         json::Field("breadcrumb", &Hit::breadcrumb, json::kOmitEmpty),
                         json::Field("snippet", &Hit::snippet),
                         json::Field("url", &Hit::url),
                         json::Field("source", &Hit::source),
                     });
  return r;
}

std::string BookmarkTitle(const Hit& r) {
  return r.library.empty() ? r.title : r.library + " " + r.title;
}

const lib::json::Record<LibraryMatch>& JsonRecord(const LibraryMatch*) {
  namespace json = lib::json;
  static const json::Record<LibraryMatch> r(
      "docs.LibraryMatch", {
                               json::Field("id", &LibraryMatch::id),
                               json::Field("title", &LibraryMatch::title),
                               json::Field("description", &LibraryMatch::description),
                               json::Field("totalSnippets", &LibraryMatch::total_snippets),
                               json::Field("trustScore", &LibraryMatch::trust_score),
                               json::Field("versions", &LibraryMatch::versions),
                           });
  return r;
}

namespace {

// The functions capture nothing and read the key from the configuration they are given, so one
// constant row serves every configuration.
Provider context7Provider() {
  Provider p;
  p.id = "context7";
  p.setup = "context7: API key not set (get one then: quarn config set context7_api_key <key>)";
  p.library_setup = "context7: API key not set (set with: quarn config set context7_api_key <key>)";
  p.name = "Context7";
  p.usable = [](const Config& c) { return !c.String("context7_api_key").empty(); };
  p.settings = {settings::KeyPool("context7_api_key", "")};
  p.make = [](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return NewContext7(c.String("context7_api_key"), client);
  };
  // Probes the same address that NewContext7 uses by default, so the verdict is about the service
  // a search would reach.
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return ProbeContext7(ctx, client, kContext7Base, c.String("context7_api_key"));
  };
  return p;
}

// Leaves probe and library_setup unset. The row stays out of the lists but can be looked up, so
// that naming it gives its own setup message instead of an unknown-backend error.
Provider localProvider() {
  Provider p;
  p.id = "local";
  p.setup = "docs backend \"local\" not yet implemented (use context7)";
  p.name = "Local";
  p.hidden = true;
  p.usable = [](const Config&) { return false; };
  p.make = [](const Config&, const lib::http::ClientPtr&) -> Result<SearcherPtr> {
    return NewFTS5Local();
  };
  return p;
}

const settings::Registry<Provider>& registry() {
  // Built on first use, so it does not depend on the initialization order of other files. The row
  // order also sets the order of LibraryBackends and with it the fallback of ResolveBackend.
  static const settings::Registry<Provider> rows({context7Provider(), localProvider()});
  return rows;
}

}  // namespace

Result<SearcherPtr> Provider::Build(const Config& c, const lib::http::ClientPtr& client) const {
  return settings::BuildRow(*this, c, client);
}

// The row counts as required when docs_backend names it, even if no key is set.
bool Provider::Required(const Config& c) const {
  return settings::RowRequired(*this, c, c.docs_backend);
}

std::vector<Provider> Providers() {
  return registry().Rows();
}

const Provider* Lookup(std::string_view id) {
  return registry().Lookup(id);
}

std::vector<std::string> AvailableBackends() {
  return registry().IDs();
}

std::vector<std::string> ProviderNames() {
  return registry().Names();
}

// Finds out what a backend can do by building its searcher and testing the type. It calls make
// directly, past the usable check, so a missing key does not hide a backend. A row's make must
// therefore cope with an empty configuration and a null client.
std::vector<std::string> LibraryBackends() {
  std::vector<std::string> out;
  const Config empty;
  for (const auto& p : registry().Rows()) {
    if (p.hidden || !p.make) continue;
    auto s = p.make(empty, nullptr);  // only asked what it is, never searched
    // The result and the pointer in it are both tested before the cast, so a row whose make fails
    // is just left out.
    if (s && *s && dynamic_cast<const LibraryResolver*>(s->get())) out.push_back(p.id);
  }
  return out;
}

bool SupportsLibraries(std::string_view id) {
  for (const auto& b : LibraryBackends())
    if (b == id) return true;
  return false;
}

// An unsupported name is replaced silently: "local" and "" both give "context7". The name comes
// back unchanged only if it is supported or no library backend exists.
std::string ResolveBackend(const std::string& id) {
  auto libs = LibraryBackends();
  for (const auto& b : libs)
    if (b == id) return id;
  if (!libs.empty()) return libs.front();
  return id;
}

std::vector<std::string> LibraryProviderNames() {
  std::vector<std::string> out;
  for (const auto& id : LibraryBackends())
    if (const Provider* p = Lookup(id)) out.push_back(p->name);
  return out;
}

std::vector<Hit> Truncate(std::vector<Hit> results, int n) {
  // The n > 0 test keeps 0 from emptying the list. Five results with n = 2 become two, and with n
  // = 9 stay five.
  if (n > 0 && static_cast<size_t>(n) < results.size()) results.resize(n);
  return results;
}

Result<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                  const lib::http::ClientPtr& client) {
  // Passing this package's own error lets callers tell an unknown docs backend from an unknown
  // name in another registry.
  return registry().Build(cfg, name, ErrUnknownBackend, client);
}

Error CheckBackend(std::string_view name) {
  return registry().Check(name, ErrUnknownBackend);
}

}  // namespace quarn::docs
