// The documentation registry and backend construction by name.

#include "config/model/registry.h"

#include "docs/context7.h"
#include "docs/docs.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::docs {

using lib::base::NewError;

const Error ErrUnknownBackend = NewError("unknown docs backend");
const Error ErrNotFound = NewError("not found");

const lib::json::Record<Result>& JsonRecord(const Result*) {
  namespace json = lib::json;
  static const json::Record<Result> r(
      "docs.Result", {
                         json::Field("library", &Result::Library),
                         json::Field("version", &Result::Version, json::kOmitEmpty),
                         json::Field("title", &Result::Title),
                         json::Field("breadcrumb", &Result::Breadcrumb, json::kOmitEmpty),
                         json::Field("snippet", &Result::Snippet),
                         json::Field("url", &Result::URL),
                         json::Field("source", &Result::Source),
                     });
  return r;
}

std::string BookmarkTitle(const Result& r) {
  return r.Library.empty() ? r.Title : r.Library + " " + r.Title;
}

const lib::json::Record<LibraryMatch>& JsonRecord(const LibraryMatch*) {
  namespace json = lib::json;
  static const json::Record<LibraryMatch> r(
      "docs.LibraryMatch", {
                               json::Field("id", &LibraryMatch::ID),
                               json::Field("title", &LibraryMatch::Title),
                               json::Field("description", &LibraryMatch::Description),
                               json::Field("totalSnippets", &LibraryMatch::TotalSnippets),
                               json::Field("trustScore", &LibraryMatch::TrustScore),
                               json::Field("versions", &LibraryMatch::Versions),
                           });
  return r;
}

namespace {

Provider context7Provider() {
  Provider p;
  p.ID = "context7";
  p.Setup = "context7: API key not set (get one then: quarn config set context7_api_key <key>)";
  p.LibrarySetup = "context7: API key not set (set with: quarn config set context7_api_key <key>)";
  p.Name = "Context7";
  p.Usable = [](const Config& c) { return !c.String("context7_api_key").empty(); };
  p.Settings = {
      config::model::Placed(config::model::KeyPool("context7_api_key", ""), {20, 23, 14, 20})};
  p.New = [](const Config& c, const lib::http::ClientPtr& client) -> Expected<SearcherPtr> {
    return NewContext7(c.String("context7_api_key"), client);
  };
  p.Probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return ProbeContext7(ctx, client, kContext7Base, c.String("context7_api_key"));
  };
  return p;
}

Provider localProvider() {
  Provider p;
  p.ID = "local";
  p.Setup = "docs backend \"local\" not yet implemented (use context7)";
  p.Name = "Local";
  p.Hidden = true;
  p.Usable = [](const Config&) { return false; };
  p.New = [](const Config&, const lib::http::ClientPtr&) -> Expected<SearcherPtr> {
    return NewFTS5Local();
  };
  return p;
}

const config::model::Registry<Provider>& registry() {
  static const config::model::Registry<Provider> rows({context7Provider(), localProvider()});
  return rows;
}

}  // namespace

Expected<SearcherPtr> Provider::Build(const Config& c, const lib::http::ClientPtr& client) const {
  return config::model::BuildRow(*this, c, client);
}

bool Provider::Required(const Config& c) const {
  return config::model::RowRequired(*this, c, c.DocsBackend);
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

std::vector<std::string> LibraryBackends() {
  std::vector<std::string> out;
  const Config empty;
  for (const auto& p : registry().Rows()) {
    if (p.Hidden || !p.New) continue;
    auto s = p.New(empty, nullptr);  // only asked what it is, never searched
    if (s && *s && dynamic_cast<const LibraryResolver*>(s->get())) out.push_back(p.ID);
  }
  return out;
}

bool SupportsLibraries(std::string_view id) {
  for (const auto& b : LibraryBackends())
    if (b == id) return true;
  return false;
}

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
    if (const Provider* p = Lookup(id)) out.push_back(p->Name);
  return out;
}

std::vector<Result> Truncate(std::vector<Result> results, int n) {
  if (n > 0 && static_cast<size_t>(n) < results.size()) results.resize(n);
  return results;
}

Expected<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                    const lib::http::ClientPtr& client) {
  if (const Provider* p = Lookup(name)) return p->Build(cfg, client);
  return Fail(lib::base::Errorf("%w %q (available: %s)", ErrUnknownBackend, name,
                                lib::base::Join(AvailableBackends(), ", ")));
}

}  // namespace quarn::docs
