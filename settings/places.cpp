/*
 * Holds three fixed key lists and turns a key into its index in one of them. The lists are
 * separate because the same key can stand at different points: search_order is at 27 in the file
 * list but at 2 in the display list. The place functions share one linear search and differ in how
 * they report a missing key: the file and display places fall back to a large number, while the
 * environment place stays empty.
 */
#include "settings/places.h"

#include <algorithm>

namespace quarn::settings {

// Inserting a key shifts the index of every key after it, which is harmless as long as places are
// only compared with each other. The core rows in CoreSettings must follow the same relative
// order, so moving a core key here means moving its row too.
const std::vector<std::string_view>& FileKeys() {
  static const std::vector<std::string_view> keys = {
      "backend",
      "searxng_url",
      "brave_api_key",
      "exa_api_key",
      "firecrawl_api_key",
      "firecrawl_url",
      "keenable_api_key",
      "tavily_api_key",
      "serpbase_api_key",
      "limit",
      "youcom_api_key",
      "cache_ttl",
      "browser",
      "code_backend",
      "docs_backend",
      "context7_api_key",
      "sourcegraph_url",
      "github_token",
      "url_rewrites",
      "spa_markers",
      "mcp_tools",
      "cookie_file",
      "user_agent",
      "external_pdf_to_md_converter_command",
      "external_pdf_to_md_converter_timeout_sec",
      "extract_mode",
      "http_headers",
      "search_order",
      "tinyfish_api_key",
      "parallel_api_key",
      "degoog_url",
      "serply_api_key",
  };
  return keys;
}

// Not simply the file list with gaps: github_token, url_rewrites and spa_markers are absent, and
// cookie_file and user_agent come before mcp_tools here but after it in the file.
const std::vector<std::string_view>& EnvKeys() {
  static const std::vector<std::string_view> keys = {
      "backend",
      "searxng_url",
      "brave_api_key",
      "exa_api_key",
      "firecrawl_api_key",
      "firecrawl_url",
      "keenable_api_key",
      "tavily_api_key",
      "serpbase_api_key",
      "limit",
      "youcom_api_key",
      "cache_ttl",
      "browser",
      "code_backend",
      "docs_backend",
      "context7_api_key",
      "sourcegraph_url",
      "cookie_file",
      "user_agent",
      "mcp_tools",
      "external_pdf_to_md_converter_command",
      "external_pdf_to_md_converter_timeout_sec",
      "extract_mode",
      "http_headers",
      "search_order",
      "tinyfish_api_key",
      "parallel_api_key",
      "degoog_url",
      "serply_api_key",
  };
  return keys;
}

// The display's own fields take up indexes as well. config_path at 0 pushes backend to 1, and
// limit is at 11 here against 9 in the file list, so places from different lists must not be
// compared.
const std::vector<std::string_view>& DisplayKeys() {
  static const std::vector<std::string_view> keys = {
      "config_path",
      "backend",
      "search_order",
      "searxng_url",
      "brave_api_key",
      "exa_api_key",
      "firecrawl_api_key",
      "firecrawl_url",
      "keenable_api_key",
      "tavily_api_key",
      "serpbase_api_key",
      "limit",
      "youcom_api_key",
      "cache_ttl",
      "browser",
      "cookie_file",
      "user_agent",
      "code_backend",
      "docs_backend",
      "context7_api_key",
      "sourcegraph_url",
      "github_token",
      "extract_mode",
      "url_rewrites",
      "spa_markers",
      "mcp_tools",
      "external_pdf_to_md_converter_command",
      "external_pdf_to_md_converter_timeout_sec",
      "http_headers",
      "env_overrides",
      "available_backends",
      "available_code_backends",
      "available_doc_backends",
      "tinyfish_api_key",
      "parallel_api_key",
      "degoog_url",
      "serply_api_key",
  };
  return keys;
}

namespace {
// Returns the first match, so a key entered twice in a list would keep its earlier place and the
// second entry would have no effect.
std::optional<int> indexOf(const std::vector<std::string_view>& keys, std::string_view key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<int>(it - keys.begin());
}
}  // namespace

int FilePlace(std::string_view key) {
  // Unlisted keys all share the one fallback value and so tie with each other. It sorts last only
  // while the list has no more than that many entries.
  return indexOf(FileKeys(), key).value_or(kDefaultSettingOrder);
}
int DisplayPlace(std::string_view key) {
  return indexOf(DisplayKeys(), key).value_or(kDefaultSettingOrder);
}
std::optional<int> EnvPlace(std::string_view key) {
  // The empty result is passed on instead of a fallback number, so a caller can tell that
  // url_rewrites, for instance, has no place here at all.
  return indexOf(EnvKeys(), key);
}

}  // namespace quarn::settings
