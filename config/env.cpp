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

// Pieces are trimmed and blank ones dropped, so " a, ,b," gives a and b, and a text of blanks and
// commas gives an empty list.
std::vector<std::string> splitCommaList(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& piece : base::Split(s, ",")) {
    std::string_view t = base::TrimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// The secret test comes first, so a secret's old value never reaches an Override record, which has
// a JSON form.
std::string previousText(const Config& c, const Setting& row) {
  if (row.secret) return std::string();
  if (row.core) return coreText(c, row);
  return c.String(row.key);
}

Error applyVariable(const Setting& row, Config& c, std::string_view value) {
  if (row.core) return StoreCore(row, c, value, ValueSource::kEnvironment);
  return row.ApplyEnv(c, value);
}

// Rows marked manual_env are left out. The sort is stable, so rows of equal env_order keep their
// AllSettings order. The vector is never deleted, which keeps the reference valid even while the
// program exits.
const std::vector<const Setting*>& envSpecs() {
  static const auto* table = [] {
    auto* rows = new std::vector<const Setting*>;
    for (const Setting* row : AllSettings()) {
      if (!row->manual_env) rows->push_back(row);
    }
    std::stable_sort(rows->begin(), rows->end(), [](const Setting* a, const Setting* b) {
      return a->env_order < b->env_order;
    });
    return rows;
  }();
  return *table;
}

std::pair<std::vector<Override>, Error> applyEnv(Config& cfg, const base::Environment& env) {
  std::vector<Override> applied;
  std::vector<Error> errs;
  for (const Setting* row : envSpecs()) {
    std::string name = EnvVar(row->key);
    auto value = env.Lookup(name);
    // An empty variable counts as unset, so a variable cannot blank out a value from the file.
    if (!value || value->empty()) continue;
    // This must be read before the variable is applied, which overwrites it.
    std::string previous = previousText(cfg, *row);
    if (Error err = applyVariable(*row, cfg, *value)) {
      // One bad variable does not stop the loop: the rest still apply and all errors are joined in
      // table order.
      errs.push_back(base::Errorf("%s: %w", name, err));
      continue;
    }
    applied.push_back(Override{row->key, name, std::move(previous)});
  }
  return {std::move(applied), base::Join(std::move(errs))};
}

const std::set<std::string>& secretEnvVars() {
  static const std::set<std::string> table = [] {
    std::set<std::string> names;
    // This walks AllSettings and not envSpecs, so a secret row marked manual_env is still withheld
    // from child processes.
    for (const Setting* row : AllSettings()) {
      if (row->secret) names.insert(EnvVar(row->key));
    }
    return names;
  }();
  return table;
}

std::vector<std::string> ScrubbedEnviron(const base::Environment& env) {
  const std::set<std::string>& secret = secretEnvVars();
  std::vector<std::string> kept;
  for (const auto& entry : env.Entries()) {
    // The name ends at the first equals sign, so A=b=c is A; an entry without one is taken whole.
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // The GitHub token lookup reads these beside the table's variable; no
    // child process needs them.
    if (name == "GITHUB_TOKEN" || name == "GH_TOKEN") continue;
    if (secret.find(std::string(name)) == secret.end()) kept.push_back(entry);
  }
  return kept;
}

}  // namespace quarn::config
