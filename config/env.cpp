// Environment overrides (QUARN_ plus the upper-cased key) and the
// environment handed to child processes.
#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/internal.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "settings/core.h"

namespace quarn::config {

namespace base = lib::base;
using settings::CoreValue;
using settings::Setting;

std::string EnvVar(std::string_view key) {
  return "QUARN_" + base::ToUpper(key);
}

std::vector<std::string> splitCommaList(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& piece : base::Split(s, ",")) {
    std::string_view t = base::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

namespace {

envSpec coreSpec(const Setting& row) {
  envSpec s;
  s.key = std::string(row.key);
  s.secret = row.secret;
  s.order = row.env_order;
  if (row.secret) {
    s.prev = [](const Config&) { return std::string(); };
  } else {
    s.prev = [&row](const Config& c) { return coreText(c, row); };
  }
  s.apply = [&row](Config& c, std::string_view v) {
    return StoreCore(row, c, v, ValueSource::kEnvironment);
  };
  return s;
}

envSpec providerSpec(const Setting& setting) {
  envSpec s;
  s.key = setting.key;
  s.secret = setting.secret;
  s.order = setting.env_order;
  if (setting.secret) {
    s.prev = [](const Config&) { return std::string(); };
  } else {
    s.prev = [key = setting.key](const Config& c) { return c.String(key); };
  }
  s.apply = [setting](Config& c, std::string_view v) { return setting.ApplyEnv(c, v); };
  return s;
}

}  // namespace

std::vector<envSpec> coreEnvSpecs() {
  std::vector<envSpec> rows;
  for (const auto& row : settings::CoreSettings()) {
    if (row.env_order != settings::kNoVariable) rows.push_back(coreSpec(row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const envSpec& a, const envSpec& b) { return a.order < b.order; });
  return rows;
}

const std::vector<envSpec>& envSpecs() {
  static const std::vector<envSpec> table = [] {
    std::vector<envSpec> rows = coreEnvSpecs();
    for (const auto& s : ProviderSettings()) {
      if (!s.manual_env) rows.push_back(providerSpec(s));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const envSpec& a, const envSpec& b) { return a.order < b.order; });
    return rows;
  }();
  return table;
}

std::pair<std::vector<Override>, Error> applyEnv(Config& cfg, const base::Environment& env) {
  std::vector<Override> applied;
  std::vector<Error> errs;
  for (const auto& row : envSpecs()) {
    std::string name = EnvVar(row.key);
    auto value = env.Lookup(name);
    if (!value || value->empty()) continue;
    std::string previous = row.prev(cfg);
    if (Error err = row.apply(cfg, *value)) {
      errs.push_back(base::Errorf("%s: %w", name, err));
      continue;
    }
    applied.push_back(Override{row.key, name, std::move(previous)});
  }
  return {std::move(applied), base::Join(std::move(errs))};
}

const std::set<std::string>& secretEnvVars() {
  static const std::set<std::string> table = [] {
    std::set<std::string> names;
    for (const auto& s : ProviderSettings()) {
      if (s.secret) names.insert(EnvVar(s.key));
    }
    for (const auto& row : envSpecs()) {
      if (row.secret) names.insert(EnvVar(row.key));
    }
    return names;
  }();
  return table;
}

std::vector<std::string> ScrubbedEnviron(const base::Environment& env) {
  const std::set<std::string>& secret = secretEnvVars();
  std::vector<std::string> kept;
  for (const auto& entry : env.Entries()) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // The GitHub token lookup reads these beside the table's variable; no
    // child process needs them.
    if (name == "GITHUB_TOKEN" || name == "GH_TOKEN") continue;
    if (secret.find(std::string(name)) == secret.end()) kept.push_back(entry);
  }
  return kept;
}

}  // namespace quarn::config
