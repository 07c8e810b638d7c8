#include "extract/article_over_root.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/article_over_root_limits.h"
#include "extract/post.h"
#include "extract/rules.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "extract/story_extent.h"
#include "extract/story_lines.h"
#include "extract/story_text.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

// Lower-cased words of a text and how often each occurs.
std::unordered_map<std::string, int> wordBag(std::string_view text) {
  std::unordered_map<std::string, int> bag;
  std::string_view f;
  for (size_t at = 0; !(f = base::NextField(text, at)).empty();)
    if (wordsIn(f) > 0) ++bag[base::ToLower(f)];
  return bag;
}

// Where readability's article stands in a longer text of the page (the
// semantic root's Markdown, or the whole page's).
struct ArticleSpan {
  int between = 0;              // words of other lines between the article's
  int lead_words = 0;           // words of the lines before the article's first
  size_t lead_end = 0;          // where the article's first line starts
  bool table_in_story = false;  // a table row in the article's span or right after it
};

// The word pairs of the article's text and how often each occurs.
std::unordered_map<std::string, int> articlePairs(std::string_view article_markdown) {
  std::unordered_map<std::string, int> pairs;
  std::string prev;
  for (std::string_view f : base::Fields(StripMarkdown(article_markdown))) {
    if (wordsIn(f) == 0) continue;
    std::string w = base::ToLower(f);
    if (!prev.empty()) ++pairs[prev + ' ' + w];
    prev = std::move(w);
  }
  return pairs;
}

// An anchor line of the article in the root: where it starts, its words,
// the words of other lines (not wholly the article's) since the anchor
// before it, and all the words of the root before it.
struct anchorLine {
  size_t start = 0;
  int words = 0;
  int gap = 0;
  int before = 0;
};

// The anchor lines of the article in the root's Markdown, in order. An
// anchor takes up the article's pairs it matches (pairs counts down). Sets
// span's table_in_story and lead_words (all the root's words).
std::vector<anchorLine> anchorLines(std::string_view root_markdown,
                                    const std::unordered_map<std::string, int>& article,
                                    std::unordered_map<std::string, int>& pairs,
                                    ArticleSpan& span) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  std::vector<anchorLine> anchors;
  int pending = 0, words_before = 0;
  size_t at = 0;
  bool seen = false;
  // A table row outside the anchors stands in the story when it comes
  // between them or right after the last one (at most table_after_words
  // other words after it): the tables of the root that the article lacks
  // are its furniture (a sidebar's quotes, a grid of headlines) when none
  // does.
  bool table_pending = false;
  int since_anchor = 0;
  for (std::string_view line : base::SplitViews(root_markdown, "\n")) {
    size_t start = at;
    at += line.size() + 1;
    int words = 0, in = 0, pairs_in = 0;
    std::string prev;
    std::string plain = StripMarkdown(line);
    std::unordered_map<std::string, int> line_pairs;
    for (std::string_view f : base::Fields(plain))
      if (wordsIn(f) > 0) {
        ++words;
        std::string w = base::ToLower(f);
        in += article.contains(w);
        if (!prev.empty()) {
          std::string pair = prev + ' ' + w;
          auto it = pairs.find(pair);
          if (it != pairs.end() && line_pairs[pair]++ < it->second) ++pairs_in;
        }
        prev = std::move(w);
      }
    if (words == 0) continue;
    bool anchor = words >= rule.anchor_line_words
                      ? 5 * pairs_in >= rule.anchor_pair_fifths * (words - 1)
                      : in == words && plain.size() >= rule.anchor_line_bytes;
    if (anchor)
      for (const auto& [pair, n] : line_pairs)
        if (auto it = pairs.find(pair); it != pairs.end()) it->second = std::max(0, it->second - n);
    // A short row mostly of link text is a headline of a list of other
    // pages set in a table (a ticker), not figures of the story.
    bool table_row =
        base::TrimSpace(line).starts_with('|') &&
        !(words <= rule.ticker_row_words && linkWordsIn(line) >= rule.line_link_share * words);
    if (anchor) {
      anchors.push_back({start, words, seen ? pending : 0, words_before});
      span.table_in_story = span.table_in_story || table_pending;
      seen = true;
      pending = since_anchor = 0;
      table_pending = false;
    } else if (seen) {
      if (in < words) pending += words;
      if (table_row && since_anchor <= rule.table_after_words) span.table_in_story = true;
      if (table_row) table_pending = true;
      if (!table_row) since_anchor += words;
    }
    words_before += words;
  }
  span.lead_words = words_before;
  return anchors;
}

// The span's anchors, [first, last): runs of anchors (no other text
// between them) at either end that stand apart from the story are left
// out.
std::pair<size_t, size_t> storyAnchors(const std::vector<anchorLine>& anchors,
                                       const std::unordered_map<std::string, int>& article) {
  int article_words = 0;
  for (const auto& [w, n] : article) article_words += n;
  auto apart = [&](int run_words, int gap) {
    return run_words <= kArticleOverRoot.apart_anchor_share * article_words && run_words < gap;
  };
  size_t first = 0, last = anchors.size();
  while (last - first >= 2) {
    size_t next = first + 1;
    int run = anchors[first].words;
    while (next < last && anchors[next].gap == 0) run += anchors[next++].words;
    if (next == last || !apart(run, anchors[next].gap)) break;
    first = next;
  }
  while (last - first >= 2) {
    size_t open = last - 1;
    int run = anchors[open].words;
    while (open > first && anchors[open].gap == 0) run += anchors[--open].words;
    if (open == first || !apart(run, anchors[open].gap)) break;
    last = open;
  }
  return {first, last};
}

ArticleSpan placeArticle(std::string_view root_markdown, std::string_view article_markdown,
                         const std::unordered_map<std::string, int>& article) {
  // Where the article stands in the root is told by its anchor lines: lines
  // of anchor_line_words words or more with four fifths of their word pairs
  // in the article's text. A shorter line is no anchor even when its words
  // are the article's (a menu's "News", "Travel"): it neither opens the
  // article nor carries the text before it into the article's span. The
  // root's other lines before the first anchor are its lead; those between
  // anchors stand between the article's lines. A short run of anchors at
  // either end with more of the root's other text between it and the rest
  // than its own words (a notice readability kept, a teaser list between)
  // stands apart: the span starts or ends at the story's anchors.
  // An anchor takes up the article's pairs it matches: a line whose pairs
  // earlier anchors took already (a comment quoting the story, a second copy
  // of its opening) repeats the article rather than placing it.
  std::unordered_map<std::string, int> pairs = articlePairs(article_markdown);
  ArticleSpan span;
  std::vector<anchorLine> anchors = anchorLines(root_markdown, article, pairs, span);
  if (anchors.empty()) return span;
  auto [first, last] = storyAnchors(anchors, article);
  span.lead_end = anchors[first].start;
  span.lead_words = anchors[first].before;
  for (size_t i = first + 1; i < last; ++i) span.between += anchors[i].gap;
  return span;
}

// The first thread_key_words words of a line of Markdown, lower-cased, as
// the key the line is found by in another text of the page; "" for a line
// of fewer than anchor_line_words words.
std::string lineKey(std::string_view line) {
  std::string key;
  int words = 0;
  for (std::string_view f : base::Fields(StripMarkdown(line))) {
    if (wordsIn(f) == 0) continue;
    if (words == kArticleOverRoot.thread_key_words) break;
    if (!key.empty()) key += ' ';
    key += base::ToLower(f);
    ++words;
  }
  return words >= kArticleOverRoot.anchor_line_words ? key : "";
}

}  // namespace

std::string articleBeforeRootThread(std::string_view article_markdown,
                                    std::string_view root_markdown) {
  size_t thread = std::string_view::npos;
  (void)storyExtent(root_markdown, nullptr, &thread);  // only where its thread starts
  if (thread == std::string_view::npos) return std::string(article_markdown);
  std::unordered_set<std::string> before, after;
  for (size_t at = 0; at < root_markdown.size();) {
    size_t end = std::min(root_markdown.find('\n', at), root_markdown.size());
    if (std::string key = lineKey(root_markdown.substr(at, end - at)); !key.empty())
      (at < thread ? before : after).insert(std::move(key));
    at = end + 1;
  }
  // The article's first line found in the root's thread alone opens the
  // thread in the article too; fenced code is never cut.
  bool fenced = false;
  for (size_t at = 0; at < article_markdown.size();) {
    size_t end = std::min(article_markdown.find('\n', at), article_markdown.size());
    std::string_view line = article_markdown.substr(at, end - at);
    std::string_view t = base::TrimSpace(line);
    if (t.starts_with("```") || t.starts_with("~~~")) fenced = !fenced;
    if (!fenced)
      if (std::string key = lineKey(line);
          !key.empty() && after.contains(key) && !before.contains(key))
        return std::string(base::TrimSpace(article_markdown.substr(0, at)));
    at = end + 1;
  }
  return std::string(article_markdown);
}

// Whether the article (text of readability's pick) is a plainly better
// answer than the root's Markdown: the root holds the article and
// root_over_article times its words or more, the extra text around the
// article rather than inside it. Then the answer is the root's lead (its
// lines before the article's first) when it is short, only its title
// heading the pipeline keeps, and the article. tables_lost says the
// root holds data tables the article lacks: then no table of the root may
// stand in the story's span.
namespace {

bool isRecircHeading(std::string_view line) {
  return isHeadingLine(line) &&
         semantic_detail::recircPhrase().MatchString(base::TrimSpace(StripMarkdown(line)));
}

// Whether a line of the root after the article's last line (placed by its
// lines of anchor_line_words words or more) is a heading naming what
// follows as other pages of the site (recircPhrase). A heading the article
// holds too is the article's own, not one after it, though its short lines
// place no anchor: taken over the root, the article would keep the list
// under it.
bool recircAfter(std::string_view root_markdown, std::string_view article_markdown) {
  std::unordered_set<std::string> in_article, article_headings;
  for (std::string_view line : base::Split(article_markdown, "\n")) {
    std::string p = StripMarkdown(line);
    if (isRecircHeading(base::TrimSpace(line)))
      article_headings.insert(std::string(base::TrimSpace(p)));
    if (wordsIn(p) >= kArticleOverRoot.anchor_line_words)
      in_article.insert(std::string(base::TrimSpace(p)));
  }
  std::vector<std::string> lines;
  for (std::string_view line : base::Split(root_markdown, "\n"))
    if (std::string_view t = base::TrimSpace(line); !t.empty()) lines.emplace_back(t);
  size_t after = lines.size();
  for (size_t i = lines.size(); i-- > 0;)
    if (in_article.contains(std::string(base::TrimSpace(StripMarkdown(lines[i]))))) {
      after = i + 1;
      break;
    }
  for (size_t i = after; i < lines.size(); ++i)
    if (isRecircHeading(lines[i]) &&
        !article_headings.contains(std::string(base::TrimSpace(StripMarkdown(lines[i])))))
      return true;
  return false;
}

// The entries of a list in the Markdown that hold a picture and no
// words: a marker with a picture alone after it, and no lines under it.
int emptyEntries(std::string_view markdown) {
  std::vector<std::string> lines = base::Split(markdown, "\n");
  int n = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = base::TrimSpace(lines[i]);
    if (!t.starts_with("- ") && !t.starts_with("* ")) continue;
    std::string_view rest = base::TrimSpace(t.substr(2));
    if (!(rest.starts_with("![") || rest.starts_with("[![")) || wordsIn(StripMarkdown(rest)) > 0)
      continue;
    size_t next = i + 1;
    while (next < lines.size() && base::TrimSpace(lines[next]).empty()) ++next;
    if (next == lines.size() || !(lines[next].starts_with(' ') || lines[next].starts_with('\t')))
      ++n;
  }
  return n;
}

// Whether a root that holds little of readability's article misses the
// story: it holds no paragraph of prose at all (a side column's lists,
// boxes and labels), where the article reads as a story, in
// readability_paragraphs paragraphs of prose or more.
bool missesStory(std::string_view root_markdown, std::string_view article_markdown) {
  if (holdsProse(root_markdown)) return false;
  int paragraphs = 0;
  for (const storyBlock& b : readStoryText(article_markdown).blocks) paragraphs += b.prose;
  return paragraphs >= kArticleOverRoot.readability_paragraphs;
}

std::optional<std::string> weighArticle(std::string_view root_markdown,
                                        std::string_view article_markdown, bool tables_lost,
                                        const ArticleOverLandmark* landmark, const RulesOff& off) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  // The two texts' sizes decide most weighings: they are counted before
  // any bag is made. A text with no marks is its own plain text: no copy
  // of it is made.
  std::string article_kept, root_kept;
  std::string_view article_plain = StripMarkdown(article_markdown, article_kept);
  int article_words = bagWords(article_plain);
  if (article_words < rule.article_words) return std::nullopt;
  std::string_view root_plain = StripMarkdown(root_markdown, root_kept);
  int root_words = bagWords(root_plain);
  if (root_words < rule.root_over_article * article_words) {
    if (landmark || !missesStory(root_markdown, article_markdown)) return std::nullopt;
    return std::string(article_markdown);
  }
  // The article's own text, which the root must hold, leaves out its lines
  // mostly of link text: entries of a list of other pages that readability
  // kept beside the story (related headlines, an archive's months) and the
  // root's pruning took out already.
  std::unordered_map<std::string, int> story;
  int story_words = 0;
  // A line's words are counted before they go in: most lines of a long
  // page make no bag of their own.
  for (size_t at = 0; at < article_markdown.size();) {
    size_t end = std::min(article_markdown.find('\n', at), article_markdown.size());
    std::string_view line = article_markdown.substr(at, end - at);
    at = end + 1;
    std::string kept;
    std::string_view plain = StripMarkdown(line, kept);
    int n_words = bagWords(plain);
    if (n_words == 0 || linkWordsIn(line) >= rule.link_line_share * n_words) continue;
    std::string_view f;
    for (size_t in = 0; !(f = base::NextField(plain, in)).empty();)
      if (wordsIn(f) > 0) ++story[base::ToLower(f)];
    story_words += n_words;
  }
  int shared = 0;
  for (const auto& [w, n] : wordBag(root_plain))
    if (auto it = story.find(w); it != story.end()) shared += std::min(n, it->second);
  std::string().swap(root_kept);
  if (shared < rule.article_in_root * story_words) {
    if (landmark || shared >= rule.missed_story_share * story_words) return std::nullopt;
    return missesStory(root_markdown, article_markdown)
               ? std::optional(std::string(article_markdown))
               : std::nullopt;
  }
  if (int emptied = emptyEntries(article_markdown);
      emptied >= rule.emptied_entries && emptied > emptyEntries(root_markdown))
    return std::nullopt;
  auto article = wordBag(article_plain);
  std::string().swap(article_kept);
  ArticleSpan span = placeArticle(root_markdown, article_markdown, article);
  if (tables_lost && span.table_in_story) return std::nullopt;
  if (span.between > rule.between_article_lines * article_words) return std::nullopt;
  if (article_words < rule.fragment_words && root_words > rule.fragment_ratio * article_words &&
      linkWordsIn(root_markdown) - linkWordsIn(article_markdown) <
          rule.fragment_link_share * (root_words - article_words))
    return std::nullopt;
  if (landmark) {
    int tail = root_words - span.lead_words - span.between - article_words;
    if (article_words < landmark->article_words ||
        span.between > landmark->between_article_lines * article_words ||
        tail < landmark->tail_over_article * article_words ||
        article_words < landmark->article_of_root * root_words ||
        !recircAfter(root_markdown, article_markdown))
      return std::nullopt;
  }
  std::string out;
  if (span.lead_words <= rule.lead_words) {
    std::string_view lead = root_markdown.substr(0, span.lead_end);
    if (ruleOn(off, ruleId::lead_headings_only)) {
      for (std::string_view line : base::Split(lead, "\n"))
        if (std::string_view t = base::TrimSpace(line); isHeadingLine(t)) {
          out += t;
          out += "\n\n";
        }
    } else if (std::string_view t = base::TrimSpace(lead); !t.empty()) {
      out += t;
      out += "\n\n";
    }
  }
  out += article_markdown;
  return out;
}

}  // namespace

std::optional<std::string> articleOverRoot(std::string_view root_markdown,
                                           std::string_view article_markdown, bool tables_lost,
                                           const RulesOff& off) {
  return weighArticle(root_markdown, article_markdown, tables_lost, nullptr, off);
}

bool holdsRecircHeading(std::string_view markdown) {
  // Read in place: a long answer is not copied line by line.
  for (size_t at = 0; at <= markdown.size();) {
    size_t end = std::min(markdown.find('\n', at), markdown.size());
    if (isRecircHeading(base::TrimSpace(markdown.substr(at, end - at)))) return true;
    at = end + 1;
  }
  return false;
}

std::optional<std::string> articleOverLandmark(std::string_view root_markdown,
                                               std::string_view article_markdown, bool tables_lost,
                                               const RulesOff& off) {
  return weighArticle(root_markdown, article_markdown, tables_lost, &kArticleOverLandmark, off);
}

// Whether the whole page's Markdown holds a table in the span of
// readability's article or right after it: a table the article lost. A
// page whose data tables all stand away from the article (a sidebar's
// figures, a grid of headlines) loses none of the story's with it.
bool tableInArticleSpan(std::string_view page_markdown, std::string_view article_markdown) {
  return placeArticle(page_markdown, article_markdown, wordBag(StripMarkdown(article_markdown)))
      .table_in_story;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::article_over_landmark, QUARN_RULE_NAMES(articleOverLandmark),
     QUARN_RULE_NAMES(kArticleOverLandmark)},
    {ruleId::article_over_root, QUARN_RULE_NAMES(articleOverRoot),
     QUARN_RULE_NAMES(kArticleOverRoot)},
    {ruleId::lead_headings_only, QUARN_RULE_NAMES(articleOverRoot),
     QUARN_RULE_NAMES(kArticleOverRoot.lead_words)},
    {ruleId::thread_in_root, QUARN_RULE_NAMES(articleBeforeRootThread),
     QUARN_RULE_NAMES(kArticleOverRoot.thread_key_words)},
    {ruleId::raw_table_fallback, QUARN_RULE_NAMES(tableInArticleSpan), ""},
};

std::span<const RuleSite> articleOverRootRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
