// Environment overrides (QUARN_ plus the upper-cased key) and the
// environment handed to child processes.
#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/internal.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"

namespace quarn::config {

namespace base = lib::base;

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

std::string JoinComma(const std::vector<std::string>& items) {
  return base::Join(std::span<const std::string>(items), ",");
}

envSpec limitSpec(int order) {
  envSpec s;
  s.key = "limit";
  s.order = order;
  s.prev = [](const Config& c) { return base::Itoa(c.limit); };
  s.apply = [](Config& c, std::string_view v) -> Error {
    auto n = ParseLimit(v);
    if (!n) return n.error();
    c.limit = *n;
    return Error();
  };
  return s;
}

envSpec backendSpec(std::string key, int order, std::string Config::*field) {
  envSpec s = stringSpec(key, order, field);
  s.apply = [key, field](Config& c, std::string_view v) -> Error {
    auto name = CheckBackend(key, v);
    if (!name) return name.error();
    c.*field = std::move(*name);
    return Error();
  };
  return s;
}

envSpec positiveIntSpec(std::string key, int order, int64_t Config::*field) {
  envSpec s;
  s.key = std::move(key);
  s.order = order;
  s.prev = [field](const Config& c) { return base::Itoa(c.*field); };
  s.apply = [field](Config& c, std::string_view v) -> Error {
    auto n = base::ParseInt(v, 10, 64);
    if (!n || *n <= 0) return base::Errorf("must be a positive integer, got %q", v);
    c.*field = *n;
    return Error();
  };
  return s;
}

envSpec durationSpec(std::string key, int order, std::string Config::*field) {
  envSpec s;
  s.key = std::move(key);
  s.order = order;
  s.prev = [field](const Config& c) { return c.*field; };
  s.apply = [field](Config& c, std::string_view v) -> Error {
    if (Error err = CheckCacheTTL(v)) return err;
    c.*field = std::string(v);
    return Error();
  };
  return s;
}

envSpec toolListSpec(int order) {
  envSpec s;
  s.key = "mcp_tools";
  s.order = order;
  s.prev = [](const Config& c) { return JoinComma(c.mcp_tools); };
  s.apply = [](Config& c, std::string_view v) -> Error {
    auto tools = NormalizeMCPTools(splitCommaList(v));
    if (!tools) return tools.error();
    c.mcp_tools = std::move(*tools);
    return Error();
  };
  return s;
}

envSpec extractModeSpec(int order) {
  envSpec s;
  s.key = "extract_mode";
  s.order = order;
  s.prev = [](const Config& c) { return c.extract_mode; };
  s.apply = [](Config& c, std::string_view v) -> Error {
    auto mode = NormalizeExtractMode(v);
    if (!mode) return mode.error();
    c.extract_mode = std::move(*mode);
    return Error();
  };
  return s;
}

envSpec originHeadersSpec(int order) {
  envSpec s;
  s.key = "http_headers";
  s.secret = true;
  s.order = order;
  s.prev = [](const Config&) { return std::string(); };
  s.apply = [](Config& c, std::string_view v) -> Error {
    auto headers = ParseHTTPHeaders(v);
    if (!headers) return headers.error();
    c.http_headers = std::move(*headers);
    return Error();
  };
  return s;
}

envSpec searchOrderSpec(int order) {
  envSpec s;
  s.key = "search_order";
  s.order = order;
  s.prev = [](const Config& c) { return JoinComma(c.search_order); };
  s.apply = [](Config& c, std::string_view v) -> Error {
    // Pieces stay as written so that an empty one is reported, not skipped.
    auto names = NormalizeSearchOrder(base::Split(v, ","));
    if (!names) return names.error();
    c.search_order = std::move(*names);
    return Error();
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

envSpec stringSpec(std::string key, int order, std::string Config::*field) {
  envSpec s;
  s.key = std::move(key);
  s.order = order;
  s.prev = [field](const Config& c) { return c.*field; };
  s.apply = [field](Config& c, std::string_view v) -> Error {
    c.*field = std::string(v);
    return Error();
  };
  return s;
}

std::vector<envSpec> coreEnvSpecs() {
  std::vector<envSpec> rows;
  rows.push_back(backendSpec("backend", 0, &Config::backend));
  rows.push_back(limitSpec(9));
  rows.push_back(durationSpec("cache_ttl", 10, &Config::cache_ttl));
  rows.push_back(stringSpec("browser", 11, &Config::browser));
  rows.push_back(backendSpec("code_backend", 12, &Config::code_backend));
  rows.push_back(backendSpec("docs_backend", 13, &Config::docs_backend));
  rows.push_back(stringSpec("cookie_file", 16, &Config::cookie_file));
  rows.push_back(stringSpec("user_agent", 17, &Config::user_agent));
  rows.push_back(toolListSpec(18));
  rows.push_back(stringSpec("external_pdf_to_md_converter_command", 19,
                            &Config::external_pdf_to_md_converter_command));
  rows.push_back(positiveIntSpec("external_pdf_to_md_converter_timeout_sec", 20,
                                 &Config::external_pdf_to_md_converter_timeout_sec));
  rows.push_back(extractModeSpec(21));
  rows.push_back(originHeadersSpec(22));
  rows.push_back(searchOrderSpec(23));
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

std::pair<std::vector<Override>, Error> applyEnv(Config& cfg) {
  std::vector<Override> applied;
  std::vector<Error> errs;
  for (const auto& row : envSpecs()) {
    std::string name = EnvVar(row.key);
    auto value = base::LookupEnv(name);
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

std::vector<std::string> ScrubbedEnviron() {
  const std::set<std::string>& secret = secretEnvVars();
  std::vector<std::string> kept;
  for (auto& entry : base::Environ()) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // The GitHub token lookup reads these beside the table's variable; no
    // child process needs them.
    if (name == "GITHUB_TOKEN" || name == "GH_TOKEN") continue;
    if (secret.find(std::string(name)) == secret.end()) kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace quarn::config
