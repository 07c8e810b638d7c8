/*
 * Exercises the checks that clean up setting values and the lists that describe the settings. The
 * validator tests feed text or name lists in and compare either the cleaned value or the exact
 * error. The schema tests compare the gathered provider rows with a written-out table, then follow
 * them into the saved file and the discovery output. The last tests hold the combined list and the
 * place lists against each other, so a setting added in one spot but forgotten in another makes a
 * test fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "httpx/origin.h"
#include "lib/testkit/env.h"
#include "settings/core.h"
#include "settings/places.h"

namespace quarn::config {
namespace {

using Strings = std::vector<std::string>;

// Blank input is valid and stays blank, case and outer spaces are ignored, and the error repeats
// the input untouched, as " fast " shows.
TEST(Validators, ExtractMode) {
  struct Case {
    std::string in, out, err;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t ", "", ""},
      {"clean", "clean", ""},
      {"COMPLETE", "complete", ""},
      {" fast ", "", R"(unknown extract_mode " fast " (valid: clean, complete))"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeExtractMode(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(Validators, HTTPHeaders) {
  const std::string shape =
      "must be a JSON object of origin \u2192 {header: value}, e.g. "
      "{\"https://searx.example.com\":{\"CF-Access-Client-Id\":\"\u2026\"}}";
  // These fail at different stages: "{" and the empty text do not parse, null parses but is
  // refused by its own test, and the others have the wrong type somewhere inside. They must share
  // one message, so the text given, "secret-value" included, is not repeated.
  for (const char* bad : {"null", "[]", R"({"https://a.example":{"X":1}})", "{", "",
                          R"({"https://a.example":"secret-value"})"}) {
    auto got = ParseHTTPHeaders(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), shape) << bad;
  }

  // An object with no origins is valid, unlike null: it means no extra headers.
  auto empty = ParseHTTPHeaders("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Spelled as given, not canonicalised.
  auto ok = ParseHTTPHeaders(R"({"HTTPS://Searx.Example":{"cf-access-client-id":"v"}})");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok,
            (settings::HTTPHeaderMap{{"HTTPS://Searx.Example", {{"cf-access-client-id", "v"}}}}));

  // The shared client's validation error comes back unwrapped.
  settings::HTTPHeaderMap bad = {{"ftp://a.example", {{"X", "v"}}}};
  // The well-formed object passes decoding and fails on its origin, so the expected text is taken
  // straight from the validator.
  Error want = httpx::ValidateOriginHeaders(bad);
  ASSERT_TRUE(want);
  auto got = ParseHTTPHeaders(R"({"ftp://a.example":{"X":"v"}})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), want.Message());
}

// Covers the order of the result as well as the errors: names come back in canonical order
// whatever order they were given in.
TEST(Validators, MCPTools) {
  const std::string valid = "(valid: search, code, docs, scrape, crawl, tag)";
  struct Case {
    Strings in, out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{"Tag", " search "}, {"search", "tag"}, ""},
      {{"tag", "crawl", "scrape", "docs", "code", "search"},
       {"search", "code", "docs", "scrape", "crawl", "tag"},
       ""},
      {{"search", "SEARCH"}, {}, "duplicate tool \"search\" " + valid},
      {{"search", ""}, {}, "tool name is blank " + valid},
      {{"web"}, {}, "unknown tool \"web\" " + valid},
      {{"Web ", "search", "search"}, {}, "unknown tool \"web\" " + valid},  // first failure wins
  };
  for (const auto& c : cases) {
    auto got = NormalizeMCPTools(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
  Strings names = MCPToolNames();
  EXPECT_EQ(names, (Strings{"search", "code", "docs", "scrape", "crawl", "tag"}));
  // Changing the returned list must not show in the next call, which holds because the function
  // returns by value.
  names[0] = "changed";
  EXPECT_EQ(MCPToolNames()[0], "search");
}

// The order expected here is that of the registries, search then code then docs. It differs from
// the order of the saved file, which has its own test below.
TEST(ProviderSchema, GatheredInRegistryOrder) {
  struct Row {
    std::string key, plural;
    bool secret, manual_env;
  };
  const std::vector<Row> want = {
      {"brave_api_key", "brave_api_keys", true, false},
      {"searxng_url", "", false, false},
      {"exa_api_key", "exa_api_keys", true, false},
      {"firecrawl_api_key", "firecrawl_api_keys", true, false},
      {"firecrawl_url", "", false, false},
      {"keenable_api_key", "keenable_api_keys", true, false},
      {"tavily_api_key", "tavily_api_keys", true, false},
      {"tinyfish_api_key", "tinyfish_api_keys", true, false},
      {"parallel_api_key", "parallel_api_keys", true, false},
      {"serpbase_api_key", "serpbase_api_keys", true, false},
      {"degoog_url", "", false, false},
      {"serply_api_key", "serply_api_keys", true, false},
      {"youcom_api_key", "youcom_api_keys", true, false},
      {"sourcegraph_url", "", false, false},
      {"github_token", "", true, true},
      {"context7_api_key", "", true, false},
  };
  // Plain auto copies the list behind the const reference. That makes the change to got[0] further
  // down legal and keeps it away from the shared rows.
  auto got = ProviderSettings();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    const auto& g = got[i];
    SCOPED_TRACE(w.key);
    EXPECT_EQ(g.key, w.key);
    EXPECT_EQ(g.plural, w.plural);
    EXPECT_EQ(g.secret, w.secret);
    EXPECT_EQ(g.manual_env, w.manual_env);
  }
  // The indexes follow the table above: 1 is searxng_url and 14 is github_token, so a new row
  // placed before either shifts them.
  EXPECT_TRUE(got[1].always);
  EXPECT_TRUE(got[14].token);
  EXPECT_EQ(got[1].default_value, "http://localhost:8081");

  // A fresh list each time.
  got[0].key = "changed";
  EXPECT_EQ(ProviderSettings()[0].key, "brave_api_key");
}

// The provider keys as the saved file lists them, each pool's list right
// after its first key.
TEST(ProviderSchema, FileListsProviderKeysInOrder) {
  // Gives a value to each provider key and each pool list, so that none can be missing from the
  // saved text for being empty.
  Config cfg = Defaults();
  std::vector<std::string> keys;
  for (const auto& st : ProviderSettings()) {
    keys.push_back(st.key);
    cfg.SetProvider(st.key, "v-" + st.key);
    if (!st.plural.empty()) {
      keys.push_back(st.plural);
      cfg.SetProvider(st.plural, Strings{"w-" + st.key});
    }
  }
  // The record is given the provider rows before it is written, so the output can be compared with
  // the schema's keys.
  auto text = cfg.WithSettings(ProviderSettings()).MarshalJSON();
  ASSERT_TRUE(text) << text.error().Message();
  std::vector<std::pair<size_t, std::string>> at;
  for (const auto& k : keys) {
    // Searching with both quotes and the colon keeps "brave_api_key" from matching inside
    // "brave_api_keys".
    size_t pos = text->find("\"" + k + "\":");
    ASSERT_NE(pos, std::string::npos) << k;
    at.emplace_back(pos, k);
  }
  // Sorting by position in the text turns the registry order of keys into the order the file
  // really uses: searxng_url moves ahead of brave_api_key, for example.
  std::sort(at.begin(), at.end());
  std::vector<std::string> got;
  for (auto& [pos, k] : at) got.push_back(k);
  const Strings want = {
      "searxng_url",       "brave_api_key",     "brave_api_keys",     "exa_api_key",
      "exa_api_keys",      "firecrawl_api_key", "firecrawl_api_keys", "firecrawl_url",
      "keenable_api_key",  "keenable_api_keys", "tavily_api_key",     "tavily_api_keys",
      "serpbase_api_key",  "serpbase_api_keys", "youcom_api_key",     "youcom_api_keys",
      "context7_api_key",  "sourcegraph_url",   "github_token",       "tinyfish_api_key",
      "tinyfish_api_keys", "parallel_api_key",  "parallel_api_keys",  "degoog_url",
      "serply_api_key",    "serply_api_keys",
  };
  EXPECT_EQ(got, want);
}

TEST(ProviderSchema, DiscoveryNeverShowsSecrets) {
  // A record without an environment: no GitHub token from one.
  Config cfg = Defaults();
  // Each secret value set here contains the word "secret", so one search of the joined output
  // covers them together.
  cfg.SetProvider("brave_api_key", "brave-secret-1");
  cfg.SetProvider("brave_api_keys", Strings{"brave-secret-2"});
  cfg.SetProvider("context7_api_key", "c7-secret");
  cfg.SetProvider("degoog_url", "http://127.0.0.1:4444");
  auto fields = ProviderDiscovery(cfg);
  std::string all;
  std::vector<std::string> names;
  for (const auto& f : fields) {
    names.push_back(f.name);
    all += f.name + "=" + f.value.Compact() + "\n";
  }
  // The message prints the whole output on failure; the values are made up, so that gives nothing
  // away.
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_NE(all.find("http://127.0.0.1:4444"), std::string::npos) << all;
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // A secret is reported by a name ending in _set in place of its value, while a plain setting
  // such as searxng_url appears under its own key.
  EXPECT_TRUE(has("brave_api_key_set"));
  EXPECT_TRUE(has("context7_api_key_set"));
  EXPECT_TRUE(has("searxng_url"));
}

TEST(ProviderSchema, BackendLists) {
  Strings search = AvailableBackends();
  Strings selectable = SelectableBackends();
  ASSERT_FALSE(search.empty());
  // The selectable list is "auto" followed by the available backends in the same order, hence one
  // entry longer.
  ASSERT_EQ(selectable.size(), search.size() + 1);
  EXPECT_EQ(selectable[0], "auto");
  EXPECT_TRUE(std::equal(search.begin(), search.end(), selectable.begin() + 1));
  EXPECT_FALSE(AvailableCodeBackends().empty());
  EXPECT_FALSE(AvailableDocBackends().empty());
}

// The readers walk one list and tell a row by its part: the core rows come
// first and hold a core part only, the providers' hold none, so a core row
// that set a provider field (a plural, a token) would be a fault the
// readers ignore.
TEST(AllSettingsTest, CoreRowsFirstEachWithItsPartOnly) {
  const auto& rows = AllSettings();
  const auto& core = settings::CoreSettings();
  // With the sizes adding up, the index alone tells the two parts apart in the loop: below
  // core.size() is core, the rest are providers'.
  ASSERT_EQ(rows.size(), core.size() + ProviderSettings().size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const settings::Setting& row = *rows[i];
    EXPECT_EQ(row.core.has_value(), i < core.size()) << row.key;
    if (!row.core) continue;
    // Compares addresses, not contents: the list has to refer to the core rows themselves and not
    // to copies.
    EXPECT_EQ(&row, &core[i]) << row.key;
    EXPECT_TRUE(row.plural.empty() && !row.token && !row.gate_doctor && !row.resolve &&
                !row.display)
        << row.key;
  }
}

// Every setting has its place in each list, and every listed key is a
// setting (the display also places its own fields): a new row without its
// places would sort last unnoticed.
TEST(PlacesTest, ListsAndRowsAgree) {
  using settings::EnvKeys;
  // Sorts a copy, so the comparisons below ignore order but still notice a missing, extra or
  // repeated key.
  auto sorted = [](const std::vector<std::string_view>& keys) {
    std::vector<std::string> out(keys.begin(), keys.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> all, with_variable;
  for (const settings::Setting* row : AllSettings()) {
    all.push_back(row->key);
    // A manual_env row is left out here because it has no place in the environment list.
    if (!row->manual_env) with_variable.push_back(row->key);
  }
  std::sort(all.begin(), all.end());
  std::sort(with_variable.begin(), with_variable.end());
  EXPECT_EQ(sorted(settings::FileKeys()), all);
  // The display shows all settings plus five fields of its own, which are added before comparing.
  std::vector<std::string> shown = all;
  for (const char* own : {"config_path", "env_overrides", "available_backends",
                          "available_code_backends", "available_doc_backends"})
    shown.emplace_back(own);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(sorted(settings::DisplayKeys()), shown);
  // A provider row with a variable is in the environment list; a core row
  // without one (url_rewrites, spa_markers) is not.
  EXPECT_EQ(sorted(EnvKeys()), with_variable);
  // The two kinds of setting without a place: a core row that no variable can set, and a provider
  // row whose token is looked up separately.
  EXPECT_FALSE(settings::EnvPlace("url_rewrites"));
  EXPECT_FALSE(settings::EnvPlace("github_token"));
}

}  // namespace
}  // namespace quarn::config
