// The quality fixtures, one test case each, and the registry's claim that
// each shows its rules.
//
// Each testdata/quality page is a page cut down to one pattern the
// pipeline got wrong (the wrong block chosen, a comment thread or a list of
// other stories kept, Markdown left by --trim). Its header says:
//   <!-- rule: REASON -->   the reason (or strategy) it exercises: in mode
//                           "clean" the trace hears it;
//   <!-- from: SET ID -->   the page it was cut from (a corpus set and the
//                           page's id), or "made" for a page written to
//                           the pattern;
//   <!-- mode: MODE -->     (optional) the one mode it is read in, else both;
//   <!-- no row: WHY -->    (only on a fixture no row of the registry
//                           names) why no rule is what it shows;
//   <!-- keep: A|B -->, <!-- once: ... -->, <!-- drop: ... -->: phrases
//                           (<!-- keep in complete only: ... -->: phrases
//                           kept in mode "complete", such as the headline
//                           that in mode "clean" only the title carries);
//   <!-- markdown contains: A|B -->, <!-- markdown lacks: ... -->: text the
//                           Markdown (before --trim) holds or does not
//                           hold in each mode, for what --trim hides.
// What a user gets from the pipeline with --trim holds every "keep" phrase
// in each mode, every "once" phrase exactly once and no "drop" phrase (each
// in mode "clean" only, for pages so marked), and no Markdown link, image
// or escape; the Markdown holds every "markdown contains" text and no
// "markdown lacks" one. The rows of the registry that name a fixture are the rules it
// shows: with them left out it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/post.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"

namespace quarn::extract {
namespace {

std::filesystem::path fixtureDir() {
  return std::filesystem::path(QUARN_SOURCE_DIR) / "extract/testdata/quality";
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(fixtureDir()))
    if (entry.path().extension() == ".html") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string fixturePage(const std::string& name) {
  return lib::base::ReadFile(fixtureDir() / (name + ".html")).value_or("");
}

std::vector<std::string> fixturePhrases(const std::string& page, const std::string& name) {
  std::string open = "<!-- " + name + ": ";
  size_t at = page.find(open);
  if (at == std::string::npos) return {};
  at += open.size();
  size_t end = page.find(" -->", at);
  return lib::base::Split(page.substr(at, end - at), "|");
}

std::vector<std::string> modesOf(const std::string& page) {
  auto named = fixturePhrases(page, "mode");
  if (!named.empty()) return named;
  return {"clean", "complete"};
}

// The rules the registry says a fixture shows.
std::vector<std::string_view> rulesShowing(const std::string& fixture) {
  std::vector<std::string_view> names;
  for (const RuleRow& row : ExtractorRules())
    for (const std::string& f : lib::base::Fields(row.fixtures))
      if (f == fixture) names.push_back(row.name);
  return names;
}

struct Reading {
  std::vector<std::string> faults;  // what the answer got wrong
  std::vector<std::string> heard;   // the trace's reasons, in order
};

// The fixture's page read in one mode with the rules off left out.
Reading readFixture(const std::string& page, const std::string& mode, const RulesOff& off) {
  Reading out;
  Extractor ex(
      mode,
      [&](const TraceReason& reason, const lib::html::Selection&) {
        out.heard.push_back(reason.name);
      },
      off);
  auto r = ex.Extract(Background(), "https://example.com/news/story", page);
  if (!r) {
    out.faults.push_back("extract failed: " + r.error().Message());
    return out;
  }
  std::string text = PostProcess(r->markdown, true, 0);
  bool clean = mode == "clean";
  auto keeps = fixturePhrases(page, "keep");
  // A headline the answer's title carries leaves the text in mode "clean".
  if (!clean)
    for (auto& k : fixturePhrases(page, "keep in complete only")) keeps.push_back(k);
  for (auto& keep : keeps)
    if (!lib::base::Contains(text, keep)) out.faults.push_back("lost \"" + keep + "\"");
  bool onceInCleanOnly = lib::base::Contains(page, "<!-- once in clean only");
  auto onces = onceInCleanOnly ? (clean ? fixturePhrases(page, "once in clean only")
                                        : std::vector<std::string>{})
                               : fixturePhrases(page, "once");
  for (auto& once : onces) {
    size_t at = text.find(once);
    if (at == std::string::npos || text.find(once, at + 1) != std::string::npos)
      out.faults.push_back("not once \"" + once + "\"");
  }
  // A page marked "drop in clean only" holds its "drop" phrases in mode
  // "clean" only, as it does its "drop in clean only" ones.
  bool dropInCleanOnly = lib::base::Contains(page, "<!-- drop in clean only");
  if (clean || !dropInCleanOnly) {
    auto drops = fixturePhrases(page, "drop");
    if (dropInCleanOnly)
      for (auto& d : fixturePhrases(page, "drop in clean only")) drops.push_back(d);
    for (auto& drop : drops)
      if (lib::base::Contains(text, drop)) out.faults.push_back("kept \"" + drop + "\"");
  }
  for (std::string_view form : {"](", "\\[", "\\*", "&lt;", "&gt;"})
    if (lib::base::Contains(text, form)) out.faults.push_back("left " + std::string(form));
  // The Markdown itself, before --trim, for what only it shows (its links).
  bool markdownFault = false;
  for (auto& want : fixturePhrases(page, "markdown contains"))
    if (!lib::base::Contains(r->markdown, want)) {
      out.faults.push_back("Markdown lost \"" + want + "\"");
      markdownFault = true;
    }
  for (auto& unwanted : fixturePhrases(page, "markdown lacks"))
    if (lib::base::Contains(r->markdown, unwanted)) {
      out.faults.push_back("Markdown kept \"" + unwanted + "\"");
      markdownFault = true;
    }
  if (markdownFault) out.faults.push_back("in the Markdown (" + mode + "):\n" + r->markdown);
  if (!out.faults.empty()) out.faults.push_back("in the text (" + mode + "):\n" + text);
  return out;
}

class QualityFixture : public testing::TestWithParam<std::string> {};

TEST_P(QualityFixture, Holds) {
  std::string page = fixturePage(GetParam());
  ASSERT_FALSE(page.empty());
  auto rule = fixturePhrases(page, "rule");
  ASSERT_EQ(rule.size(), 1u) << "names no rule";
  for (const std::string& mode : modesOf(page)) {
    Reading r = readFixture(page, mode, {});
    EXPECT_TRUE(r.faults.empty()) << mode << ": " << lib::base::Join(r.faults, "; ");
    if (mode == "clean") {
      EXPECT_NE(std::find(r.heard.begin(), r.heard.end(), rule[0]), r.heard.end())
          << rule[0] << " never acted; heard " << lib::base::Join(r.heard, ", ");
    }
  }
}

// The header says where the page's shape came from: a page of a corpus
// set, or "made".
TEST_P(QualityFixture, SaysWhereItCameFrom) {
  std::string page = fixturePage(GetParam());
  auto from = fixturePhrases(page, "from");
  ASSERT_EQ(from.size(), 1u) << "no from: line";
  auto words = lib::base::Fields(from[0]);
  static const std::set<std::string> kSets = {
      "readability-test-pages", "news-gn1",      "wcxb-dev",
      "traf-eval-dev",          "cleaneval-dev", "dragnet-dev"};
  EXPECT_TRUE(from[0] == "made" || (words.size() == 2 && kSets.contains(words[0])))
      << "from: " << from[0];
}

// With the rules the registry says it shows left out, the fixture fails:
// it shows those rules, not others.
TEST_P(QualityFixture, FailsWithItsRulesOff) {
  std::string page = fixturePage(GetParam());
  auto rules = rulesShowing(GetParam());
  // A fixture no row names says why: it shows where a rule must not act
  // (with the rule off it holds all the more), or what the strategies'
  // order and the converter do, which are no rows.
  auto noRow = fixturePhrases(page, "no row");
  if (rules.empty()) {
    ASSERT_EQ(noRow.size(), 1u) << "no row of the registry names it, and its header says no "
                                   "\"no row:\" reason";
    GTEST_SKIP() << "no row: " << noRow[0];
  }
  EXPECT_TRUE(noRow.empty()) << "rows name it, yet its header says \"no row:\"";
  auto off = RulesOff::Named(rules);
  ASSERT_TRUE(off) << off.error().Message();
  bool failed = false;
  for (const std::string& mode : modesOf(page))
    failed = failed || !readFixture(page, mode, *off).faults.empty();
  EXPECT_TRUE(failed) << "still passes with "
                      << lib::base::Join(std::vector<std::string>(rules.begin(), rules.end()), ",")
                      << " off";
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Quality, QualityFixture, testing::ValuesIn(fixtureNames()), testName);

// Every row names a fixture that shows it.
TEST(RuleRegistry, EveryRowNamesAFixture) {
  for (const RuleRow& row : ExtractorRules())
    EXPECT_FALSE(lib::base::Fields(row.fixtures).empty()) << row.name << " names no fixture";
}

// Every fixture a row names is a fixture.
TEST(RuleRegistry, NamesOnlyFixturesThatExist) {
  auto names = fixtureNames();
  for (const RuleRow& row : ExtractorRules())
    for (const std::string& f : lib::base::Fields(row.fixtures))
      EXPECT_TRUE(std::binary_search(names.begin(), names.end(), f)) << row.name << " names " << f;
}

}  // namespace
}  // namespace quarn::extract
