#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/internal.h"
#include "lib/base/format.h"
#include "settings/core.h"

namespace quarn::config {
namespace {

using settings::FindCoreSetting;

// One check, three wordings: the same refused value reads differently from
// a loaded file, a variable and `config set`, and a refusal stores nothing.
TEST(StoreCore, EachSourceWordsTheFailureItsWay) {
  constexpr auto kFile = ValueSource::kFile;
  constexpr auto kEnv = ValueSource::kEnvironment;
  constexpr auto kSet = ValueSource::kConfigSet;
  struct {
    std::string key;
    std::string text;
    ValueSource from;
    std::string want;  // empty: accepted
  } cases[] = {
      {"limit", "0", kFile, R"(limit: must be a positive integer, got "0")"},
      {"limit", "0", kEnv, R"(must be a positive integer, got "0")"},
      {"limit", "0", kSet, R"(limit: must be a positive integer, got "0")"},
      {"external_pdf_to_md_converter_timeout_sec", "x", kEnv,
       R"(must be a positive integer, got "x")"},
      {"external_pdf_to_md_converter_timeout_sec", "x", kSet,
       "external_pdf_to_md_converter_timeout_sec must be a positive integer"},
      {"cache_ttl", "soon", kFile, R"(cache_ttl: must be a duration (e.g. 1h, 30m), got "soon")"},
      {"cache_ttl", "soon", kSet, R"(cache_ttl: must be a duration (e.g. 1h, 30m), got "soon")"},
      {"mcp_tools", "[1]", kSet,
       "mcp_tools must be a JSON array of strings or a comma-separated list: value must be a "
       "string, not a number"},
      {"mcp_tools", "nope", kEnv,
       R"(unknown tool "nope" (valid: search, code, docs, scrape, crawl, tag))"},
      {"mcp_tools", "nope", kSet,
       R"(invalid mcp_tools: unknown tool "nope" (valid: search, code, docs, scrape, crawl, tag))"},
      {"spa_markers", R"(["a", " "])", kSet,
       "spa_markers[1] is blank; markers must be non-empty substrings"},
      {"user_agent", "a\nb", kEnv, ""},
      {"user_agent", "a\nb", kSet, "user_agent must not contain control characters"},
      {"extract_mode", "bad", kSet,
       R"(invalid extract_mode: unknown extract_mode "bad" (valid: clean, complete))"},
  };
  for (const auto& t : cases) {
    const auto* row = FindCoreSetting(t.key);
    ASSERT_NE(row, nullptr) << t.key;
    Config c = settings::Defaults();
    const Config before = c;
    Error err = StoreCore(*row, c, t.text, t.from);
    EXPECT_EQ(err ? err.Message() : "", t.want) << t.key << " " << t.text;
    if (err) {
      EXPECT_EQ(c, before) << t.key;
    }
  }
}

// The converter command's check comes from the caller; without one the
// command line is taken as it is.
TEST(StoreCore, ConverterCommandIsCheckedByTheHandedCheck) {
  const auto* row = FindCoreSetting("external_pdf_to_md_converter_command");
  ASSERT_NE(row, nullptr);
  SetChecks checks{[](std::string_view cmd) {
    return cmd == "bad" ? lib::base::NewError("unterminated quote") : Error();
  }};
  Config c = settings::Defaults();
  Error err = StoreCore(*row, c, "bad", ValueSource::kConfigSet, checks);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid external_pdf_to_md_converter_command: unterminated quote");
  EXPECT_TRUE(c.external_pdf_to_md_converter_command.empty());
  EXPECT_FALSE(StoreCore(*row, c, "bad", ValueSource::kEnvironment, checks));  // stored as given
  EXPECT_EQ(c.external_pdf_to_md_converter_command, "bad");
  EXPECT_FALSE(StoreCore(*row, c, "tool {input}", ValueSource::kConfigSet));
  EXPECT_EQ(c.external_pdf_to_md_converter_command, "tool {input}");
}

// A loaded file's values are checked one check at a time (numbers, the
// duration, then the backends), and each refused one is put back to its
// default while a good backend is kept trimmed.
TEST(StoreCore, FileChecksPutDefaultsBack) {
  Config c = settings::Defaults();
  c.backend = "nope";
  c.limit = -2;
  c.code_backend = " github ";
  c.cache_ttl = settings::DurationValue::Read("forever");
  std::vector<std::string> got;
  for (const Error& e : checkFileSettings(c))
    got.push_back(e.Message().substr(0, e.Message().find(':')));
  EXPECT_EQ(got, (std::vector<std::string>{"limit", "cache_ttl", "backend"}));
  const Config def = settings::Defaults();
  EXPECT_EQ(c.limit, def.limit);
  EXPECT_EQ(c.cache_ttl, def.cache_ttl);
  EXPECT_EQ(c.backend, def.backend);
  EXPECT_EQ(c.code_backend, "github");
}

}  // namespace
}  // namespace quarn::config
