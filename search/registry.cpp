// The web-search registry and backend construction by name.

#include <algorithm>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/auto.h"
#include "search/rows.h"
#include "search/search.h"

namespace quarn::search {

using lib::base::Errorf;
using lib::base::NewError;

const lib::json::Record<Result>& JsonRecord(const Result*) {
  namespace json = lib::json;
  static const json::Record<Result> r(
      "search.Result", {
                           json::Field("title", &Result::Title),
                           json::Field("url", &Result::URL),
                           json::Field("fetched_url", &Result::FetchedURL, json::kOmitEmpty),
                           json::Field("description", &Result::Description, json::kOmitEmpty),
                           json::Field("content", &Result::Content, json::kOmitEmpty),
                           json::Field("backends", &Result::Backends, json::kOmitEmpty),
                       });
  return r;
}

const Error ErrUnknownBackend = NewError("unknown search backend");

Setting keyPoolSetting(std::string key, std::string plural, int file, int discovery, int env,
                       int validation) {
  Setting s = configbase::KeyPool(std::move(key), std::move(plural));
  s.FileOrder = file;
  s.DiscoveryOrder = discovery;
  s.EnvOrder = env;
  s.ValidationOrder = validation;
  return s;
}

namespace {

// Filled once, in the fixed order, on first use (a function-local static,
// so no translation unit can see it half-built).
const std::vector<Provider>& registry() {
  static const std::vector<Provider> rows = {
      braveProvider(),     ddgProvider(),      searxngProvider(), exaProvider(),
      firecrawlProvider(), keenableProvider(), tavilyProvider(),  tinyfishProvider(),
      parallelProvider(),  serpbaseProvider(), degoogProvider(),  serplyProvider(),
      youcomProvider(),
  };
  return rows;
}

}  // namespace

bool Provider::Configured(const Config& c) const {
  return std::any_of(Settings.begin(), Settings.end(),
                     [&](const Setting& s) { return s.Configured(c); });
}

bool Provider::InAuto(const Config& c) const {
  if (AutoRank == 0 || Hidden) return false;
  if (!Usable || !Usable(c)) return false;
  if (AutoEligible) return AutoEligible(c);
  return true;
}

bool Provider::Required(const Config& c) const {
  return c.Backend == ID || Configured(c);
}

Expected<SearcherPtr> Provider::Build(const Config& c) const {
  if (Usable && Usable(c) && New) return New(c);
  return Fail(NewError(Setup));
}

std::vector<Provider> Providers() {
  return registry();
}

const Provider* Lookup(std::string_view id) {
  for (const auto& p : registry())
    if (p.ID == id) return &p;
  return nullptr;
}

std::vector<std::string> AvailableBackends() {
  std::vector<std::string> out;
  for (const auto& p : registry())
    if (!p.Hidden) out.push_back(p.ID);
  return out;
}

std::vector<std::string> SelectableBackends() {
  std::vector<std::string> out{"auto"};
  for (auto& id : AvailableBackends()) out.push_back(std::move(id));
  return out;
}

std::vector<std::string> ProviderNames() {
  std::vector<std::string> out;
  for (const auto& p : registry())
    if (!p.Hidden) out.push_back(p.Name);
  return out;
}

std::string DescriptionNames() {
  return configbase::JoinNames(ProviderNames());
}

bool IsBackend(std::string_view name) {
  return name == "auto" || Lookup(name) != nullptr;
}

std::string FormatBackendErrors(const std::vector<BackendError>& errs) {
  std::vector<std::string> parts;
  parts.reserve(errs.size());
  for (const auto& e : errs) parts.push_back(lib::base::Sprintf("%s: %v", e.Backend, e.Err));
  return lib::base::Join(parts, "; ");
}

Expected<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                    const std::string& searxngURL) {
  if (name == "auto") {
    auto a = NewAutoFromConfig(cfg, searxngURL);
    if (!a) return Fail(a.error());
    return SearcherPtr(std::move(*a));
  }
  if (const Provider* p = Lookup(name)) {
    Config copy = cfg;
    if (!searxngURL.empty()) copy.SetProvider("searxng_url", searxngURL);
    return p->Build(copy);
  }
  return Fail(Errorf("%w %q (available: %s)", ErrUnknownBackend, name,
                     lib::base::Join(SelectableBackends(), ", ")));
}

}  // namespace quarn::search
