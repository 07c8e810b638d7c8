// The configuration record.
//
// Config is the whole configuration of the program as one value: sixteen
// fixed keys that every part knows (one row each in core.h), plus the
// provider settings (API keys, key lists, service addresses) that the
// search, code and documentation registries declare as Setting rows
// (settings.h). It is passed, returned and copied by value, and copies are
// cheap: they share the provider-settings map, which is never changed in
// place. Every write (SetProvider) installs a new map in the written record
// only, so a copy taken earlier keeps the old one.
//
// Thread safety: a Config may be read from several threads at once; a single
// record is written by one thread at a time. ResolveGithubToken may be called
// from any thread (the `gh` lookup it carries serialises its runs).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "urlrewrite/urlrewrite.h"

namespace quarn::settings {

struct Setting;
class GHTokenSource;

// A provider setting's value: a text, or a list of texts (a key pool's
// plural key).
using ProviderValue = std::variant<std::string, std::vector<std::string>>;
using ProviderMap = std::map<std::string, ProviderValue, std::less<>>;

// Extra request headers per origin: origin -> header name -> value.
using HTTPHeaderMap = std::map<std::string, std::map<std::string, std::string>>;

// A read-only view of a shared, never-modified provider map. Copies share the
// map; With builds a new map holding every entry plus the change.
class ProviderSettingsMap {
 public:
  ProviderSettingsMap();
  explicit ProviderSettingsMap(ProviderMap m);

  const ProviderMap& Map() const { return *map_; }
  ProviderMap::const_iterator begin() const { return map_->begin(); }
  ProviderMap::const_iterator end() const { return map_->end(); }
  size_t size() const { return map_->size(); }
  bool empty() const { return map_->empty(); }
  // The stored value, or null when the key is absent.
  const ProviderValue* Find(std::string_view key) const;

  // A new map with every entry and `key` set to `value`.
  ProviderSettingsMap With(std::string key, ProviderValue value) const;

  friend bool operator==(const ProviderSettingsMap& a, const ProviderSettingsMap& b) {
    return a.map_ == b.map_ || *a.map_ == *b.map_;
  }

 private:
  std::shared_ptr<const ProviderMap> map_;
};

// A duration setting's value: the span the program uses and the text it was
// given as, which the file and the display keep as written. The text is read
// once, by Read; a text that is not a duration leaves span empty, and the
// checks of a loaded file and of every value from outside refuse it, so a
// record that Load gives always has a span.
struct DurationValue {
  std::string text;
  std::optional<lib::base::Duration> span;

  // The text and its reading as a duration ("1h30m" form).
  static DurationValue Read(std::string_view text);
  bool empty() const { return text.empty(); }
  friend bool operator==(const DurationValue&, const DurationValue&) = default;
};

// The base address of Firecrawl's hosted API.
inline constexpr std::string_view kDefaultFirecrawlURL = "https://api.firecrawl.dev";

struct Config {
  std::string backend;                               // "backend"
  int64_t limit = 0;                                 // "limit"
  DurationValue cache_ttl;                           // "cache_ttl"
  std::string browser;                               // "browser"
  std::string code_backend;                          // "code_backend"
  std::string docs_backend;                          // "docs_backend"
  std::vector<urlrewrite::Rule> url_rewrites;        // "url_rewrites"
  std::vector<std::string> spa_markers;              // "spa_markers"
  std::vector<std::string> mcp_tools;                // "mcp_tools"
  std::string cookie_file;                           // "cookie_file"
  std::string user_agent;                            // "user_agent"
  std::string external_pdf_to_md_converter_command;  // "external_pdf_to_md_converter_command"
  int64_t external_pdf_to_md_converter_timeout_sec =
      0;                                  // "external_pdf_to_md_converter_timeout_sec"
  std::string extract_mode;               // "extract_mode"
  std::vector<std::string> search_order;  // "search_order"
  ProviderSettingsMap provider_settings;  // top-level keys of their own
  HTTPHeaderMap http_headers;             // "http_headers"

  // How long fetched pages stay fresh: cache_ttl's span, or the row's
  // default when the record holds none (a record not made by Load).
  lib::base::Duration CacheTTL() const;

  // The provider setting's text; empty when absent or a list.
  std::string String(std::string_view key) const;
  // A copy of the provider setting's list; empty when absent or a text.
  std::vector<std::string> Strings(std::string_view key) const;
  // Copy-on-write store of one provider setting in this record only.
  void SetProvider(std::string key, ProviderValue value);

  // The key pools of six web-search services.
  std::vector<std::string> BraveKeys() const;
  std::vector<std::string> ExaKeys() const;
  std::vector<std::string> FirecrawlKeys() const;
  std::vector<std::string> KeenableKeys() const;
  std::vector<std::string> TavilyKeys() const;
  std::vector<std::string> SerpBaseKeys() const;

  // The normalised `firecrawl_url`, or the hosted base when that is empty.
  std::string EffectiveFirecrawlURL() const;
  // Whether EffectiveFirecrawlURL is the hosted base (letter case ignored).
  bool IsDefaultFirecrawlURL() const;

  // The GitHub token and its source word: "env" (QUARN_GITHUB_TOKEN, then
  // GITHUB_TOKEN or GH_TOKEN of the record's environment), "config",
  // "gh-cli" or "none" (empty token). The "gh-cli" step asks the record's GHTokenSource
  // and is skipped when it carries none.
  std::pair<std::string, std::string> ResolveGithubToken() const;
  // A copy carrying `source` for ResolveGithubToken (null: none).
  Config WithGHTokenSource(std::shared_ptr<GHTokenSource> source) const;
  // A copy whose ResolveGithubToken reads its variables from env; a record
  // without one reads none.
  Config WithEnvironment(lib::base::Environment env) const;
  // The environment given by WithEnvironment; no variables without one.
  const lib::base::Environment& Env() const;

  // A copy carrying a copy of `settings` as its schema, with every setting's
  // non-empty Default stored under its Key when the key is absent.
  Config WithSettings(std::vector<Setting> settings) const;
  // The schema given by WithSettings (empty until then).
  const std::vector<Setting>& Schema() const;
  bool HasSchema() const;
  // Position of each top-level key in the last document read without a schema.
  const std::map<std::string, int, std::less<>>& ProviderOrder() const;

  // The compact JSON form (ordered keys; see settings.h).
  Result<std::string> MarshalJSON() const;
  // Reads a document into this record. A failure part-way leaves the values
  // already stored.
  Error UnmarshalJSON(std::string_view data);

  // Equal when every fixed key and every provider setting is equal (the
  // schema, the recorded file positions and the token source are not
  // compared).
  friend bool operator==(const Config& a, const Config& b) = default;

 private:
  // A member that plays no part in equality: any two compare equal.
  template <class T>
  struct Uncompared : T {
    using T::T;
    using T::operator=;
    friend bool operator==(const Uncompared&, const Uncompared&) { return true; }
  };

  Uncompared<std::shared_ptr<const std::vector<Setting>>> schema_;
  Uncompared<std::shared_ptr<const std::map<std::string, int, std::less<>>>> provider_order_;
  Uncompared<std::shared_ptr<GHTokenSource>> gh_token_;
  Uncompared<std::shared_ptr<const lib::base::Environment>> env_;
};

// The built-in defaults: every core row's default (core.cpp), everything
// else empty, no provider settings, no schema.
Config Defaults();

// The key-pool merge: `first` then `more`, each trimmed of white space, blank
// entries and byte-equal repeats dropped, in order of first appearance.
std::vector<std::string> MergeKeys(std::string_view first, const std::vector<std::string>& more);

// Firecrawl's search endpoint under `base` (the hosted base when `base`
// normalises to empty).
std::string FirecrawlSearchURL(std::string_view base);
// Trims, drops trailing "/", one trailing "/v2/search", and trailing "/" again.
std::string NormalizeFirecrawlBase(std::string_view base);

// "a", "a, or b", "a, b, or c"; empty for no names.
std::string JoinNames(const std::vector<std::string>& names);

// The `gh auth token` lookup behind ResolveGithubToken's last step: returns
// the trimmed token, or an error when `gh` is missing, fails or overruns its
// deadline.
using GHTokenRunner = std::function<Result<std::string>(const Context&)>;
// The program's runner: `gh` looked up on env's PATH (absolute entries
// only), run as `gh auth token` with a 2-second deadline, no shell.
Result<std::string> RunGHAuthToken(const Context& ctx, const lib::base::Environment& env);

// The token `gh` gives, asked of the runner at most once per 30 seconds (a
// failure is remembered as no token for as long). Built once at start-up and
// shared by every copy of the configuration that carries it; tests build one
// around a fake runner.
//
// Thread safety: Token and Reset may be called from any thread; concurrent
// callers wait for one run and share its result.
class GHTokenSource {
 public:
  explicit GHTokenSource(GHTokenRunner runner);
  GHTokenSource(const GHTokenSource&) = delete;
  GHTokenSource& operator=(const GHTokenSource&) = delete;

  // The remembered token, or the runner's when none is remembered or it is
  // older than 30 seconds; empty when the runner failed.
  std::string Token();
  // Forgets the remembered result.
  void Reset();

 private:
  GHTokenRunner runner_;
  std::mutex mu_;  // held across the check, the run and the store
  bool attempted_ = false;
  std::string token_;
  std::chrono::steady_clock::time_point at_;
};

}  // namespace quarn::settings
