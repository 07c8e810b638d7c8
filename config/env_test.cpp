/*
 * Runs QUARN_ variables through the environment layer and checks what comes out: the table of rows
 * that own a variable, the reading of a single value, the record of overridden settings, and the
 * list of variables held back from a scrubbed environment. The value tests start from Defaults(),
 * chain With() calls to build an Environment in memory and hand both to applyEnv, which changes
 * the Config in place and returns the overrides with a joined error. Table order matters
 * throughout, because overrides and error lines come back in that order and not in the order the
 * variables were set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/internal.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "search/search.h"

namespace quarn::config {
namespace {

namespace base = lib::base;
using Strings = std::vector<std::string>;

// Pins the table's order and secret flags, since both overrides and joined errors follow the row
// order. github_token is absent because it is marked manual_env and so has no row here.
TEST(EnvTable, RowsInOrder) {
  // key, secret
  const std::vector<std::pair<std::string, bool>> want = {
      {"backend", false},
      {"searxng_url", false},
      {"brave_api_key", true},
      {"exa_api_key", true},
      {"firecrawl_api_key", true},
      {"firecrawl_url", false},
      {"keenable_api_key", true},
      {"tavily_api_key", true},
      {"serpbase_api_key", true},
      {"limit", false},
      {"youcom_api_key", true},
      {"cache_ttl", false},
      {"browser", false},
      {"code_backend", false},
      {"docs_backend", false},
      {"context7_api_key", true},
      {"sourcegraph_url", false},
      {"cookie_file", false},
      {"user_agent", false},
      {"mcp_tools", false},
      {"external_pdf_to_md_converter_command", false},
      {"external_pdf_to_md_converter_timeout_sec", false},
      {"extract_mode", false},
      {"http_headers", true},
      {"search_order", false},
      {"tinyfish_api_key", true},
      {"parallel_api_key", true},
      {"degoog_url", false},
      {"serply_api_key", true},
  };
  // Rows are reduced to key and secret flag so that one vector comparison catches a missing,
  // extra, moved or wrongly flagged row.
  std::vector<std::pair<std::string, bool>> got;
  size_t core = 0;
  for (const settings::Setting* row : envSpecs()) {
    got.emplace_back(row->key, row->secret);
    if (row->core) ++core;
  }
  EXPECT_EQ(got, want);
  // Of the 29 rows, 14 carry a core part; the other 15 come from the providers.
  EXPECT_EQ(core, 14u);
  // The variable name is the key in upper case behind QUARN_, with underscores kept.
  EXPECT_EQ(EnvVar("external_pdf_to_md_converter_timeout_sec"),
            "QUARN_EXTERNAL_PDF_TO_MD_CONVERTER_TIMEOUT_SEC");
}

// Applies one variable to the defaults.
struct Applied {
  Config cfg;
  std::vector<Override> overrides;
  Error err;
};
// Starts from a fresh Defaults() on each call, so no case sees a value left by an earlier one. The
// cfg member is passed by reference and holds the result after the call.
Applied ApplyOne(const std::string& var, const std::string& value) {
  Applied a{Defaults(), {}, Error()};
  std::tie(a.overrides, a.err) = applyEnv(a.cfg, base::Environment().With(var, value));
  return a;
}

// An empty err means the value must be accepted; otherwise the full message has to match. The
// check function runs in both cases, which is how a rejected value is shown to leave the record
// untouched.
TEST(EnvApply, Kinds) {
  struct Case {
    std::string var, value;
    std::string err;  // the whole error text; empty when accepted
    std::function<void(const Config&)> check;
  };
  const Config defaults = Defaults();
  // Compares the whole record, so a rejected value that leaked into another member would show too.
  // It holds defaults by reference, so defaults has to stay alive while the cases run.
  auto unchanged = [&](const Config& c) { EXPECT_EQ(c, defaults); };
  const std::vector<Case> cases = {
      {"QUARN_LIMIT", "0", R"(QUARN_LIMIT: must be a positive integer, got "0")", unchanged},
      {"QUARN_LIMIT", "-3", R"(QUARN_LIMIT: must be a positive integer, got "-3")", unchanged},
      {"QUARN_LIMIT", "abc", R"(QUARN_LIMIT: must be a positive integer, got "abc")", unchanged},
      {"QUARN_LIMIT", " 7", R"(QUARN_LIMIT: must be a positive integer, got " 7")", unchanged},
      {"QUARN_LIMIT", "+7", "", [](const Config& c) { EXPECT_EQ(c.limit, 7); }},
      {"QUARN_EXTERNAL_PDF_TO_MD_CONVERTER_TIMEOUT_SEC", "99999999999999999999",
       R"(QUARN_EXTERNAL_PDF_TO_MD_CONVERTER_TIMEOUT_SEC: must be a positive integer, got "99999999999999999999")",
       unchanged},
      {"QUARN_CACHE_TTL", "90m", "",
       [](const Config& c) {
         // The duration keeps its text as written beside the computed length: 90m and 1h30m both
         // give 90 minutes, yet each reads back in its own spelling.
         EXPECT_EQ(c.cache_ttl.text, "90m");
         EXPECT_EQ(c.CacheTTL(), std::chrono::minutes(90));
       }},
      {"QUARN_CACHE_TTL", "-1h", "",
       [](const Config& c) {
         // A negative duration passes this check, unlike a negative limit, which is rejected
         // above.
         EXPECT_EQ(c.cache_ttl.text, "-1h");
         EXPECT_EQ(c.CacheTTL(), -std::chrono::hours(1));
       }},
      {"QUARN_CACHE_TTL", "1h30m", "",
       [](const Config& c) {
         EXPECT_EQ(c.cache_ttl.text, "1h30m");
         EXPECT_EQ(c.CacheTTL(), std::chrono::minutes(90));
       }},
      {"QUARN_CACHE_TTL", "3 days",
       R"(QUARN_CACHE_TTL: must be a duration (e.g. 1h, 30m), got "3 days")", unchanged},
      {"QUARN_BRAVE_API_KEY", " a , b ,a,, ", "",
       [](const Config& c) {
         // The list splits into a, b, a and two blanks. Blanks and the repeated a are dropped, the
         // first key left goes to the single setting and the remaining ones to the plural list.
         EXPECT_EQ(c.String("brave_api_key"), "a");
         EXPECT_EQ(c.Strings("brave_api_keys"), Strings{"b"});
       }},
      {"QUARN_BRAVE_API_KEY", " ,", "QUARN_BRAVE_API_KEY: must contain at least one non-blank key",
       unchanged},
      {"QUARN_MCP_TOOLS", "Scrape,search", "",
       [](const Config& c) {
         // Names are lowered and put in the canonical tool order, so search comes before scrape
         // although the variable lists them the other way round.
         EXPECT_EQ(c.mcp_tools, (Strings{"search", "scrape"}));
       }},
      {"QUARN_MCP_TOOLS", " ,", "", [](const Config& c) { EXPECT_TRUE(c.mcp_tools.empty()); }},
      {"QUARN_MCP_TOOLS", "search,,search",
       R"(QUARN_MCP_TOOLS: duplicate tool "search" (valid: search, code, docs, scrape, crawl, tag))",
       unchanged},
      {"QUARN_EXTRACT_MODE", " Complete ", "",
       [](const Config& c) { EXPECT_EQ(c.extract_mode, "complete"); }},
      {"QUARN_SEARCH_ORDER", " Brave,exa", "",
       [](const Config& c) {
         // Pieces are trimmed and lowered, but the given order is kept because here the order is
         // the setting.
         EXPECT_EQ(c.search_order, (Strings{"brave", "exa"}));
       }},
      {"QUARN_USER_AGENT", "  agent 1 ", "",
       [](const Config& c) { EXPECT_EQ(c.user_agent, "  agent 1 "); }},
      {"QUARN_DEGOOG_URL", "http://127.0.0.1:1", "",
       [](const Config& c) { EXPECT_EQ(c.String("degoog_url"), "http://127.0.0.1:1"); }},
      {"QUARN_LIMIT", "", "", unchanged},  // empty counts as unset
      // The backends pass the same check as `config set` and --backend.
      {"QUARN_BACKEND", " exa ", "", [](const Config& c) { EXPECT_EQ(c.backend, "exa"); }},
      {"QUARN_BACKEND", "nope",
       "QUARN_BACKEND: unknown search backend \"nope\" (available: " +
           base::Join(search::SelectableBackends(), ", ") + ")",
       unchanged},
      {"QUARN_CODE_BACKEND", "nope",
       "QUARN_CODE_BACKEND: unknown code backend \"nope\" (available: grepapp, sourcegraph, "
       "github)",
       unchanged},
      {"QUARN_DOCS_BACKEND", "nope",
       "QUARN_DOCS_BACKEND: unknown docs backend \"nope\" (available: context7)", unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var + "=" + c.value);
    Applied a = ApplyOne(c.var, c.value);
    if (c.err.empty()) {
      EXPECT_FALSE(a.err) << a.err.Message();
      // An empty variable counts as unset and leaves no override; an accepted non-empty one leaves
      // exactly one.
      EXPECT_EQ(a.overrides.size(), c.value.empty() ? 0u : 1u);
    } else {
      ASSERT_TRUE(a.err);
      EXPECT_EQ(a.err.Message(), c.err);
      EXPECT_TRUE(a.overrides.empty());
    }
    c.check(a.cfg);
  }
}

// Blank pieces of the search order reach its check instead of being dropped as they are for tools
// and keys. So "brave," is a list of two names, the second blank, and fails just like
// "brave,,exa".
TEST(EnvApply, SearchOrderKeepsEmptyPieces) {
  // The expected wording is taken from the check itself, so this test pins the "VAR: reason" form
  // and not the reason's text.
  auto want = NormalizeSearchOrder({"brave", "", "exa"});
  ASSERT_FALSE(want.has_value());
  for (const char* value : {"brave,,exa", "brave,"}) {
    Applied a = ApplyOne("QUARN_SEARCH_ORDER", value);
    ASSERT_TRUE(a.err) << value;
    EXPECT_EQ(a.err.Message(), "QUARN_SEARCH_ORDER: " + want.error().Message());
    EXPECT_TRUE(a.cfg.search_order.empty());
  }
}

// Each override keeps the text the setting had before the variable replaced it, except that a
// secret's former value is left blank.
TEST(EnvApply, OverridesRecordPrevious) {
  base::Environment env;
  env = env.With("QUARN_TAVILY_API_KEY", "t1");
  env = env.With("QUARN_SEARXNG_URL", "http://127.0.0.1:9");
  env = env.With("QUARN_LIMIT", "8");
  env = env.With("QUARN_CONTEXT7_API_KEY", "c7");
  env = env.With("QUARN_HTTP_HEADERS", R"({"https://a.example":{"X-K":"v"}})");
  env = env.With("QUARN_GITHUB_TOKEN", "gh");  // no row: read by the token lookup
  Config cfg = Defaults();
  // Gives the secret an earlier value, so that the blank previous expected below proves it was
  // withheld and not merely unset.
  cfg.SetProvider("tavily_api_key", "old");
  auto [overrides, err] = applyEnv(cfg, env);
  ASSERT_FALSE(err) << err.Message();
  // Table order, not the order of the With() calls: the Tavily variable was set first, but the
  // searxng_url row comes before it.
  const std::vector<Override> want = {
      {"searxng_url", "QUARN_SEARXNG_URL", "http://localhost:8081"},
      {"tavily_api_key", "QUARN_TAVILY_API_KEY", ""},
      {"limit", "QUARN_LIMIT", "5"},
      {"context7_api_key", "QUARN_CONTEXT7_API_KEY", ""},
      {"http_headers", "QUARN_HTTP_HEADERS", ""},
  };
  EXPECT_EQ(overrides, want);
  EXPECT_EQ(cfg.String("tavily_api_key"), "t1");
  EXPECT_EQ(cfg.String("context7_api_key"), "c7");
  // The variable was present in env, yet applyEnv walks the table only, so no provider value was
  // stored for it.
  EXPECT_EQ(cfg.provider_settings.Find("github_token"), nullptr);

  // Index 1 is the Tavily secret and index 2 the limit. A blank previous is left out of the JSON
  // entirely, while a known one is written as text, here "5".
  auto secret = lib::json::Marshal(overrides[1]);
  ASSERT_TRUE(secret);
  EXPECT_EQ(*secret, R"({"key":"tavily_api_key","var":"QUARN_TAVILY_API_KEY"})");
  EXPECT_EQ(*lib::json::Marshal(overrides[2]),
            R"({"key":"limit","var":"QUARN_LIMIT","previous":"5"})");
}

// One bad value must not block the others. The cache variable is set first but its error comes
// second, since the limit row is earlier in the table; the browser value between the two failures'
// neighbours is still applied.
TEST(EnvApply, FailuresJoinedInTableOrderOthersApplied) {
  base::Environment env;
  env = env.With("QUARN_CACHE_TTL", "soon");
  env = env.With("QUARN_LIMIT", "x");
  env = env.With("QUARN_BROWSER", "/usr/bin/chromium");
  Config cfg = Defaults();
  auto [overrides, err] = applyEnv(cfg, env);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "QUARN_LIMIT: must be a positive integer, got \"x\"\n"
            "QUARN_CACHE_TTL: must be a duration (e.g. 1h, 30m), got \"soon\"");
  // Rejected variables leave no override, so the browser is the sole entry.
  ASSERT_EQ(overrides.size(), 1u);
  EXPECT_EQ(overrides[0].key, "browser");
  EXPECT_EQ(cfg.browser, "/usr/bin/chromium");
  EXPECT_EQ(cfg.limit, 5);
  EXPECT_EQ(cfg.cache_ttl, settings::Defaults().cache_ttl);
}

// The set holds the 12 secret rows of the table plus github_token, which has no row there but
// still names a secret variable.
TEST(EnvScrub, SecretVariables) {
  std::set<std::string> want;
  for (const char* key :
       {"brave_api_key", "exa_api_key", "firecrawl_api_key", "keenable_api_key", "tavily_api_key",
        "tinyfish_api_key", "parallel_api_key", "serpbase_api_key", "serply_api_key",
        "youcom_api_key", "github_token", "context7_api_key", "http_headers"}) {
    want.insert(EnvVar(key));
  }
  EXPECT_EQ(secretEnvVars(), want);
}

TEST(EnvScrub, DropsSecretsKeepsTheRest) {
  base::Environment env({"HOME=/home/u", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  // Without secrets the environment comes back entry for entry.
  EXPECT_EQ(ScrubbedEnviron(env), env.Entries());

  // The "secret-" prefix marks each value that must disappear, so the expected list can be worked
  // out from the values without repeating the names.
  for (const auto& name : secretEnvVars()) env = env.With(name, "secret-" + name);
  env = env.With("QUARN_LIMIT", "3");
  env = env.With("QUARN_CONFIG", "/tmp/c.json");
  // GITHUB_TOKEN and GH_TOKEN are not in secretEnvVars(), yet the scrub has to remove them as
  // well.
  env = env.With("GITHUB_TOKEN", "secret-github");
  env = env.With("GH_TOKEN", "secret-gh");
  // Names are matched whole: this one merely begins with a secret's name and must survive. Its
  // value has no "secret-" in it, so the filter below keeps it.
  env = env.With("QUARN_EXA_API_KEY_EXTRA", "not a secret name");
  Strings kept = ScrubbedEnviron(env);
  Strings want;
  for (const auto& entry : env.Entries()) {
    if (entry.find("=secret-") == std::string::npos) want.push_back(entry);
  }
  // Comparing the lists in full also checks that the entries left keep their order.
  EXPECT_EQ(kept, want);
  for (const auto& entry : kept) EXPECT_EQ(entry.find("secret-"), std::string::npos) << entry;
  for (const char* name :
       {"QUARN_LIMIT=3", "QUARN_CONFIG=/tmp/c.json", "QUARN_EXA_API_KEY_EXTRA=not a secret name"}) {
    EXPECT_NE(std::find(kept.begin(), kept.end(), name), kept.end()) << name;
  }
}

}  // namespace
}  // namespace quarn::config
