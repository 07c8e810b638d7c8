#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "httpx/origin.h"
#include "lib/testkit/env.h"

namespace quarn::config {
namespace {

using Strings = std::vector<std::string>;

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
  for (const char* bad : {"null", "[]", R"({"https://a.example":{"X":1}})", "{", "",
                          R"({"https://a.example":"secret-value"})"}) {
    auto got = ParseHTTPHeaders(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(), shape) << bad;
  }

  auto empty = ParseHTTPHeaders("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Spelled as given, not canonicalised.
  auto ok = ParseHTTPHeaders(R"({"HTTPS://Searx.Example":{"cf-access-client-id":"v"}})");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok,
            (configbase::HTTPHeaderMap{{"HTTPS://Searx.Example", {{"cf-access-client-id", "v"}}}}));

  // The shared client's validation error comes back unwrapped.
  configbase::HTTPHeaderMap bad = {{"ftp://a.example", {{"X", "v"}}}};
  Error want = httpx::ValidateOriginHeaders(bad);
  ASSERT_TRUE(want);
  auto got = ParseHTTPHeaders(R"({"ftp://a.example":{"X":"v"}})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), want.Message());
}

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
  names[0] = "changed";
  EXPECT_EQ(MCPToolNames()[0], "search");
}

TEST(ProviderSchema, GatheredInRegistryOrder) {
  struct Row {
    std::string key, plural;
    bool secret, manual_env;
    int file, discovery, env, validation;
  };
  const std::vector<Row> want = {
      {"brave_api_key", "brave_api_keys", true, false, 2, 3, 2, 2},
      {"searxng_url", "", false, false, 1, 2, 1, 1},
      {"exa_api_key", "exa_api_keys", true, false, 4, 5, 3, 4},
      {"firecrawl_api_key", "firecrawl_api_keys", true, false, 6, 7, 4, 6},
      {"firecrawl_url", "", false, false, 8, 9, 5, 8},
      {"keenable_api_key", "keenable_api_keys", true, false, 9, 10, 6, 9},
      {"tavily_api_key", "tavily_api_keys", true, false, 11, 12, 7, 11},
      {"tinyfish_api_key", "tinyfish_api_keys", true, false, 1000, 1000, 1000, 1000},
      {"parallel_api_key", "parallel_api_keys", true, false, 1000, 1000, 1000, 1000},
      {"serpbase_api_key", "serpbase_api_keys", true, false, 13, 14, 8, 13},
      {"degoog_url", "", false, false, 1000, 1000, 1000, 1000},
      {"serply_api_key", "serply_api_keys", true, false, 1000, 1000, 1000, 1000},
      {"youcom_api_key", "youcom_api_keys", true, false, 15, 16, 9, 15},
      {"sourcegraph_url", "", false, false, 21, 24, 15, 21},
      {"github_token", "", true, true, 22, 25, 0, 22},
      {"context7_api_key", "", true, false, 20, 23, 14, 20},
  };
  auto got = ProviderSettings();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    const auto& g = got[i];
    SCOPED_TRACE(w.key);
    EXPECT_EQ(g.Key, w.key);
    EXPECT_EQ(g.Plural, w.plural);
    EXPECT_EQ(g.Secret, w.secret);
    EXPECT_EQ(g.ManualEnv, w.manual_env);
    EXPECT_EQ(g.FileOrder, w.file);
    EXPECT_EQ(g.DiscoveryOrder, w.discovery);
    EXPECT_EQ(g.EnvOrder, w.env);
    EXPECT_EQ(g.ValidationOrder, w.validation);
  }
  EXPECT_TRUE(got[1].Always);
  EXPECT_TRUE(got[14].Token);
  EXPECT_EQ(got[1].Default, "http://localhost:8081");

  // A fresh list each time.
  got[0].Key = "changed";
  EXPECT_EQ(ProviderSettings()[0].Key, "brave_api_key");
}

TEST(ProviderSchema, DiscoveryNeverShowsSecrets) {
  lib::testkit::TempHome home;  // no GitHub token from the environment
  Config cfg = Defaults();
  cfg.SetProvider("brave_api_key", "brave-secret-1");
  cfg.SetProvider("brave_api_keys", Strings{"brave-secret-2"});
  cfg.SetProvider("context7_api_key", "c7-secret");
  cfg.SetProvider("degoog_url", "http://127.0.0.1:4444");
  auto fields = ProviderDiscovery(cfg);
  std::string all;
  std::vector<std::string> names;
  for (const auto& f : fields) {
    names.push_back(f.Name);
    all += f.Name + "=" + f.Value.Compact() + "\n";
  }
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_NE(all.find("http://127.0.0.1:4444"), std::string::npos) << all;
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("brave_api_key_set"));
  EXPECT_TRUE(has("context7_api_key_set"));
  EXPECT_TRUE(has("searxng_url"));
}

TEST(ProviderSchema, BackendLists) {
  Strings search = AvailableBackends();
  Strings selectable = SelectableBackends();
  ASSERT_FALSE(search.empty());
  ASSERT_EQ(selectable.size(), search.size() + 1);
  EXPECT_EQ(selectable[0], "auto");
  EXPECT_TRUE(std::equal(search.begin(), search.end(), selectable.begin() + 1));
  EXPECT_FALSE(AvailableCodeBackends().empty());
  EXPECT_FALSE(AvailableDocBackends().empty());
}

}  // namespace
}  // namespace quarn::config
