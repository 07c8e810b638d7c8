/*
 * Pins what users and other code can see of the search registry: the order of the rows, their
 * names and settings, and the exact error texts. Most tests start from the default configuration
 * and change only the value under test. No test sends a request, so a null client is enough
 * wherever a backend is built.
 */
#include <gtest/gtest.h>

#include "lib/base/format.h"
#include "search/auto.h"
#include "search/search.h"
#include "settings/config.h"

namespace quarn::search {
namespace {

Config Empty() {
  return settings::Defaults();
}

// A new, moved or renamed row has to be reflected here on purpose. The last two checks show that
// an empty name and a capitalised "Auto" are not accepted.
TEST(Registry, OrderAndLists) {
  EXPECT_EQ(
      AvailableBackends(),
      (std::vector<std::string>{"brave", "ddg", "searxng", "exa", "firecrawl", "keenable", "tavily",
                                "tinyfish", "parallel", "serpbase", "degoog", "serply", "youcom"}));
  EXPECT_EQ(SelectableBackends().front(), "auto");
  EXPECT_EQ(
      DescriptionNames(),
      "Brave, DuckDuckGo, SearXNG, Exa, Firecrawl, Keenable, Tavily, TinyFish, Parallel, SerpBase, "
      "Degoog, Serply, or You.com");
  EXPECT_TRUE(IsBackend("auto"));
  EXPECT_TRUE(IsBackend("ddg"));
  EXPECT_FALSE(IsBackend(""));
  EXPECT_FALSE(IsBackend("Auto"));
}

// Spoils one returned list and fetches a fresh one, which must still hold the original id and
// setting.
TEST(Registry, ProvidersAreCopies) {
  auto rows = Providers();
  ASSERT_EQ(rows.size(), 13u);
  rows[0].settings.clear();
  rows[0].id = "changed";
  EXPECT_EQ(Providers()[0].id, "brave");
  EXPECT_EQ(Providers()[0].settings.size(), 1u);
}

TEST(Registry, Settings) {
  struct Want {
    std::string key, plural;
  };
  std::vector<Want> want = {
      {"brave_api_key", "brave_api_keys"},
      {"searxng_url", ""},
      {"exa_api_key", "exa_api_keys"},
      {"firecrawl_api_key", "firecrawl_api_keys"},
      {"firecrawl_url", ""},
      {"keenable_api_key", "keenable_api_keys"},
      {"tavily_api_key", "tavily_api_keys"},
      {"tinyfish_api_key", "tinyfish_api_keys"},
      {"parallel_api_key", "parallel_api_keys"},
      {"serpbase_api_key", "serpbase_api_keys"},
      {"degoog_url", ""},
      {"serply_api_key", "serply_api_keys"},
      {"youcom_api_key", "youcom_api_keys"},
  };
  std::vector<Setting> got;
  // Flattens the settings of the rows into one list, so that the index checks below depend on the
  // registry order.
  for (const auto& p : Providers())
    for (const auto& s : p.settings) got.push_back(s);
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same counter.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].plural, want[i].plural);
    // A plural key marks a key pool, and pools are exactly the settings that must be secret. The
    // doctor gate holds for the pools and, among the plain URLs, for degoog_url alone.
    bool pool = !want[i].plural.empty();
    EXPECT_EQ(got[i].secret, pool);
    EXPECT_EQ(got[i].gate_doctor, pool || want[i].key == "degoog_url");
  }
  // By the table above, index 1 is searxng_url and index 4 is firecrawl_url.
  EXPECT_TRUE(got[1].always);
  EXPECT_EQ(got[1].default_value, kDefaultSearxngURL);
  EXPECT_TRUE(got[4].display);
}

// Separates two kinds of failure. A name with no row, including one with the wrong case, carries
// ErrUnknownBackend; a known backend without its key returns its own setup text instead.
TEST(Registry, UnknownAndUnusableNames) {
  auto bing = NewFromConfig(Empty(), "bing", "", nullptr);
  ASSERT_FALSE(bing);
  EXPECT_TRUE(lib::base::Is(bing.error(), ErrUnknownBackend));
  EXPECT_EQ(bing.error().Message(),
            "unknown search backend \"bing\" (available: auto, brave, ddg, searxng, exa, "
            "firecrawl, keenable, "
            "tavily, tinyfish, parallel, serpbase, degoog, serply, youcom)");
  auto upper = NewFromConfig(Empty(), "Brave", "", nullptr);
  ASSERT_FALSE(upper);
  EXPECT_TRUE(lib::base::Is(upper.error(), ErrUnknownBackend));

  auto brave = NewFromConfig(Empty(), "brave", "", nullptr);
  ASSERT_FALSE(brave);
  EXPECT_FALSE(lib::base::Is(brave.error(), ErrUnknownBackend));
  EXPECT_EQ(brave.error().Message(), Lookup("brave")->setup);
  EXPECT_EQ(brave.error().Message(),
            "brave: API key not set (get one free at https://brave.com/search/api/ then: quarn "
            "config set "
            "brave_api_key <key>)");
}

// Uses a backend that builds without any key, so the call succeeds and the unchanged caller
// configuration can be checked.
TEST(Registry, OverrideLandsInCopyOnly) {
  Config cfg = Empty();
  auto s = NewFromConfig(cfg, "parallel", "http://other:9000", nullptr);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(cfg.String("searxng_url"), "");
}

// With the defaults, no row is configured or required. Naming a backend makes that one required
// and no other, while degoog becomes required through its URL alone.
TEST(Registry, ConfiguredAndRequired) {
  Config cfg = Empty();
  for (const auto& p : Providers()) {
    EXPECT_FALSE(p.Configured(cfg)) << p.id;
    EXPECT_FALSE(p.Required(cfg)) << p.id;  // backend is "auto"
  }
  cfg.backend = "exa";
  EXPECT_TRUE(Lookup("exa")->Required(cfg));
  EXPECT_FALSE(Lookup("brave")->Required(cfg));

  Config d = Empty();
  d.SetProvider("degoog_url", "http://localhost:4444");
  EXPECT_TRUE(Lookup("degoog")->Configured(d));
  EXPECT_TRUE(Lookup("degoog")->Required(d));

  Config sx = Empty();
  sx.SetProvider("searxng_url", "http://search.lan");
  // Unlike degoog, searxng does not count as configured merely because its URL is set.
  EXPECT_FALSE(Lookup("searxng")->Configured(sx));
}

// Fills the optional fields out of order to show that the output follows the record's field order,
// with the description ahead of the backends.
TEST(Registry, ResultJSON) {
  Hit r;
  r.title = "T";
  r.url = "u";
  EXPECT_EQ(*lib::json::Marshal(r), R"({"title":"T","url":"u"})");
  r.backends = {"a", "b"};
  r.description = "d";
  EXPECT_EQ(*lib::json::Marshal(r),
            R"({"title":"T","url":"u","description":"d","backends":["a","b"]})");
}

}  // namespace
}  // namespace quarn::search
