/*
 * Joins two sources into one table of rules: the texts give each row its name, phase, summary and
 * fixtures, and the rule sites of the extractor's files add the functions, limits and lists behind
 * it. A site finds its row by its id used as an index, so the texts must stand in the order of the
 * ids. The table is built on the first call of ExtractorRules and shared, unchanged, by later
 * ones.
 */
#include "extract/rule_rows.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "extract/answer_edges.h"
#include "extract/article_over_root.h"
#include "extract/break_lines.h"
#include "extract/item_series.h"
#include "extract/repeated_paragraphs.h"
#include "extract/rules.h"
#include "extract/runaway_title.h"
#include "extract/semantic/prune_cleanup.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/root_entries.h"
#include "extract/semantic/root_tallies.h"
#include "extract/semantic/semantic.h"
#include "extract/semantic/semantic_tidy.h"
#include "extract/semantic/semantic_title.h"
#include "extract/story_extent.h"

namespace quarn::extract {

namespace {

// s with more joined on, ", " between the two when both hold text.
void joinTo(std::string& s, std::string_view more) {
  // An empty addition returns first, so a site without limits or lists leaves no stray comma: "a"
  // with "" stays "a", "" with "b" gives "b", and "a" with "b" gives "a, b".
  if (more.empty()) return;
  if (!s.empty()) s += ", ";
  s += more;
}

std::vector<RuleRow> buildRows() {
  std::vector<RuleRow> rows;
  for (const RuleText& t : RuleTexts())
    rows.push_back(
        {.name = t.name, .phase = t.phase, .summary = t.summary, .fixtures = t.fixtures});
  // The files in the order their names join a row of sites in several.
  using semantic_detail::authorsRuleSites, semantic_detail::hiddenRuleSites,
      semantic_detail::linksRuleSites, semantic_detail::namedRuleSites,
      semantic_detail::phrasesRuleSites, semantic_detail::postsRuleSites,
      semantic_detail::storyRuleSites, semantic_detail::structureRuleSites;
  for (std::span<const RuleSite> sites : {runawayTitleRuleSites(),
                                          rootRuleSites(),
                                          rootTalliesRuleSites(),
                                          rootEntriesRuleSites(),
                                          titleRuleSites(),
                                          hiddenRuleSites(),
                                          structureRuleSites(),
                                          linksRuleSites(),
                                          authorsRuleSites(),
                                          namedRuleSites(),
                                          postsRuleSites(),
                                          phrasesRuleSites(),
                                          storyRuleSites(),
                                          cleanupRuleSites(),
                                          sharedRuleSites(),
                                          answerEdgesRuleSites(),
                                          articleOverRootRuleSites(),
                                          storyExtentRuleSites(),
                                          repeatedParagraphsRuleSites(),
                                          itemSeriesRuleSites(),
                                          breakLinesRuleSites(),
                                          tidyRuleSites()})
    for (const RuleSite& site : sites) {
      // The index is not checked against the size: an id with no text of its own would reach past
      // the end, and a text out of order would put these names on another rule's row.
      RuleRow& row = rows[static_cast<size_t>(site.id)];
      // Appended rather than assigned, since sites in several files may share an id; their names
      // then follow the order of the list above.
      joinTo(row.function, site.functions);
      joinTo(row.limits, site.limits);
      joinTo(row.lists, site.lists);
    }
  return rows;
}

}  // namespace

// The static is initialised once even when threads race to the first call, and the span stays
// valid because the vector is never changed afterwards.
std::span<const RuleRow> ExtractorRules() {
  static const std::vector<RuleRow> rows = buildRows();
  return rows;
}

}  // namespace quarn::extract
