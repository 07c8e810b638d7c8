// quarn config, config init, config set and config path: the effective
// configuration as a discovery document, and changes to the file one key at
// a time.
#include "cmd/config.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "code/code.h"
#include "config/config.h"
#include "docs/docs.h"
#include "extract/pdf_external.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "research/kind.h"
#include "scrape/scrape.h"
#include "search/search.h"
#include "settings/core.h"

namespace quarn::cmd {

namespace {

namespace base = lib::base;
namespace json = lib::json;
using research::Kind;
using settings::Config;
using settings::CoreValue;
using settings::Field;
using settings::Setting;

// A value as its JSON tree (the ordered writer takes trees).
template <class T>
json::Value ToValue(const T& v) {
  // Goes through text: the value is marshalled and the result parsed back into a tree. If either
  // step fails, the caller gets a default Value and no error.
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

// Save's failure with the file it was writing, so that a failed mkdir or a
// refused temporary file reads as what it is (exit code 1).
Error saveConfig(const Config& c, const base::Environment& env) {
  // A false Error means success, so this passes a good save straight through. The path is looked
  // up again just for the message, and if that lookup fails the message carries an empty path.
  Error err = config::Save(c, env);
  if (!err) return err;
  auto path = config::Path(env);
  return base::Errorf("cannot save config %s: %w", path ? *path : std::string(), err);
}

}  // namespace

// ---- config set ----

std::vector<std::string> validConfigKeys() {
  // Pairs each key with its row's place in the file. A row with a plural name adds two entries
  // with the same place.
  std::vector<std::pair<std::string, int>> keys;
  for (const Setting* row : config::AllSettings()) {
    keys.emplace_back(row->key, row->file_order);
    if (!row->plural.empty()) keys.emplace_back(row->plural, row->file_order);
  }
  // The sort has to be stable: a key and its plural compare equal, and stability keeps the key
  // first. Rows with places 7 and 3, the first with a plural, come out as the key of 3, the key of
  // 7, then the plural of 7.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> out;
  for (auto& [k, order] : keys) out.push_back(std::move(k));
  return out;
}

namespace {

// The converter command is checked by the extractor that would run it:
// only the command line is read; nothing is run.
const config::SetChecks& setChecks() {
  // Built on first use and never destroyed, so the returned reference stays good until the process
  // ends. The one-second timeout merely fills an argument, since the extractor is dropped once its
  // error has been read.
  static const auto* checks = new config::SetChecks{[](std::string_view command) {
    auto ex = extract::NewExternalPDFExtractor(command, std::chrono::seconds(1), {});
    return ex ? Error() : ex.error();
  }};
  return *checks;
}

}  // namespace

// Walks the rows in table order, and the first one that accepts the key ends the search, whether
// the value was stored or refused. A core row is matched here by its exact key, while another row
// decides in its own Set and reports it through handled. The change is made in memory alone;
// saving is up to the caller, which must not do so after an error.
Error applyConfigSet(Config& c, std::string_view key, std::string_view value) {
  for (const Setting* row : config::AllSettings()) {
    Error err;
    if (row->core) {
      if (row->key != key) continue;
      err = config::StoreCore(*row, c, value, config::ValueSource::kConfigSet, setChecks());
    } else {
      auto [handled, set_err] = row->Set(c, key, value);
      if (!handled) continue;
      err = std::move(set_err);
    }
    // Marked as invalid input, the same kind an unknown key gets, so the caller can return either
    // error unchanged.
    if (err) return research::WithKind(Kind::kInvalid, err);
    return Error();
  }
  return research::Errorf(Kind::kInvalid, "unknown key: %s (valid: %s)", key,
                          JoinComma(validConfigKeys()));
}

// Looks among the core settings first, then among the provider settings. A key that is not secret,
// or not known, falls through to the default record, whose secret member is false.
secretCount configSecretCount(std::string_view key, const Config& c) {
  if (const Setting* row = settings::FindCoreSetting(key); row && row->secret) {
    // The one secret core key is the header map: counted by origin.
    return {true, static_cast<int>(CoreValue<settings::HTTPHeaderMap>(c, *row).size()), "origin"};
  }
  for (const auto& s : config::ProviderSettings()) {
    // Either name of a row may match. The test for an empty plural matters: without it an empty
    // key would match a secret row that has no plural name.
    if (!s.secret || (s.key != key && (s.plural.empty() || s.plural != key))) continue;
    // A row with a plural form counts all its stored keys, whichever of the two names was asked
    // for. A row without one holds a single value and so counts 0 or 1.
    if (!s.plural.empty()) return {true, static_cast<int>(s.Keys(c).size()), "key"};
    return {true, c.String(s.key).empty() ? 0 : 1, s.token ? "token" : "key"};
  }
  return {};
}

// The value of a secret key is left out of the message, and a count stands in its place. The count
// is taken from c, so c must already hold the new value.
std::string configSetAcknowledgement(std::string_view key, std::string_view value,
                                     const Config& c) {
  secretCount n = configSecretCount(key, c);
  if (!n.secret) return base::Sprintf("set %s = %s", key, value);
  // One takes the singular and every other count the plural: "(1 key)", "(2 keys)", "(0 keys)".
  return base::Sprintf("set %s (%d %s%s)", key, n.count, n.noun, n.count == 1 ? "" : "s");
}

// Loads, changes and saves in that order, and returns at the first failure, so a refused value
// never reaches saveConfig. The command's declaration demands exactly two arguments, which makes
// both index reads valid.
Error runConfigSet(const Startup& startup, Command&, const Args& args) {
  const std::string& key = args[0];
  const std::string& value = args[1];
  // The file alone: environment values stay out of it, and a file that only
  // the environment or its headers broke, or a value of this key of the
  // wrong type, can be repaired here.
  auto [cfg, load_err] = config::LoadFileToSet(startup.env, key);
  if (load_err) return research::Errorf(Kind::kInvalid, "invalid configuration:\n%v", load_err);
  if (Error err = applyConfigSet(cfg, key, value)) return err;
  if (Error err = saveConfig(cfg, startup.env)) return err;
  // The acknowledgement goes to the diagnostic sink, not to the command's output, and is made from
  // the changed record so that its count includes the new value.
  startup.deps.warn(configSetAcknowledgement(key, value, cfg) + "\n");
  return Error();
}

// ---- config init and config path ----

Error runConfigInit(const Startup& startup, Command&, const Args&) {
  auto path = config::Path(startup.env);
  if (!path) return path.error();
  // Checked before saving, because the save would otherwise put the defaults in place of the
  // user's settings.
  if (base::Stat(*path))
    return research::Errorf(Kind::kPrecondition, "config already exists: %s", *path);
  if (Error err = saveConfig(config::Defaults(), startup.env)) return err;
  startup.deps.warn(base::Sprintf("created %s\n", *path));
  return Error();
}

// Prints where the file belongs without testing that it exists, so it also works before config
// init.
Error runConfigPath(const Startup& startup, Command& c, const Args&) {
  auto path = config::Path(startup.env);
  if (!path) return path.error();
  return writeOut(c.Out(), *path + "\n");
}

// ---- config ----

std::string effectiveUserAgent(const Config& c, std::string_view user_agent_version) {
  // A value made up of white space counts as unset. The trimmed view points into c, so it is
  // copied into a string before it is returned.
  std::string_view ua = base::TrimSpace(c.user_agent);
  if (!ua.empty()) return std::string(ua);
  return scrape::DefaultUserAgent(user_agent_version);
}

// A stored mode that cannot be normalized is shown as it stands, so the display reveals the bad
// value instead of failing. A mode that normalizes to empty is shown as "clean".
std::string effectiveExtractMode(const Config& c) {
  auto mode = config::NormalizeExtractMode(c.extract_mode);
  if (!mode) return c.extract_mode;
  return mode->empty() ? "clean" : *mode;
}

// Follows the same pattern as the extract mode: a list that cannot be normalized is shown as
// stored, and one that normalizes to empty stands for all the tool names.
std::vector<std::string> effectiveMCPTools(const Config& c) {
  auto tools = config::NormalizeMCPTools(c.mcp_tools);
  if (!tools) return c.mcp_tools;
  return tools->empty() ? config::MCPToolNames() : *tools;
}

// Copies the header names and leaves the values behind, since those may be secret. Names are
// sorted within each origin, which keeps the output steady.
std::map<std::string, std::vector<std::string>> httpHeaderNames(
    const settings::HTTPHeaderMap& headers) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [origin, fields] : headers) {
    // Must come before out[origin], which would create an entry for an origin without headers.
    if (fields.empty()) continue;
    auto& names = out[origin];
    for (const auto& [name, value] : fields) names.push_back(name);
    std::sort(names.begin(), names.end());
  }
  return out;
}

namespace {

// A core row's field of the display: its value as the member's kind.
Field coreField(const Setting& row, const Config& c) {
  // The row's member is a variant of pointers to Config members. The visitor reads the member from
  // c, and its type picks the field builder at compile time; a type without a branch of its own
  // goes through the JSON tree.
  std::string name = row.key;
  return std::visit(
      [&](auto field) -> Field {
        const auto& v = c.*field;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return settings::TextField(std::move(name), v, row.discovery_order);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return settings::IntField(std::move(name), v, row.discovery_order);
        } else if constexpr (std::is_same_v<V, settings::DurationValue>) {
          // A duration is displayed through its text, not as a number.
          return settings::TextField(std::move(name), v.text, row.discovery_order);
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          return settings::ListField(std::move(name), v, row.discovery_order);
        } else {
          return ValueField(std::move(name), v, row.discovery_order);
        }
      },
      row.core->member);
}

// The value the program uses for a row shown as kEffective.
Field effectiveField(const Setting& row, const Config& c, std::string_view user_agent_version) {
  using enum settings::CoreCheck;
  // The row's check identifies which setting this is, and so which rule supplies the value used
  // when nothing is stored.
  std::string name = row.key;
  switch (row.core->check) {
    case kUserAgent:
      return settings::TextField(std::move(name), effectiveUserAgent(c, user_agent_version),
                                 row.discovery_order);
    case kExtractMode:
      return settings::TextField(std::move(name), effectiveExtractMode(c), row.discovery_order);
    case kToolList:
      return settings::ListField(std::move(name), effectiveMCPTools(c), row.discovery_order);
    default:
      return coreField(row, c);  // no default of its own: the stored value
  }
}

}  // namespace

namespace {

// A core row's fields of the display, as its row says it is shown.
void addCoreFields(std::vector<Field>& f, const Setting& row, const Config& c,
                   std::string_view user_agent_version) {
  switch (row.core->shown) {
    case settings::CoreShown::kValue:
      f.push_back(coreField(row, c));
      break;
    case settings::CoreShown::kWhenSet:
      // An unset value leaves no trace in the document, not even an empty field.
      if (!settings::CoreEmpty(row, c)) f.push_back(coreField(row, c));
      break;
    case settings::CoreShown::kEffective:
      f.push_back(effectiveField(row, c, user_agent_version));
      break;
    case settings::CoreShown::kHeaderNames: {
      auto names = httpHeaderNames(CoreValue<settings::HTTPHeaderMap>(c, row));
      // With no names to show, the field is left out altogether.
      if (names.empty()) break;
      // Drops the last character of the key to form a singular before "_names" is added: a key
      // "headers" would give "header_names".
      std::string shown(row.key.substr(0, row.key.size() - 1));
      f.push_back(ValueField(shown + "_names", names, row.discovery_order));
      break;
    }
  }
}

}  // namespace

std::vector<Field> buildConfigInfo(const std::string& path, const Config& c,
                                   const std::vector<config::Override>& overrides,
                                   std::string_view user_agent_version) {
  // Every field has its own place in the display list, so the order they
  // are added in only decides between fields of one row.
  std::vector<Field> f;
  f.push_back(settings::TextField("config_path", path, settings::DisplayPlace("config_path")));
  for (const Setting* row : config::AllSettings()) {
    if (row->core) {
      addCoreFields(f, *row, c, user_agent_version);
    } else {
      // A provider row may yield several fields, and it decides itself what they reveal.
      for (auto& p : row->Discovery(c)) f.push_back(std::move(p));
    }
  }
  // Present just when at least one override is in effect.
  if (!overrides.empty())
    f.push_back(ValueField("env_overrides", overrides, settings::DisplayPlace("env_overrides")));
  f.push_back(settings::ListField("available_backends", config::SelectableBackends(),
                                  settings::DisplayPlace("available_backends")));
  f.push_back(settings::ListField("available_code_backends", config::AvailableCodeBackends(),
                                  settings::DisplayPlace("available_code_backends")));
  f.push_back(settings::ListField("available_doc_backends", config::AvailableDocBackends(),
                                  settings::DisplayPlace("available_doc_backends")));
  return f;
}

// Shows the configuration already held in the start-up state and does not read the file again.
// Unlike config path, it carries on when the path cannot be found and shows an empty one.
Error runConfigShow(const Startup& startup, Command& c, const Args&) {
  auto path = config::Path(startup.env);
  auto doc =
      settings::MarshalFields(buildConfigInfo(path ? *path : std::string(), startup.config,
                                              startup.overrides, startup.deps.user_agent_version));
  if (!doc) return doc.error();
  // The fields are marshalled first and the finished text is then indented by two spaces a level.
  auto pretty = json::Indent(*doc, "", "  ");
  if (!pretty) return pretty.error();
  return writeOut(c.Out(), *pretty + "\n");
}

// The parent command has an action of its own, so a bare config prints the document, while init,
// set and path hang below it. The actions keep a reference to s, which must outlive the tree.
void addConfigCommand(Command& root, const Startup& s) {
  auto& c = Sub(root, ops::kConfig);
  c.long_help =
      "Display effective configuration as JSON, or manage the config file. The default output "
      "is a discovery payload showing all effective settings and available backends.";
  c.run = withStartup(s, runConfigShow);
  Sub(c, "init", "Create a default config file").run = withStartup(s, runConfigInit);
  auto& set = Sub(c, "set <key> <value>", "Set a config value");
  set.args = exitArgs(ExactArgs(2));
  set.run = withStartup(s, runConfigSet);
  Sub(c, "path", "Print the config file path").run = withStartup(s, runConfigPath);
}

}  // namespace quarn::cmd
