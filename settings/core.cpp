/*
 * Builds the table that ties each core key to a Config member, and moves text values into those
 * members. Each row carries a pointer to its member, so storing, testing for emptiness and filling
 * defaults are single functions that visit that pointer and branch on the member's type at compile
 * time. The table is created on the first call to CoreSettings, and lookups hand out pointers into
 * it. The cache lifetime is read through the same path: its row's default goes through
 * StoreCoreText once, and CacheTTL uses the result when a record holds no span.
 */
#include "settings/core.h"

#include <type_traits>
#include <variant>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "settings/places.h"

namespace quarn::settings {

namespace {
// The rows with their places from the lists (places.h).
std::vector<Setting>* placed(std::vector<Setting>* rows) {
  // Placing replaces each row where it stands and does not sort, so the rows have to be written in
  // FileKeys order already. For example backend, limit and cache_ttl get the rising file places 0,
  // 9 and 11.
  for (Setting& row : *rows) row = Placed(std::move(row));
  return rows;
}
}  // namespace

const std::vector<Setting>& CoreSettings() {
  using enum CoreCheck;
  using enum CoreShown;
  // The vector is allocated once and not deleted, so references and row pointers taken from it
  // stay valid even while other static objects are destroyed at exit. Initialization of a local
  // static also makes a concurrent first call wait until every row is placed.
  static const auto* rows = placed(new std::vector<Setting>{
      {.key = "backend",
       .always = true,
       .default_value = "auto",
       .help = "the web-search service: auto, or one backend",
       .core = CorePart{.member = &Config::backend, .check = kBackend, .file_checked = true}},
      {.key = "limit",
       .always = true,
       .default_value = "5",
       .help = "how many results a search returns",
       .core = CorePart{.member = &Config::limit, .check = kLimit, .file_checked = true}},
      {.key = "cache_ttl",
       .always = true,
       .default_value = "72h",
       .help = "how long fetched pages stay in the cache",
       .core = CorePart{.member = &Config::cache_ttl, .check = kDuration, .file_checked = true}},
      {.key = "browser",
       .help = "the Chromium for JavaScript pages: a name on PATH or an absolute path",
       .core = CorePart{.member = &Config::browser, .shown = kWhenSet}},
      {.key = "code_backend",
       .default_value = "grepapp",
       .help = "the code-search service",
       .core = CorePart{.member = &Config::code_backend, .check = kBackend, .file_checked = true}},
      {.key = "docs_backend",
       .default_value = "context7",
       .help = "the documentation service",
       .core = CorePart{.member = &Config::docs_backend, .check = kBackend, .file_checked = true}},
      {.key = "url_rewrites",
       .manual_env = true,
       .help = "regular-expression rewrites applied to every URL before it is fetched",
       .core = CorePart{.member = &Config::url_rewrites, .check = kRewrites, .shown = kWhenSet}},
      {.key = "spa_markers",
       .manual_env = true,
       .help = "extra substrings that mark a page as a JavaScript shell to render",
       .core = CorePart{.member = &Config::spa_markers, .check = kMarkers, .shown = kWhenSet}},
      {.key = "mcp_tools",
       .help = "the tools the MCP server offers; empty offers every tool",
       .core = CorePart{.member = &Config::mcp_tools, .check = kToolList, .shown = kEffective}},
      {.key = "cookie_file",
       .help = "a Netscape cookies.txt jar whose matching cookies go with each fetch",
       .core = CorePart{.member = &Config::cookie_file, .check = kCookieJar, .shown = kWhenSet}},
      {.key = "user_agent",
       .help = "the User-Agent of page fetches; empty sends the program's own",
       .core = CorePart{.member = &Config::user_agent, .check = kUserAgent, .shown = kEffective}},
      {.key = "external_pdf_to_md_converter_command",
       .help = "a command that turns a PDF into Markdown instead of the built-in reader",
       .core = CorePart{.member = &Config::external_pdf_to_md_converter_command,
                        .check = kCommand,
                        .shown = kWhenSet}},
      {.key = "external_pdf_to_md_converter_timeout_sec",
       .always = true,
       .default_value = "300",
       .help = "how long the PDF converter may run, in seconds",
       .core = CorePart{.member = &Config::external_pdf_to_md_converter_timeout_sec,
                        .check = kSeconds}},
      {.key = "extract_mode",
       .help = "how much of a page the Markdown keeps: clean (the default) or complete",
       .core =
           CorePart{.member = &Config::extract_mode, .check = kExtractMode, .shown = kEffective}},
      {.key = "http_headers",
       .secret = true,
       .help = "extra request headers per origin, such as access tokens of a proxy",
       .core = CorePart{.member = &Config::http_headers, .check = kHeaders, .shown = kHeaderNames}},
      {.key = "search_order",
       .help = "the web-search backends auto tries, in this order",
       .core = CorePart{.member = &Config::search_order, .check = kSearchOrder, .shown = kWhenSet}},
  });
  return *rows;
}

const Setting* FindCoreSetting(std::string_view name) {
  // The loop variable must stay a reference: the address returned is that of the table's own
  // element, and a copy would be gone on return. A provider key such as brave_api_key matches no
  // row and yields null.
  for (const auto& row : CoreSettings()) {
    if (row.key == name) return &row;
  }
  return nullptr;
}

DurationValue DurationValue::Read(std::string_view text) {
  DurationValue d;
  d.text = std::string(text);
  // Zero and unreadable text stay distinct: "0" sets a span of zero, while "soon" leaves the span
  // unset and only its text is kept.
  if (auto span = lib::base::ParseDuration(text)) d.span = *span;
  return d;
}

namespace {

// The default of a record that holds no span: the row's, read once.
lib::base::Duration DefaultCacheTTL() {
  // Runs once, on the first record without a span; later calls return the stored value. It must
  // not go through CacheTTL itself, which would re-enter this initialization. With the row's "72h"
  // the result is 72 hours.
  static const lib::base::Duration span = [] {
    Config c;
    if (const Setting* row = FindCoreSetting("cache_ttl")) {
      (void)StoreCoreText(*row, c, row->default_value);  // a duration: cannot fail
    }
    // Zero results only if the row is missing or its default does not read as a duration.
    return c.cache_ttl.span.value_or(lib::base::Duration::zero());
  }();
  return span;
}

}  // namespace

lib::base::Duration Config::CacheTTL() const {
  // Tests whether a span is present, not its value, so an explicit zero or a negative span such as
  // "-5m" is returned as it is rather than replaced by the default.
  return cache_ttl.span ? *cache_ttl.span : DefaultCacheTTL();
}

Error StoreCoreText(const Setting& row, Config& c, std::string_view text) {
  // The visitor is compiled once for each member type, and the branches below pick the reading for
  // that type. The row must have a core part, since it is dereferenced without a test.
  return std::visit(
      [&](auto member) -> Error {
        // A reference, so the assignments below land in c. Its declared type therefore includes
        // the reference, which decay_t strips before the comparisons.
        auto& v = c.*member;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          v = std::string(text);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          // Parsed into a local first, so a failure returns with the member still holding its
          // former value. "300" stores 300, while "abc" gives an error that names the key.
          auto n = lib::base::ParseInt(text, 10, 64);
          if (!n) return lib::base::Errorf("%s: not an integer: %q", row.key, text);
          v = *n;
        } else if constexpr (std::is_same_v<V, DurationValue>) {
          v = DurationValue::Read(text);
        } else {
          // Reached for members such as the rewrite rules and the header map. Their rows have no
          // default_value, so StoreCoreDefaults does not come here.
          return lib::base::Errorf("%s has no text form", row.key);
        }
        return Error();
      },
      row.core->member);
}

void StoreCoreDefaults(Config& c) {
  for (const auto& row : CoreSettings()) {
    // A row without a default is skipped, not cleared: whatever c already holds in that member
    // stays. Pass a fresh Config to get pure defaults.
    if (row.default_value.empty()) continue;
    // The table's own defaults; core_test.cpp holds each to its reading.
    (void)StoreCoreText(row, c, row.default_value);
  }
}

bool CoreEmpty(const Setting& row, const Config& c) {
  return std::visit(
      [&c](auto member) {
        const auto& v = c.*member;
        // An integer has no empty(), so zero stands for unset; a limit stored as 0 therefore
        // counts as empty. The other member types answer for themselves.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int64_t>) {
          return v == 0;
        } else {
          return v.empty();
        }
      },
      row.core->member);
}

}  // namespace quarn::settings
