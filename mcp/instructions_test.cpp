/*
 * Compares the whole instruction text for several tool sets, then checks the number words, the
 * JSON form of the tool annotations and the construction of a server from a configuration. The
 * expected texts are written out here rather than built from the operation table, so a change of
 * wording or of a default there shows up as a failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/testkit/env.h"
#include "mcp/server.h"
#include "settings/config.h"

namespace quarn::mcp {
namespace {

// Ends in a newline because an advice line follows it in each case below; the advice constants
// have none, since the last line of the instructions ends without one.
const std::string kFixedLines =
    "Backend defaults and API keys come from the operator's quarn config; omit the backend "
    "argument to use them (on the CLI, `quarn config` shows the effective settings).\n"
    "Tool errors start with a stable prefix: [validation] and [not_found] mean fix your input "
    "(retrying unchanged will not help); [upstream] is a backend/network failure where retrying "
    "may help; [precondition] means the operator must configure something (e.g. an API key or "
    "browser); [cancelled] means the call was cancelled or timed out.\n";
// The 50 is spelled out, so a new default for the tag limit must be changed here as well.
const std::string kTagLine =
    "Tag show returns the newest 50 bookmarks by default; use limit to bound the index or 0 for "
    "all. Check cache_status before interpreting cached flags, and research warnings before "
    "assuming a bookmark was saved.";
const std::string kScrapeLine =
    "When scraping unknown or potentially large pages, set max_chars (and optionally trim) to "
    "bound the response size.";
const std::string kCrawlLine = "When crawling, set max_chars to bound the response size.";

TEST(Instructions, TextPerToolSet) {
  struct Case {
    std::vector<std::string> tools;
    std::string want;
  };
  // The sets cover one, two and six tools, hence each way of joining clauses, with and without
  // tag. Search with crawl expects the scraping advice alone; crawl with tag expects the tag line
  // before the crawl line.
  const Case cases[] = {
      {{"scrape"},
       "quarn provides one read-only research tool: scrape (fetch URLs as clean markdown).\n"
       "Prefer scrape when you already have the URL.\n" +
           kFixedLines + kScrapeLine},
      {{"crawl", "tag"},
       "quarn provides two research and bookmark tools: crawl (bounded same-host multi-page "
       "crawl) and tag (bookmark sources and revisit them across sessions).\n"
       "Prefer crawl only when one page is not enough and tag to keep and revisit a working set "
       "instead of re-searching.\n" +
           kFixedLines + kTagLine + "\n" + kCrawlLine},
      {{"search", "crawl"},
       "quarn provides two read-only research tools: search (web search) and crawl (bounded "
       "same-host multi-page crawl).\n"
       "Prefer search for the open web and crawl only when one page is not enough.\n" +
           kFixedLines + kScrapeLine},
      {{"tag"},
       "quarn provides one research and bookmark tool: tag (bookmark sources and revisit them "
       "across sessions).\n"
       "Prefer tag to keep and revisit a working set instead of re-searching.\n" +
           kFixedLines + kTagLine},
      {{"search", "code", "docs", "scrape", "crawl", "tag"},
       "quarn provides six research and bookmark tools: search (web search), code (grep public "
       "OSS repos for real-world usage), docs (curated library/API documentation via Context7), "
       "scrape (fetch URLs as clean markdown), crawl (bounded same-host multi-page crawl), and "
       "tag (bookmark sources and revisit them across sessions).\n"
       "Prefer search for the open web, code for code examples, docs for library references, "
       "scrape when you already have the URL, crawl only when one page is not enough, and tag to "
       "keep and revisit a working set instead of re-searching.\n" +
           kFixedLines + kTagLine + "\n" + kScrapeLine},
  };
  for (const auto& c : cases) {
    // Names the tool set in a failure message, as the cases share one assertion.
    SCOPED_TRACE(testing::PrintToString(c.tools));
    EXPECT_EQ(buildServerInstructions(c.tools), c.want);
  }
}

// 10 is the last number with a word and 11 the first in digits.
TEST(Instructions, CountWord) {
  EXPECT_EQ(countWord(0), "zero");
  EXPECT_EQ(countWord(10), "ten");
  EXPECT_EQ(countWord(11), "11");
}

// The whole JSON text is compared, so an extra hint would fail too: the mutating form must leave
// readOnlyHint out rather than send it as false.
TEST(Annotations, WireForm) {
  EXPECT_EQ(*lib::json::Marshal(readOnlyOpenWorld()),
            R"({"openWorldHint":true,"readOnlyHint":true})");
  EXPECT_EQ(*lib::json::Marshal(localMutating()), R"({"openWorldHint":false})");
}

// The test framework makes a new fixture for each test, so each gets its own home_, whose
// environment goes into the configurations.
class NewServerTest : public ::testing::Test {
 protected:
  lib::testkit::HomeRecord home_;
};

// An empty ttl leaves the default cache_ttl in place; any other text is read as given, even one
// that is no duration.
std::shared_ptr<const settings::Config> ConfigWith(const lib::base::Environment& env,
                                                   std::vector<std::string> tools,
                                                   std::string ttl = "") {
  auto cfg = std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(env));
  cfg->mcp_tools = std::move(tools);
  if (!ttl.empty()) cfg->cache_ttl = settings::DurationValue::Read(ttl);
  return cfg;
}

// Each result is asserted before it is dereferenced, and each server that was built is closed.
TEST_F(NewServerTest, EnabledToolsAndErrors) {
  // An empty tool list enables all six tools, in the order the instructions list them.
  auto all = NewServer(ConfigWith(home_.Env(), {}), "v1.2.3");
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ((*all)->tools(),
            (std::vector<std::string>{"search", "code", "docs", "scrape", "crawl", "tag"}));
  EXPECT_TRUE(
      (*all)->instructions().starts_with("quarn provides six research and bookmark tools:"));
  (*all)->Close();

  // The capital letter and the trailing space must not matter: "Scrape " enables scrape, and it is
  // the only tool registered.
  auto one = NewServer(ConfigWith(home_.Env(), {"Scrape "}), "dev");
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ((*one)->tools(), std::vector<std::string>{"scrape"});
  EXPECT_EQ((*one)->registeredTools(), std::vector<std::string>{"scrape"});
  (*one)->Close();

  // A repeated name is refused instead of merged, with a message that lists the valid names.
  auto dup = NewServer(ConfigWith(home_.Env(), {"tag", "tag"}), "dev");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(),
            "duplicate tool \"tag\" (valid: search, code, docs, scrape, crawl, tag)");

  // An unparsable cache_ttl is no construction error: the tag index gets
  // the setting's default.
  auto soon = NewServer(ConfigWith(home_.Env(), {"tag"}, "soon"), "dev");
  ASSERT_TRUE(soon) << soon.error().Message();
  // "soon" is no duration, so the index must report the same lifetime as a default configuration.
  EXPECT_EQ((*soon)->tagIndex().ttl(), settings::Defaults().CacheTTL());
  (*soon)->Close();
}

}  // namespace
}  // namespace quarn::mcp
