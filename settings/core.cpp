#include "settings/core.h"

#include <type_traits>
#include <variant>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "settings/places.h"

namespace quarn::settings {

namespace {
// The rows with their places from the lists (places.h).
std::vector<CoreSetting>* placed(std::vector<CoreSetting>* rows) {
  for (CoreSetting& row : *rows) {
    row.file_order = FilePlace(row.name);
    row.env_order = EnvPlace(row.name).value_or(kNoVariable);
    row.discovery_order = DisplayPlace(row.name);
  }
  return rows;
}
}  // namespace

const std::vector<CoreSetting>& CoreSettings() {
  using enum CoreCheck;
  using enum CoreShown;
  static const auto* rows = placed(new std::vector<CoreSetting>{
      {.name = "backend",
       .always = true,
       .member = &Config::backend,
       .default_value = "auto",
       .check = kBackend,
       .file_checked = true,
       .help = "the web-search service: auto, or one backend"},
      {.name = "limit",
       .always = true,
       .member = &Config::limit,
       .default_value = "5",
       .check = kLimit,
       .file_checked = true,
       .help = "how many results a search returns"},
      {.name = "cache_ttl",
       .always = true,
       .member = &Config::cache_ttl,
       .default_value = "72h",
       .check = kDuration,
       .file_checked = true,
       .help = "how long fetched pages stay in the cache"},
      {.name = "browser",
       .member = &Config::browser,
       .shown = kWhenSet,
       .help = "the Chromium for JavaScript pages: a name on PATH or an absolute path"},
      {.name = "code_backend",
       .member = &Config::code_backend,
       .default_value = "grepapp",
       .check = kBackend,
       .file_checked = true,
       .help = "the code-search service"},
      {.name = "docs_backend",
       .member = &Config::docs_backend,
       .default_value = "context7",
       .check = kBackend,
       .file_checked = true,
       .help = "the documentation service"},
      {.name = "url_rewrites",
       .member = &Config::url_rewrites,
       .check = kRewrites,
       .shown = kWhenSet,
       .help = "regular-expression rewrites applied to every URL before it is fetched"},
      {.name = "spa_markers",
       .member = &Config::spa_markers,
       .check = kMarkers,
       .shown = kWhenSet,
       .help = "extra substrings that mark a page as a JavaScript shell to render"},
      {.name = "mcp_tools",
       .member = &Config::mcp_tools,
       .check = kToolList,
       .shown = kEffective,
       .help = "the tools the MCP server offers; empty offers every tool"},
      {.name = "cookie_file",
       .member = &Config::cookie_file,
       .check = kCookieJar,
       .shown = kWhenSet,
       .help = "a Netscape cookies.txt jar whose matching cookies go with each fetch"},
      {.name = "user_agent",
       .member = &Config::user_agent,
       .check = kUserAgent,
       .shown = kEffective,
       .help = "the User-Agent of page fetches; empty sends the program's own"},
      {.name = "external_pdf_to_md_converter_command",
       .member = &Config::external_pdf_to_md_converter_command,
       .check = kCommand,
       .shown = kWhenSet,
       .help = "a command that turns a PDF into Markdown instead of the built-in reader"},
      {.name = "external_pdf_to_md_converter_timeout_sec",
       .always = true,
       .member = &Config::external_pdf_to_md_converter_timeout_sec,
       .default_value = "300",
       .check = kSeconds,
       .help = "how long the PDF converter may run, in seconds"},
      {.name = "extract_mode",
       .member = &Config::extract_mode,
       .check = kExtractMode,
       .shown = kEffective,
       .help = "how much of a page the Markdown keeps: clean (the default) or complete"},
      {.name = "http_headers",
       .secret = true,
       .member = &Config::http_headers,
       .check = kHeaders,
       .shown = kHeaderNames,
       .help = "extra request headers per origin, such as access tokens of a proxy"},
      {.name = "search_order",
       .member = &Config::search_order,
       .check = kSearchOrder,
       .shown = kWhenSet,
       .help = "the web-search backends auto tries, in this order"},
  });
  return *rows;
}

const CoreSetting* FindCoreSetting(std::string_view name) {
  for (const auto& row : CoreSettings()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

DurationValue DurationValue::Read(std::string_view text) {
  DurationValue d;
  d.text = std::string(text);
  if (auto span = lib::base::ParseDuration(text)) d.span = *span;
  return d;
}

namespace {

// The default of a record that holds no span: the row's, read once.
lib::base::Duration DefaultCacheTTL() {
  static const lib::base::Duration span = [] {
    Config c;
    if (const CoreSetting* row = FindCoreSetting("cache_ttl")) {
      (void)StoreCoreText(*row, c, row->default_value);  // a duration: cannot fail
    }
    return c.cache_ttl.span.value_or(lib::base::Duration::zero());
  }();
  return span;
}

}  // namespace

lib::base::Duration Config::CacheTTL() const {
  return cache_ttl.span ? *cache_ttl.span : DefaultCacheTTL();
}

Error StoreCoreText(const CoreSetting& row, Config& c, std::string_view text) {
  return std::visit(
      [&](auto member) -> Error {
        auto& v = c.*member;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          v = std::string(text);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          auto n = lib::base::ParseInt(text, 10, 64);
          if (!n) return lib::base::Errorf("%s: not an integer: %q", row.name, text);
          v = *n;
        } else if constexpr (std::is_same_v<V, DurationValue>) {
          v = DurationValue::Read(text);
        } else {
          return lib::base::Errorf("%s has no text form", row.name);
        }
        return Error();
      },
      row.member);
}

void StoreCoreDefaults(Config& c) {
  for (const auto& row : CoreSettings()) {
    if (row.default_value.empty()) continue;
    // The table's own defaults; core_test.cpp holds each to its reading.
    (void)StoreCoreText(row, c, row.default_value);
  }
}

bool CoreEmpty(const CoreSetting& row, const Config& c) {
  return std::visit(
      [&c](auto member) {
        const auto& v = c.*member;
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int64_t>) {
          return v == 0;
        } else {
          return v.empty();
        }
      },
      row.member);
}

}  // namespace quarn::settings
