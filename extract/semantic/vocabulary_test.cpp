#include "extract/semantic/vocabulary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/semantic/reasons.h"
#include "lib/base/strings.h"
#include "lib/re/re.h"

namespace quarn::extract::semantic_detail {
namespace {

struct namedRule {
  const char* name;
  const phraseRule& rule;
};

std::vector<namedRule> allRules() {
  return {{"feedback", feedbackPhrase()},
          {"appeal", appealPhrase()},
          {"disclosure", disclosurePhrase()},
          {"tags", taxonomyLabel()},
          {"sign-in", signInPhrase()},
          {"ad-label", adLabel()},
          {"post-nav", postNavLabel()},
          {"skip-link", skipLinkPhrase()},
          {"recirc", recircPhrase()},
          {"apparatus", apparatusHeading()},
          {"thread-label", threadLabel()},
          {"credit", creditLabel()},
          {"post-stamp", postStamp()},
          {"dateline", datelineStamp()},
          {"permalink-text", permalinkWords()},
          {"permalink-label", permalinkLabel()},
          {"time", timeLabel()},
          {"about-author", aboutAuthorLabel()},
          {"about-author", bareAuthorLabel()},
          {"comments", commentName()},
          {"description", descriptionHeading()},
          {"loading", loadingLabel()},
          {"policy", policyHeading()},
          {"poster-field", posterField()},
          {"post-action", postAction()},
          {"post-badge", postBadge()}};
}

// Every row matches its own example alone and within its rule, the rule
// names a row for it, and the rule does not match the row's near miss.
TEST(Vocabulary, EveryRowMatchesItsExampleAndNotItsNearMiss) {
  std::set<std::string> names;
  for (const namedRule& r : allRules()) {
    ASSERT_FALSE(r.rule.Rows().empty()) << r.name;
    for (size_t i = 0; i < r.rule.Rows().size(); ++i) {
      const phraseRow& row = r.rule.Rows()[i];
      SCOPED_TRACE(std::string(row.name));
      EXPECT_TRUE(std::string_view(row.name).starts_with(std::string(r.name) + "/"));
      EXPECT_TRUE(names.insert(std::string(row.name)).second) << "two rows of one name";
      EXPECT_TRUE(r.rule.RowMatches(i, row.example)) << row.example;
      EXPECT_TRUE(r.rule.MatchString(row.example)) << row.example;
      EXPECT_FALSE(r.rule.RowOf(row.example).empty());
      if (!row.near_miss.empty()) {
        EXPECT_FALSE(r.rule.MatchString(row.near_miss)) << row.near_miss;
      }
    }
  }
}

// A match names the first row that matches on its own, in table order.
// A rule refuses a text on its opening alone, and its rows asked one by
// one refuse it, only where its pattern, compiled on its own, does not
// match either: over every rule's examples and near
// misses (each asked of every rule) and their variants in case, leading
// marks and spaces, the words before it, and the non-ASCII case forms of
// "k" and "s"; and a first byte refuses no text the pattern matches.
TEST(Vocabulary, OpeningTestAgreesWithThePattern) {
  std::vector<std::string> seeds = {"",   "Section 3",   "a reference", "A long article",
                                    "x",  "  ",          "more",        "op",
                                    "12", "(Foto: dpa)", "8:21pm",      "\u00BBRelated\u00AB"};
  for (const namedRule& r : allRules())
    for (const phraseRow& row : r.rule.Rows()) {
      seeds.emplace_back(row.example);
      if (!row.near_miss.empty()) seeds.emplace_back(row.near_miss);
    }
  std::vector<std::string> texts;
  for (const std::string& t : seeds) {
    texts.push_back(t);
    texts.push_back(lib::base::ToUpper(t));
    std::string first = t;
    if (!first.empty()) first[0] = char(std::toupper(static_cast<unsigned char>(first[0])));
    texts.push_back(first);
    for (const char* lead : {"\u2014 ", "(", " ", "\t", "\u00A0", "12 ", "#", "_", "\u212A"})
      texts.push_back(lead + t);
    texts.push_back(t + " and more");
    texts.push_back("and then " + t);
    texts.push_back(lib::base::ReplaceAll(lib::base::ReplaceAll(t, "k", "\u212A"), "s", "\u017F"));
    texts.push_back(lib::base::ReplaceAll(lib::base::ReplaceAll(t, "K", "\u212A"), "S", "\u017F"));
  }
  for (const namedRule& r : allRules()) {
    lib::re::Regexp whole = lib::re::MustCompile(r.rule.Pattern());
    for (const std::string& t : texts) {
      bool want = whole.MatchString(t);
      EXPECT_EQ(r.rule.MatchString(t), want) << r.rule.Pattern() << " on " << t;
      EXPECT_EQ(r.rule.MatchRowByRow(t), want) << r.rule.Pattern() << " on " << t;
      if (want) {
        EXPECT_TRUE(r.rule.MayMatch(t)) << r.rule.Pattern() << " on " << t;
        if (!t.empty()) {
          EXPECT_TRUE(r.rule.MayOpenWith(static_cast<unsigned char>(t[0])))
              << r.rule.Pattern() << " on " << t;
        }
      }
    }
  }
}

// The rules a plain article asks about its headings and link texts answer
// those on their openings, without compiling their patterns.
TEST(Vocabulary, OpeningTestRefusesTextsNoRowBegins) {
  const phraseRule* rules[] = {&recircPhrase(),    &signInPhrase(),     &aboutAuthorLabel(),
                               &bareAuthorLabel(), &apparatusHeading(), &threadLabel(),
                               &posterField(),     &postAction(),       &postBadge(),
                               &feedbackPhrase(),  &adLabel()};
  for (const phraseRule* rule : rules)
    for (const char* text : {"Section 3", "section 3", "A long article", "a reference"})
      EXPECT_FALSE(rule->MayMatch(text)) << rule->Pattern() << " on " << text;
  // A rule searched anywhere in the text asks for the marks its rows hold.
  for (const char* text : {"Section 3", "Posted on January 10, 2008", "at 17 58"})
    EXPECT_FALSE(postStamp().MayMatch(text)) << text;
  EXPECT_TRUE(postStamp().MayMatch("Posted 10 Jan 2008 17:58"));
  // Each still lets through what may start a row.
  EXPECT_TRUE(recircPhrase().MayMatch("  -- MORE from us"));
  EXPECT_TRUE(recircPhrase().MayMatch("\u00BBRelated"));  // past ASCII: the pattern decides
  EXPECT_TRUE(posterField().MayMatch("\tPosts:"));
  EXPECT_FALSE(postBadge().MayMatch("Guest"));  // that rule keeps case
  EXPECT_TRUE(postBadge().MayMatch("guest"));
}

TEST(Vocabulary, RowOfNamesTheMatchingRow) {
  EXPECT_EQ(recircPhrase().RowOf("Most read"), "recirc/most-read");
  EXPECT_EQ(recircPhrase().RowOf("Related stories"), "recirc/related");
  EXPECT_EQ(adLabel().RowOf("ADVERTISING"), "ad-label/advertising");
  EXPECT_EQ(recircPhrase().RowOf("The most read story"), "");
  // The joined rule reads as one pattern: its head anchors every row.
  EXPECT_FALSE(recircPhrase().MatchString("A related note"));
  EXPECT_TRUE(recircPhrase().Pattern().starts_with("(?i)^\\W*(related|recommended|"));
}

// Each word of a list stands in it once, and says where it was seen: a
// page of a corpus set that is there, or "made".
TEST(Vocabulary, EveryListedWordSaysWhereItWasSeen) {
  const std::filesystem::path corpus(QUARN_CORPUS_DIR);
  const bool haveCorpus = std::filesystem::exists(corpus / "wcxb-dev");
  std::set<std::string> names;
  for (const wordList& list : wordLists()) {
    EXPECT_TRUE(names.insert(std::string(list.name)).second) << "two lists named " << list.name;
    EXPECT_FALSE(list.words.empty()) << list.name;
    std::set<std::string_view> words;
    for (const seenWord& w : list.words) {
      EXPECT_TRUE(words.insert(w.word).second) << list.name << " holds " << w.word << " twice";
      if (w.seen == "made") continue;
      auto parts = lib::base::Fields(w.seen);
      ASSERT_EQ(parts.size(), 2u) << list.name << " " << w.word << ": " << w.seen;
      if (!haveCorpus) continue;
      std::filesystem::path page = parts[0] == "readability-test-pages"
                                       ? corpus / parts[0] / parts[1] / "source.html"
                                       : corpus / parts[0] / "html" / (parts[1] + ".html.gz");
      EXPECT_TRUE(std::filesystem::exists(page)) << list.name << " " << w.word << ": " << w.seen;
    }
  }
}

TEST(Reasons, TableNamesEachReasonOnce) {
  std::set<std::string_view> names;
  for (const reasonRow& r : reasonTable()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_EQ(reasonName(r.value), r.name);
    EXPECT_FALSE(r.family.empty()) << r.name;
    EXPECT_FALSE(r.removes.empty()) << r.name;
  }
  EXPECT_EQ(reasonName(reason::orphan_heading), "orphan-heading");
}

// A price is an amount with its currency's sign or code on either side; a
// card's other figures (a rating, its count, a size) are none.
TEST(Vocabulary, PriceTextReadsAmountsWithTheirCurrency) {
  for (const char* price : {"$8.03", "+ $23.51 delivery", "\u20ac39.99", "59,99\u20ac",
                            "US $119.00", "GBP 0.00", "1 299 kr", "49,00 z\u0142", "\u00a35"})
    EXPECT_TRUE(priceText().MatchString(price)) << price;
  for (const char* other : {"4.6 (212)", "25 liters", "Rated 4.44 out of 5", "5 stars", "Save 20%",
                            "USB-C 2023", "size 10"})
    EXPECT_FALSE(priceText().MatchString(other)) << other;
  // Texts without a digit or a currency's mark are answered as the pattern
  // answers them: each mark beside an amount, and near misses of each.
  lib::re::Regexp whole = lib::re::MustCompile(priceText().Pattern());
  for (const char* text : {"$",
                           "USD ",
                           "\u20ac",
                           "kr",
                           "$\u0663",
                           "\uff15 \u20ac",
                           "",
                           "$8",
                           "Section 3",
                           "12 stories",
                           "5 \u00a5",
                           "\u00a55",
                           "\u20b9 40",
                           "40\u20b9",
                           "CAD 12",
                           "12 CAD",
                           "AUD12",
                           "NZD 3",
                           "SEK 4",
                           "4 SEK",
                           "NOK 9",
                           "DKK 1",
                           "PLN 2",
                           "2 PLN",
                           "CZK 3",
                           "3 CZK",
                           "USD3",
                           "3 USD",
                           "3 EUR",
                           "EUR 3",
                           "3 GBP",
                           "3 CHF",
                           "CHF 3",
                           "3 kr",
                           "3kr.",
                           "3 krone",
                           "3 z\u0142",
                           "3 z",
                           "3 K\u010d",
                           "3 Kc",
                           "3 usd",
                           "3 eur",
                           "\u00a3",
                           "3 \u00a0\u00a3",
                           "1.000,00 \u20ac",
                           "US$",
                           "K\u010d",
                           "z\u0142 3",
                           "kr 3",
                           "3\u00a0kr",
                           "CZK3",
                           "xUSD 3",
                           "3 USDx",
                           "3 krx"})
    EXPECT_EQ(priceText().MatchString(text), whole.MatchString(text)) << text;
}

// A machine token is a text of one identifier alone, not one inside a
// line or a date and time.
TEST(Vocabulary, MachineTokenIsAnIdentifierAlone) {
  EXPECT_TRUE(machineToken().MatchString("303097ac-d3e5-41e1-baf5-303640756ebf"));
  EXPECT_TRUE(machineToken().MatchString(" 2BF8403C-6590-4D73-8B16-95F6C3ECDEF8\n"));
  for (const char* other : {"order 303097ac-d3e5-41e1-baf5-303640756ebf", "Mon, Apr 22, 06:03 AM",
                            "303097ac-d3e5-41e1-baf5", "S"})
    EXPECT_FALSE(machineToken().MatchString(other)) << other;
}

TEST(PassTable, NamesAreUniqueAndOnlyOnePrePass) {
  std::set<std::string_view> names;
  int pre = 0;
  for (const pass& p : prunePasses()) {
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    if (p.mode == passMode::pre) ++pre;
  }
  EXPECT_EQ(pre, 1);
  EXPECT_EQ(prunePasses().front().name, "hidden-class");
}

}  // namespace
}  // namespace quarn::extract::semantic_detail
