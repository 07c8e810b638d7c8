
/*
 * Tests the rule registry as data and its switches at work. The first tests walk the joined rows
 * and hold them against what they must agree with: the known phases, the vocabulary's word lists
 * and the pruner's pass table. The later ones parse lists of rule names, then run a whole
 * extraction with a rule on and off, listening to the trace for the rule's name and looking in the
 * Markdown for the text it removes.
 */
#include "extract/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/rule_rows.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/semantic/vocabulary.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"

namespace quarn::extract {
namespace {

TEST(RuleRegistry, RowsAreNamedOnceWithAPhaseASummaryAndAFunction) {
  static const std::set<std::string_view> kPhases = {"prepare", "root",   "prune",
                                                     "weigh",   "extent", "markdown"};
  std::set<std::string_view> names;
  for (const RuleRow& row : ExtractorRules()) {
    // insert reports false in second when the name is already there, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
    EXPECT_TRUE(kPhases.contains(row.phase)) << row.name << ": " << row.phase;
    EXPECT_FALSE(row.summary.empty()) << row.name;
    EXPECT_FALSE(row.function.empty()) << row.name;
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos)
        << row.name;
  }
  EXPECT_EQ(ExtractorRules().size(), kRuleCount);
}

// The word lists a row names are lists the vocabulary has (the functions
// and records are names the compiler checks where they are defined).
TEST(RuleRegistry, ListsAreTheVocabularys) {
  std::set<std::string_view> known;
  for (const semantic_detail::wordList& list : semantic_detail::wordLists())
    known.insert(list.name);
  size_t named = 0;
  for (const RuleRow& row : ExtractorRules())
    for (const std::string& list : lib::base::Split(row.lists, ", "))
      if (!list.empty()) {
        ++named;
        EXPECT_TRUE(known.contains(list)) << row.name << ": " << list;
      }
  // Guards against an empty success: if no row named a list, the loop above would check nothing
  // and still pass.
  EXPECT_GT(named, 0u);
}

// The prune phase is the pass table, row for row.
TEST(RuleRegistry, PrunePhaseIsThePassTable) {
  auto passes = semantic_detail::prunePasses();
  // Stops the test here on a mismatch, because the loop below uses the pass index to reach into
  // the rows. The expected number is 70 - 24 + 1 = 47.
  ASSERT_EQ(passes.size(), kPassRules);
  for (size_t i = 0; i < passes.size(); ++i) {
    const RuleRow& row = ExtractorRules()[kFirstPassRule + i];
    EXPECT_EQ(row.name, passes[i].name);
    EXPECT_EQ(row.phase, "prune");
  }
  // Rows 0 to 23 come before the first pass; a prune row among them would mean the block starts
  // earlier than kFirstPassRule says.
  for (size_t i = 0; i < kFirstPassRule; ++i)
    EXPECT_NE(ExtractorRules()[i].phase, "prune") << ExtractorRules()[i].name;
}

TEST(RulesOff, ParsesNamesAndRefusesUnknownOnes) {
  auto none = RulesOff::Parse("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto two = RulesOff::Parse(" story-extent,named ,,");
  ASSERT_TRUE(two) << two.error().Message();
  // The names come back in the registry's order, not in the order they were given.
  EXPECT_EQ(two->Names(), (std::vector<std::string_view>{"named", "story-extent"}));
  EXPECT_TRUE(two->Off(static_cast<size_t>(ruleId::story_extent)));
  EXPECT_FALSE(ruleOn(*two, ruleId::named));
  EXPECT_TRUE(ruleOn(*two, ruleId::comments));

  // An underscore for a hyphen, an unknown name after a good one, and a capital letter each refuse
  // the whole list.
  for (const char* bad : {"story_extent", "named,nope", "Named"}) {
    auto r = RulesOff::Parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("no extraction rule is named \"")) << bad;
  }
  auto r = RulesOff::Parse("named,nope");
  EXPECT_EQ(r.error().Message(), "no extraction rule is named \"nope\"");
}

// A rule left out acts no more: the pass's reason is never heard, and the
// page keeps what it removed.
TEST(RulesOff, LeavesThePassOut) {
  std::string story;
  for (int i = 0; i < 6; ++i)
    story +=
        "<p>The council met on Tuesday evening to settle the budget for the coming year, "
        "and the debate ran long into the night before the final vote was taken.</p>";
  std::string page = "<html><body><main><article><h1>Budget</h1>" + story +
                     "<div class=\"social-share\">Share this on every network you use</div>"
                     "</article></main></body></html>";
  // Both runs use the same page. With the rule on, its name is heard and the share line is gone;
  // with it off, the name is not heard and the line stays.
  for (bool off : {false, true}) {
    std::vector<std::string> heard;
    // The story's extent would cut the share line after the story too.
    auto without = RulesOff::Parse(off ? "named,story-extent" : "");
    ASSERT_TRUE(without);
    Extractor ex(
        "clean",
        [&](const TraceReason& reason, const lib::html::Selection&) {
          heard.push_back(reason.name);
        },
        *without);
    auto r = ex.Extract(Background(), "https://example.com/budget", page);
    ASSERT_TRUE(r);
    bool named = std::find(heard.begin(), heard.end(), "named") != heard.end();
    EXPECT_EQ(named, !off);
    EXPECT_EQ(r->markdown.find("Share this on every network") != std::string::npos, off);
  }
}

}  // namespace
}  // namespace quarn::extract
