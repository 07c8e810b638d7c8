// The provider-settings schema gathered from the three backend registries,
// and the registry lists the command line shows.
#include <string>
#include <vector>

#include "code/code.h"
#include "config/config.h"
#include "docs/docs.h"
#include "search/auto.h"
#include "search/search.h"
#include "settings/core.h"

namespace quarn::config {

namespace {

// Copies the rows registry by registry: search, then code, then docs, each in its own order.
std::vector<Setting> gatherProviderSettings() {
  std::vector<Setting> out;
  for (const auto& row : search::Providers()) {
    out.insert(out.end(), row.settings.begin(), row.settings.end());
  }
  for (const auto& row : code::Providers()) {
    out.insert(out.end(), row.settings.begin(), row.settings.end());
  }
  for (const auto& row : docs::Providers()) {
    // A hidden docs provider adds no settings, so its keys are absent from every list built on
    // this one.
    if (row.hidden) continue;
    out.insert(out.end(), row.settings.begin(), row.settings.end());
  }
  return out;
}

}  // namespace

// The configuration load alone asks for the list several times.
const std::vector<Setting>& ProviderSettings() {
  // Built once and never changed afterwards; AllSettings() keeps pointers to these elements and
  // relies on that.
  static const std::vector<Setting> settings = gatherProviderSettings();
  return settings;
}

// Core rows come first, then the providers'. The entries point into the two underlying lists, so a
// row's address identifies it.
const std::vector<const Setting*>& AllSettings() {
  static const auto* rows = [] {
    // Allocated once and never freed, so the list stays valid even while other static objects are
    // destroyed at exit.
    auto* out = new std::vector<const Setting*>;
    for (const auto& row : settings::CoreSettings()) out->push_back(&row);
    for (const auto& row : ProviderSettings()) out->push_back(&row);
    return out;
  }();
  return *rows;
}

// Joins the fields of each provider setting in registry order; a setting may add several or none.
std::vector<Field> ProviderDiscovery(const Config& cfg) {
  std::vector<Field> out;
  for (const auto& s : ProviderSettings()) {
    auto fields = s.Discovery(cfg);
    for (auto& f : fields) out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> AvailableBackends() {
  return search::AvailableBackends();
}

std::vector<std::string> SelectableBackends() {
  return search::SelectableBackends();
}

std::vector<std::string> AvailableCodeBackends() {
  return code::AvailableBackends();
}

std::vector<std::string> AvailableDocBackends() {
  return docs::AvailableBackends();
}

Result<std::vector<std::string>> NormalizeSearchOrder(const std::vector<std::string>& names) {
  return search::NormalizeSearchOrder(names);
}

}  // namespace quarn::config
