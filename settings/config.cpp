#include "settings/config.h"

#include <mutex>

#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "settings/core.h"
#include "settings/settings.h"

namespace quarn::settings {

namespace {

const std::shared_ptr<const ProviderMap>& EmptyProviderMap() {
  static const auto* empty =
      new std::shared_ptr<const ProviderMap>(std::make_shared<ProviderMap>());
  return *empty;
}

}  // namespace

ProviderSettingsMap::ProviderSettingsMap() : map_(EmptyProviderMap()) {}

ProviderSettingsMap::ProviderSettingsMap(ProviderMap m)
    : map_(std::make_shared<const ProviderMap>(std::move(m))) {}

const ProviderValue* ProviderSettingsMap::Find(std::string_view key) const {
  auto it = map_->find(key);
  return it == map_->end() ? nullptr : &it->second;
}

ProviderSettingsMap ProviderSettingsMap::With(std::string key, ProviderValue value) const {
  ProviderMap next = *map_;
  next.insert_or_assign(std::move(key), std::move(value));
  return ProviderSettingsMap(std::move(next));
}

Config Defaults() {
  Config c;
  StoreCoreDefaults(c);
  return c;
}

std::string Config::String(std::string_view key) const {
  const ProviderValue* v = provider_settings.Find(key);
  if (v == nullptr) return {};
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return {};
}

std::vector<std::string> Config::Strings(std::string_view key) const {
  const ProviderValue* v = provider_settings.Find(key);
  if (v == nullptr) return {};
  if (const auto* l = std::get_if<std::vector<std::string>>(v)) return *l;
  return {};
}

void Config::SetProvider(std::string key, ProviderValue value) {
  provider_settings = provider_settings.With(std::move(key), std::move(value));
}

std::vector<std::string> MergeKeys(std::string_view first, const std::vector<std::string>& more) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view raw) {
    std::string_view k = lib::base::TrimSpace(raw);
    if (k.empty()) return;
    for (const auto& have : out) {
      if (have == k) return;
    }
    out.emplace_back(k);
  };
  add(first);
  for (const auto& k : more) add(k);
  return out;
}

std::vector<std::string> Config::BraveKeys() const {
  return MergeKeys(String("brave_api_key"), Strings("brave_api_keys"));
}
std::vector<std::string> Config::ExaKeys() const {
  return MergeKeys(String("exa_api_key"), Strings("exa_api_keys"));
}
std::vector<std::string> Config::FirecrawlKeys() const {
  return MergeKeys(String("firecrawl_api_key"), Strings("firecrawl_api_keys"));
}
std::vector<std::string> Config::KeenableKeys() const {
  return MergeKeys(String("keenable_api_key"), Strings("keenable_api_keys"));
}
std::vector<std::string> Config::TavilyKeys() const {
  return MergeKeys(String("tavily_api_key"), Strings("tavily_api_keys"));
}
std::vector<std::string> Config::SerpBaseKeys() const {
  return MergeKeys(String("serpbase_api_key"), Strings("serpbase_api_keys"));
}

std::string NormalizeFirecrawlBase(std::string_view base) {
  std::string_view s = lib::base::TrimSpace(base);
  auto strip_slashes = [&s] {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  };
  strip_slashes();
  constexpr std::string_view kSuffix = "/v2/search";
  if (s.ends_with(kSuffix)) s.remove_suffix(kSuffix.size());
  strip_slashes();
  return std::string(s);
}

std::string Config::EffectiveFirecrawlURL() const {
  std::string base = NormalizeFirecrawlBase(String("firecrawl_url"));
  if (base.empty()) return std::string(kDefaultFirecrawlURL);
  return base;
}

bool Config::IsDefaultFirecrawlURL() const {
  return lib::base::EqualFold(EffectiveFirecrawlURL(), kDefaultFirecrawlURL);
}

std::string FirecrawlSearchURL(std::string_view base) {
  std::string b = NormalizeFirecrawlBase(base);
  if (b.empty()) b = std::string(kDefaultFirecrawlURL);
  return b + "/v2/search";
}

std::string JoinNames(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  out += ", or ";
  out += names.back();
  return out;
}

// --- GitHub token ----------------------------------------------------------

namespace {

constexpr auto kGHCacheFor = std::chrono::seconds(30);
constexpr auto kGHDeadline = std::chrono::seconds(2);
constexpr size_t kGHOutputLimit = 64 << 10;  // a token is a few dozen bytes

}  // namespace

Result<std::string> RunGHAuthToken(const Context& ctx, const lib::base::Environment& env) {
  auto path = lib::base::LookPath("gh", env.Get("PATH"));
  if (!path) return Fail(path.error());
  lib::base::Command cmd;
  cmd.argv = {"gh", "auth", "token"};
  cmd.path = *path;  // absolute, run directly: no shell
  cmd.out = lib::base::Stdio::Capture(kGHOutputLimit);
  cmd.err = lib::base::Stdio::Null();
  cmd.timeout = kGHDeadline;
  auto r = lib::base::RunCommand(ctx, cmd);
  if (!r.Ok()) return Fail(r.error);
  return std::string(lib::base::TrimSpace(r.out.data));
}

GHTokenSource::GHTokenSource(GHTokenRunner runner) : runner_(std::move(runner)) {}

void GHTokenSource::Reset() {
  std::lock_guard lock(mu_);
  attempted_ = false;
  token_.clear();
}

std::string GHTokenSource::Token() {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  if (attempted_ && now - at_ < kGHCacheFor) return token_;
  Result<std::string> r = runner_ ? runner_(Background()) : Result<std::string>(std::string());
  token_ = r.has_value() ? std::string(lib::base::TrimSpace(*r)) : std::string();
  attempted_ = true;
  at_ = std::chrono::steady_clock::now();
  return token_;
}

Config Config::WithGHTokenSource(std::shared_ptr<GHTokenSource> source) const {
  Config out = *this;
  out.gh_token_ = std::move(source);
  return out;
}

Config Config::WithEnvironment(lib::base::Environment env) const {
  Config out = *this;
  out.env_ = std::make_shared<const lib::base::Environment>(std::move(env));
  return out;
}

const lib::base::Environment& Config::Env() const {
  static const auto* none = new lib::base::Environment();
  return env_ ? *env_ : *none;
}

std::pair<std::string, std::string> Config::ResolveGithubToken() const {
  auto var = [this](std::string_view name) { return env_ ? env_->Get(name) : std::string(); };
  if (auto v = var("QUARN_GITHUB_TOKEN"); !v.empty()) return {v, "env"};
  if (auto v = String("github_token"); !v.empty()) return {v, "config"};
  if (auto v = var("GITHUB_TOKEN"); !v.empty()) return {v, "env"};
  if (auto v = var("GH_TOKEN"); !v.empty()) return {v, "env"};
  if (gh_token_) {
    if (auto v = gh_token_->Token(); !v.empty()) return {v, "gh-cli"};
  }
  return {"", "none"};
}

}  // namespace quarn::settings
