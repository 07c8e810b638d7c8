// Weighing the semantic root against readability's article.
//
// On a page laid out without sectioning elements the pipeline may take
// readability's article over the semantic root when the root reads as
// plainly worse (articleOverRoot, with tableInArticleSpan for the tables
// the article may have lost) and cuts the article before the readers'
// thread the root shows (articleBeforeRootThread); on other layouts it
// weighs only in the narrower shape of articleOverLandmark. The rules'
// rows are kArticleOverRoot (article_over_root_limits.h) and
// kArticleOverLandmark. The names in parentheses are the rules of the
// registry (extract/rules.cpp) that a caller's RulesOff can leave out,
// written with "-" for "_".
// Everything here is a pure function of its arguments: any thread may call
// it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"

namespace quarn::extract {

// The rows of articleOverLandmark, beyond kArticleOverRoot's. A page laid
// out with sectioning elements gives its root by a landmark (main, the
// sections' container), and the pruning keeps what the landmark holds: a
// grid of cards after the story ("Explore more", "Latest news") is prose
// enough to stay. Readability's article, the story's own container, is
// taken instead (mode "clean" only) when the root holds it whole in one
// stretch and, after its last line, a heading naming what follows as other
// pages of the site (recircPhrase). Without that heading the root stands:
// after a forum's first post come its replies, after a guide's first
// section its other sections, and readability's pick is no better there.
struct ArticleOverLandmark {
  // Articles with fewer words are too little to judge the root by.
  int article_words = 150;
  // The most of the root's other words between the article's lines, as a
  // share of the article's words: the article is one stretch of the root.
  double between_article_lines = 0.02;
  // The fewest of the root's words after the article, as a share of the
  // article's words, for the root to hold a run of blocks after it.
  double tail_over_article = 0.25;
  // The fewest of the root's words the article holds, as a share: most of
  // the root. A root of mostly other matter (a listing of twenty entries,
  // one of which readability picked) is the page, not a story with a tail.
  double article_of_root = 0.5;
};
inline constexpr ArticleOverLandmark kArticleOverLandmark;

// The article (text of readability's pick) when it is a plainly better
// answer than the root's Markdown, with the root's short lead before it;
// nullopt when the root stands. tables_lost: the root holds data tables
// the article lacks.
std::optional<std::string> articleOverRoot(std::string_view root_markdown,
                                           std::string_view article_markdown, bool tables_lost,
                                           const RulesOff& off = {});

// The same weighing on a page laid out with sectioning elements or with a
// landmark root, held to the narrower shape of kArticleOverLandmark: the
// root holds readability's article in one stretch and, after it, other
// pages of the site under a heading that says so.
std::optional<std::string> articleOverLandmark(std::string_view root_markdown,
                                               std::string_view article_markdown, bool tables_lost,
                                               const RulesOff& off = {});

// Whether a heading of the Markdown names what follows as other pages of
// the site (recircPhrase): a landmark's root without one is not weighed.
bool holdsRecircHeading(std::string_view markdown);

// Whether the whole page's Markdown holds a table in the span of
// readability's article or right after it: a table the article lost.
bool tableInArticleSpan(std::string_view page_markdown, std::string_view article_markdown);

// Readability's article taken over the root, cut before its first line
// that the root holds only in the readers' thread it shows after the story
// (thread_in_root); the article whole when the root shows no thread.
std::string articleBeforeRootThread(std::string_view article_markdown,
                                    std::string_view root_markdown);

// The registry's rows whose functions and records article_over_root.cpp defines (rules.h).
std::span<const RuleSite> articleOverRootRuleSites();

}  // namespace quarn::extract
