// quarn config, config init, config set and config path: the effective
// configuration as a discovery document, and changes to the file one key at
// a time.
#include "cmd/config.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "code/code.h"
#include "config/config.h"
#include "cookies/cookies.h"
#include "docs/docs.h"
#include "extract/pdf_external.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "research/kind.h"
#include "scrape/scrape.h"
#include "search/search.h"
#include "urlrewrite/urlrewrite.h"

namespace quarn::cmd {

namespace {

namespace base = lib::base;
namespace json = lib::json;
using config::model::Config;
using config::model::Field;
using research::Kind;

// A value as its JSON tree (the ordered writer takes trees).
template <class T>
json::Value ToValue(const T& v) {
  auto text = json::Marshal(v);
  if (!text) return json::Value();
  auto tree = json::Parse(*text);
  return tree ? std::move(*tree) : json::Value();
}

template <class T>
Field ValueField(std::string name, const T& v, int order) {
  return Field{std::move(name), ToValue(v), order};
}

std::string JoinComma(const std::vector<std::string>& names) {
  return base::Join(std::span<const std::string>(names), ", ");
}

// ---- the sixteen core keys of `config set` ----

Error stored() {
  return Error();
}

// The backend setters: the trimmed value when the surface has the backend;
// the message is the one flags and the environment give.
Error setBackend(std::string& field, std::string_view key, std::string_view value) {
  auto name = config::CheckBackend(key, value);
  if (!name) return research::WithKind(Kind::kInvalid, name.error());
  field = std::move(*name);
  return stored();
}

Error setLimit(Config& c, std::string_view value) {
  auto n = config::ParseLimit(value);
  if (!n) return research::Errorf(Kind::kInvalid, "limit: %w", n.error());
  c.limit = *n;
  return stored();
}

Error setCacheTTL(Config& c, std::string_view value) {
  if (Error err = config::CheckCacheTTL(value))
    return research::Errorf(Kind::kInvalid, "cache_ttl: %w", err);
  c.cache_ttl = std::string(value);
  return stored();
}

Error setURLRewrites(Config& c, std::string_view value) {
  std::vector<urlrewrite::Rule> rules;
  if (Error err = json::Unmarshal(value, rules)) {
    return research::Errorf(Kind::kInvalid,
                            "url_rewrites must be a JSON array of {match, replace}: %w", err);
  }
  if (auto rw = urlrewrite::NewRewriter(rules); !rw)
    return research::WithKind(Kind::kInvalid, rw.error());
  c.url_rewrites = std::move(rules);
  return stored();
}

Error setSPAMarkers(Config& c, std::string_view value) {
  std::vector<std::string> markers;
  if (Error err = json::Unmarshal(value, markers)) {
    return research::Errorf(Kind::kInvalid, "spa_markers must be a JSON array of strings: %w", err);
  }
  for (size_t i = 0; i < markers.size(); i++) {
    if (base::TrimSpace(markers[i]).empty()) {
      return research::Errorf(Kind::kInvalid,
                              "spa_markers[%d] is blank; markers must be non-empty substrings", i);
    }
  }
  c.spa_markers = std::move(markers);
  return stored();
}

// The list keys: a JSON array or a comma list, then the key's normaliser.
Error setNameList(std::vector<std::string>& field, std::string_view key, std::string_view value,
                  Result<std::vector<std::string>> (*normalize)(const std::vector<std::string>&)) {
  auto names = parseNameList(value);
  if (!names) {
    return research::Errorf(Kind::kInvalid,
                            "%s must be a JSON array of strings or a comma-separated list: %w", key,
                            names.error());
  }
  auto list = normalize(*names);
  if (!list) return research::Errorf(Kind::kInvalid, "invalid %s: %w", key, list.error());
  field = std::move(*list);
  return stored();
}

Error setMCPTools(Config& c, std::string_view value) {
  return setNameList(c.mcp_tools, "mcp_tools", value, config::NormalizeMCPTools);
}

Error setSearchOrder(Config& c, std::string_view value) {
  return setNameList(c.search_order, "search_order", value, config::NormalizeSearchOrder);
}

Error setCookieFile(Config& c, std::string_view value) {
  if (!value.empty()) {
    if (auto jar = cookies::Load(value); !jar) {
      return research::Errorf(Kind::kInvalid, "invalid cookie_file: %w", jar.error());
    }
  }
  c.cookie_file = std::string(value);
  return stored();
}

Error setUserAgent(Config& c, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return research::Errorf(Kind::kInvalid, "user_agent must not contain control characters");
  }
  c.user_agent = std::string(base::TrimSpace(value));
  return stored();
}

Error setExternalPDFConverterCommand(Config& c, std::string_view value) {
  if (!value.empty()) {
    // Only the command line is checked; nothing is run.
    auto ex = extract::NewExternalPDFExtractor(value, std::chrono::seconds(1), {});
    if (!ex)
      return research::Errorf(Kind::kInvalid, "invalid external_pdf_to_md_converter_command: %w",
                              ex.error());
  }
  c.external_pdf_to_md_converter_command = std::string(value);
  return stored();
}

Error setExternalPDFConverterTimeout(Config& c, std::string_view value) {
  auto n = base::ParseInt(value, 10, 64);
  if (!n || *n < 1) {
    return research::Errorf(Kind::kInvalid,
                            "external_pdf_to_md_converter_timeout_sec must be a positive integer");
  }
  c.external_pdf_to_md_converter_timeout_sec = *n;
  return stored();
}

Error setExtractMode(Config& c, std::string_view value) {
  auto mode = config::NormalizeExtractMode(value);
  if (!mode) return research::Errorf(Kind::kInvalid, "invalid extract_mode: %w", mode.error());
  c.extract_mode = std::move(*mode);
  return stored();
}

Error setHTTPHeaders(Config& c, std::string_view value) {
  auto headers = config::ParseHTTPHeaders(value);
  if (!headers)
    return research::Errorf(Kind::kInvalid, "invalid http_headers: %w", headers.error());
  c.http_headers = std::move(*headers);
  return stored();
}

struct coreKey {
  std::string_view key;
  int order;
  Error (*set)(Config&, std::string_view);
};

const std::vector<coreKey>& coreKeys() {
  static const std::vector<coreKey> keys = {
      {"backend", 0,
       [](Config& c, std::string_view v) { return setBackend(c.backend, "backend", v); }},
      {"limit", 15, setLimit},
      {"cache_ttl", 16, setCacheTTL},
      {"browser", 17,
       [](Config& c, std::string_view v) {
         c.browser = std::string(v);
         return stored();
       }},
      {"code_backend", 18,
       [](Config& c, std::string_view v) { return setBackend(c.code_backend, "code_backend", v); }},
      {"docs_backend", 19,
       [](Config& c, std::string_view v) { return setBackend(c.docs_backend, "docs_backend", v); }},
      {"url_rewrites", 23, setURLRewrites},
      {"spa_markers", 24, setSPAMarkers},
      {"mcp_tools", 25, setMCPTools},
      {"cookie_file", 26, setCookieFile},
      {"user_agent", 27, setUserAgent},
      {"external_pdf_to_md_converter_command", 28, setExternalPDFConverterCommand},
      {"external_pdf_to_md_converter_timeout_sec", 29, setExternalPDFConverterTimeout},
      {"extract_mode", 30, setExtractMode},
      {"http_headers", 31, setHTTPHeaders},
      {"search_order", 32, setSearchOrder},
  };
  return keys;
}

// Save's failure with the file it was writing, so that a failed mkdir or a
// refused temporary file reads as what it is (exit code 1).
Error saveConfig(const Config& c) {
  Error err = config::Save(c);
  if (!err) return err;
  auto path = config::Path();
  return base::Errorf("cannot save config %s: %w", path ? *path : std::string(), err);
}

}  // namespace

// ---- config set ----

Result<std::vector<std::string>> parseNameList(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.starts_with("[")) {
    std::vector<std::string> names;
    if (Error err = json::Unmarshal(t, names)) return Fail(err);
    return names;
  }
  if (t.empty()) return std::vector<std::string>{};
  return base::Split(t, ",");
}

std::vector<std::string> validConfigKeys() {
  std::vector<std::pair<std::string, int>> keys;
  for (const auto& k : coreKeys()) keys.emplace_back(std::string(k.key), k.order);
  for (const auto& s : config::ProviderSettings()) {
    keys.emplace_back(s.key, s.validation_order);
    if (!s.plural.empty()) keys.emplace_back(s.plural, s.validation_order);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> out;
  for (auto& [k, order] : keys) out.push_back(std::move(k));
  return out;
}

Error applyConfigSet(Config& c, std::string_view key, std::string_view value) {
  for (const auto& s : config::ProviderSettings()) {
    auto [handled, err] = s.Set(c, key, value);
    if (!handled) continue;
    if (err) return research::WithKind(Kind::kInvalid, err);
    return Error();
  }
  for (const auto& k : coreKeys()) {
    if (k.key == key) return k.set(c, value);
  }
  return research::Errorf(Kind::kInvalid, "unknown key: %s (valid: %s)", key,
                          JoinComma(validConfigKeys()));
}

secretCount configSecretCount(std::string_view key, const Config& c) {
  if (key == "http_headers") return {true, static_cast<int>(c.http_headers.size()), "origin"};
  for (const auto& s : config::ProviderSettings()) {
    if (!s.secret || (s.key != key && (s.plural.empty() || s.plural != key))) continue;
    if (!s.plural.empty()) return {true, static_cast<int>(s.Keys(c).size()), "key"};
    return {true, c.String(s.key).empty() ? 0 : 1, s.token ? "token" : "key"};
  }
  return {};
}

std::string configSetAcknowledgement(std::string_view key, std::string_view value,
                                     const Config& c) {
  secretCount n = configSecretCount(key, c);
  if (!n.secret) return base::Sprintf("set %s = %s", key, value);
  return base::Sprintf("set %s (%d %s%s)", key, n.count, n.noun, n.count == 1 ? "" : "s");
}

Error runConfigSet(const Startup& startup, Command&, const Args& args) {
  const std::string& key = args[0];
  const std::string& value = args[1];
  // The file alone: environment values stay out of it, and a file that only
  // the environment or its headers broke can be repaired here.
  auto [cfg, load_err] = config::LoadFile();
  if (load_err) return research::Errorf(Kind::kInvalid, "invalid configuration:\n%v", load_err);
  if (Error err = applyConfigSet(cfg, key, value)) return err;
  if (Error err = saveConfig(cfg)) return err;
  startup.deps.warn(configSetAcknowledgement(key, value, cfg) + "\n");
  return Error();
}

// ---- config init and config path ----

Error runConfigInit(const Startup& startup, Command&, const Args&) {
  auto path = config::Path();
  if (!path) return path.error();
  if (base::Stat(*path))
    return research::Errorf(Kind::kPrecondition, "config already exists: %s", *path);
  if (Error err = saveConfig(config::Defaults())) return err;
  startup.deps.warn(base::Sprintf("created %s\n", *path));
  return Error();
}

Error runConfigPath(Command& c, const Args&) {
  auto path = config::Path();
  if (!path) return path.error();
  return writeOut(c.Out(), *path + "\n");
}

// ---- config ----

std::string effectiveUserAgent(const Config& c, std::string_view user_agent_version) {
  std::string_view ua = base::TrimSpace(c.user_agent);
  if (!ua.empty()) return std::string(ua);
  return scrape::DefaultUserAgent(user_agent_version);
}

std::string effectiveExtractMode(const Config& c) {
  auto mode = config::NormalizeExtractMode(c.extract_mode);
  if (!mode) return c.extract_mode;
  return mode->empty() ? "clean" : *mode;
}

std::vector<std::string> effectiveMCPTools(const Config& c) {
  auto tools = config::NormalizeMCPTools(c.mcp_tools);
  if (!tools) return c.mcp_tools;
  return tools->empty() ? config::MCPToolNames() : *tools;
}

std::map<std::string, std::vector<std::string>> httpHeaderNames(
    const config::model::HTTPHeaderMap& headers) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [origin, fields] : headers) {
    if (fields.empty()) continue;
    auto& names = out[origin];
    for (const auto& [name, value] : fields) names.push_back(name);
    std::sort(names.begin(), names.end());
  }
  return out;
}

std::vector<Field> buildConfigInfo(const std::string& path, const Config& c,
                                   const std::vector<config::Override>& overrides,
                                   std::string_view user_agent_version) {
  // Declaration order; members of equal order keep it, and the provider
  // fields follow the fixed members of their order.
  std::vector<Field> f;
  f.push_back(config::model::TextField("config_path", path, 0));
  f.push_back(config::model::TextField("backend", c.backend, 1));
  if (!c.search_order.empty())
    f.push_back(config::model::ListField("search_order", c.search_order, 1));
  f.push_back(config::model::IntField("limit", c.limit, 16));
  f.push_back(config::model::TextField("cache_ttl", c.cache_ttl, 17));
  if (!c.browser.empty()) f.push_back(config::model::TextField("browser", c.browser, 18));
  if (!c.cookie_file.empty())
    f.push_back(config::model::TextField("cookie_file", c.cookie_file, 19));
  f.push_back(
      config::model::TextField("user_agent", effectiveUserAgent(c, user_agent_version), 20));
  f.push_back(config::model::TextField("extract_mode", effectiveExtractMode(c), 26));
  f.push_back(config::model::TextField("code_backend", c.code_backend, 21));
  f.push_back(config::model::TextField("docs_backend", c.docs_backend, 22));
  if (!c.url_rewrites.empty()) f.push_back(ValueField("url_rewrites", c.url_rewrites, 27));
  if (!c.spa_markers.empty())
    f.push_back(config::model::ListField("spa_markers", c.spa_markers, 28));
  f.push_back(config::model::ListField("mcp_tools", effectiveMCPTools(c), 29));
  if (!c.external_pdf_to_md_converter_command.empty()) {
    f.push_back(config::model::TextField("external_pdf_to_md_converter_command",
                                         c.external_pdf_to_md_converter_command, 30));
  }
  f.push_back(config::model::IntField("external_pdf_to_md_converter_timeout_sec",
                                      c.external_pdf_to_md_converter_timeout_sec, 31));
  if (!overrides.empty()) f.push_back(ValueField("env_overrides", overrides, 32));
  f.push_back(config::model::ListField("available_backends", config::SelectableBackends(), 33));
  f.push_back(
      config::model::ListField("available_code_backends", config::AvailableCodeBackends(), 34));
  f.push_back(
      config::model::ListField("available_doc_backends", config::AvailableDocBackends(), 35));
  if (auto names = httpHeaderNames(c.http_headers); !names.empty()) {
    f.push_back(ValueField("http_header_names", names, 31));
  }
  for (auto& p : config::ProviderDiscovery(c)) f.push_back(std::move(p));
  return f;
}

Error runConfigShow(const Startup& startup, Command& c, const Args&) {
  auto path = config::Path();
  auto doc = config::model::MarshalFields(buildConfigInfo(path ? *path : std::string(),
                                                          startup.config, startup.overrides,
                                                          startup.deps.user_agent_version));
  if (!doc) return doc.error();
  auto pretty = json::Indent(*doc, "", "  ");
  if (!pretty) return pretty.error();
  return writeOut(c.Out(), *pretty + "\n");
}

void addConfigCommand(Command& root, const Startup& s) {
  auto& c = Sub(root, "config", "Show or manage configuration");
  c.long_help =
      "Display effective configuration as JSON, or manage the config file. The default output "
      "is a discovery payload showing all effective settings and available backends.";
  c.run = withStartup(s, runConfigShow);
  Sub(c, "init", "Create a default config file").run = withStartup(s, runConfigInit);
  auto& set = Sub(c, "set <key> <value>", "Set a config value");
  set.args = exitArgs(ExactArgs(2));
  set.run = withStartup(s, runConfigSet);
  Sub(c, "path", "Print the config file path").run = runConfigPath;
}

}  // namespace quarn::cmd
