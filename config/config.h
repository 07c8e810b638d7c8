// The configuration file, its environment overrides and the setting validators.
//
// One JSON file per user holds the configuration (Path). LoadFile reads it over
// the built-in defaults; Load adds the QUARN_ environment overrides and the
// check of `http_headers`. Both always hand back a usable record: a broken
// file or a rejected variable yields the defaults (or the value the key had)
// plus an error naming each problem on its own line. Save writes a record
// back as indented JSON with mode 0600, replacing the old file as a whole.
//
// The provider settings of the search, code and documentation registries are
// gathered here into one schema (ProviderSettings); the defaults, the file,
// the environment table and the configuration display all work through it.
//
// ScrubbedEnviron is the environment for child processes (the browser, the
// PDF converter): the process environment without the variables that hold
// the program's secrets (the table's secret settings, and GITHUB_TOKEN and
// GH_TOKEN, which the GitHub token lookup reads).
//
// Every function that needs variables (the file's place, the overrides)
// reads the Environment handed in, never the process's own.
//
// Thread safety: nothing is cached and no state is shared; every call works
// afresh from the registries, the environment record and the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/process.h"
#include "lib/json/json.h"
#include "settings/config.h"
#include "settings/core.h"
#include "settings/settings.h"

namespace quarn::config {

using settings::Config;
using settings::Field;
using settings::Setting;

// One environment variable applied over the file.
struct Override {
  std::string key;       // the configuration key (the singular key of a key pool)
  std::string var;       // the variable's name
  std::string previous;  // the value before; empty for secrets and absent values

  friend bool operator==(const Override&, const Override&) = default;
};
// JSON form: "key", "var", and "previous" when not empty.
const lib::json::Record<Override>& JsonRecord(const Override*);

// What Load gives: the effective configuration and the overrides applied to
// it, in the order of the environment table.
struct LoadResult {
  settings::Config config;
  std::vector<Override> overrides;
};

// ---- the file ----

// The built-in defaults with the provider-settings schema attached (so the
// schema defaults such as `searxng_url` are filled). A fresh record each call.
Config Defaults();

// QUARN_CONFIG of env when set and not empty, used as it is; else
// config.json in the quarn folder of the user's configuration directory (of
// env's XDG_CONFIG_HOME or HOME), or that lookup's error.
Result<std::string> Path(const lib::base::Environment& env);

// The largest configuration file read: far above any real one.
inline constexpr int64_t kMaxFileSize = 16 << 20;

// The defaults overlaid with the file (a regular file of at most
// kMaxFileSize bytes). No file (or no place for one) gives
// the defaults without error; a file that cannot be read gives the defaults
// and "config file: %w"; one that does not decode gives the defaults (none
// of its values) and "config file PATH: DETAIL". No environment overrides
// and no checks of single values (so that `config set` can repair them).
// The record carries env (Config::WithEnvironment) in every case.
std::pair<Config, Error> LoadFile(const lib::base::Environment& env);

// LoadFile for `config set key`: a value of key whose JSON type is wrong
// (`{"limit":"five"}`) is left out as if absent, since the set replaces
// it; every other fault of the file fails as in LoadFile.
std::pair<Config, Error> LoadFileToSet(const lib::base::Environment& env, std::string_view key);

// LoadFile, then the file's values through their settings' checks (limit,
// cache_ttl, the three backends: one that fails is set back to its default
// and reported as "config file PATH: key: reason", while the other values
// load), then the environment overrides, then the check of `http_headers`
// (an invalid map is cleared). The error joins every problem, one per line,
// file first; the record is complete and usable in every case, and carries
// env as LoadFile's does.
std::pair<LoadResult, Error> Load(const lib::base::Environment& env);

// Writes the record (with the schema attached, so provider settings come in
// schema order and absent defaults are filled) as JSON indented by two
// spaces plus one line feed. Missing folders are made with mode 0755. The
// file is replaced as a whole through a 0600 temporary file in the same
// folder, so a failure part-way leaves the old file as it was. A symbolic
// link at the path is kept: its target is replaced.
Error Save(const Config& cfg, const lib::base::Environment& env);

// ---- environment ----

// "QUARN_" and the key upper-cased: EnvVar("limit") is "QUARN_LIMIT".
std::string EnvVar(std::string_view key);

// env's entries ("NAME=value", in its order) without the variables of the
// secret settings and of `http_headers`, nor GITHUB_TOKEN and GH_TOKEN.
std::vector<std::string> ScrubbedEnviron(const lib::base::Environment& env);

// ---- the core settings' checks ----

// Where a value comes from; each place words a check's failure its own way
// (one table in checks.cpp).
enum class ValueSource {
  kFile,         // a loaded file: "key: reason"
  kEnvironment,  // a QUARN_ variable: the reason alone (Load puts the name first)
  kConfigSet,    // `config set`: the key within the sentence
};

// The checks of `config set` that belong to the layers above config, handed
// down by the command: whether a PDF converter command line parses (its
// reason when not). Unset: the value is taken as it is.
struct SetChecks {
  std::function<Error(std::string_view)> converter_command;
};

// Reads text through the row's check and stores it in c; on failure nothing
// changes and the error is worded for `from`. `config set` reads a list key
// as a JSON array or a comma list and checks the values the environment
// stores as they are (a cookie jar that loads, a user agent without CR, LF
// or NUL, kept trimmed, a converter command line that parses, by `set`).
Error StoreCore(const settings::Setting& row, Config& c, std::string_view text, ValueSource from,
                const SetChecks& set = {});

// A JSON array of strings (after blanks), or else the text split at ","
// with its pieces as written; an empty text is an empty list.
Result<std::vector<std::string>> ParseNameList(std::string_view text);

// ---- validators ----

// The one check of each of these settings, used alike for the file, the
// environment, `config set`, the command-line flags and the MCP arguments;
// each caller puts where the value came from ahead of the message.

// limit: greater than 0; "must be a positive integer, got %q".
Error CheckLimit(int64_t n);
// A base-10 integer, optionally signed, without blanks, then CheckLimit's
// rule (with the text as given in the message).
Result<int64_t> ParseLimit(std::string_view text);
// cache_ttl: a duration; "must be a duration (e.g. 1h, 30m), got %q".
Error CheckCacheTTL(std::string_view text);
// backend, code_backend or docs_backend (key): the trimmed name when that
// surface has the backend ("auto" counts for web search); otherwise the
// surface's own unknown-backend error, "unknown search backend %q
// (available: ...)", which the backend builders give as well.
Result<std::string> CheckBackend(std::string_view key, std::string_view name);

// The trimmed, lower-cased mode: "" (the default), "clean" or "complete";
// anything else fails with `unknown extract_mode "v" (valid: clean, complete)`.
Result<std::string> NormalizeExtractMode(std::string_view v);

// The `http_headers` value from its JSON text, spelled as given; the text
// must be an object of objects of strings, and the origins and headers must
// pass the shared client's validation (whose error comes back unwrapped).
Result<settings::HTTPHeaderMap> ParseHTTPHeaders(std::string_view text);

// The MCP tools named (trimmed, lower-cased) in canonical order; an empty
// list stays empty. A blank, repeated or unknown name fails.
Result<std::vector<std::string>> NormalizeMCPTools(const std::vector<std::string>& names);

// The canonical tool names: search, code, docs, scrape, crawl, tag.
std::vector<std::string> MCPToolNames();

// ---- provider schema and backend lists ----

// Every web-search row's settings, then every code-search row's, then every
// visible documentation row's, in registry order. Built on first use and
// never changed after; safe to read from any thread.
const std::vector<Setting>& ProviderSettings();

// Every setting: the core rows (settings/core.h) in file order, then
// ProviderSettings. The readers that treat every key alike (the environment
// table, `config set`, the list of valid keys) walk this list; rows of equal
// position keep this order. Built on first use and never changed after;
// safe to read from any thread.
const std::vector<const Setting*>& AllSettings();

// The Discovery fields of every setting of ProviderSettings for cfg, in that
// order (each field keeps its discovery position; the caller sorts).
std::vector<Field> ProviderDiscovery(const Config& cfg);

// The web-search backend identifiers, and "auto" followed by them.
std::vector<std::string> AvailableBackends();
std::vector<std::string> SelectableBackends();
// The code-search and the visible documentation backend identifiers.
std::vector<std::string> AvailableCodeBackends();
std::vector<std::string> AvailableDocBackends();
// The `search_order` check of the search package, unchanged.
Result<std::vector<std::string>> NormalizeSearchOrder(const std::vector<std::string>& names);

}  // namespace quarn::config
