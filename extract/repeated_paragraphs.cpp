#include "extract/repeated_paragraphs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/post.h"
#include "extract/semantic/semantic_words.h"
#include "extract/story_lines.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

// One pass of withoutRepeatedParagraphs: the copies of runs of lines of
// line_words words or more; the lines that open an entry of a list are no
// part of a run where items_apart (a price plan's features said again
// under the next plan are its own), and a line said again alone goes at
// alone_words words or more (0: never). words keeps each line's words
// as read (-1 until then) for a next pass over the same text, or is null.
std::optional<std::string> withoutCopiedRuns(std::string_view markdown, int line_words,
                                             bool items_apart, int alone_words,
                                             std::vector<int>* words) {
  const RepeatedParagraphs& rule = kRepeatedParagraphs;
  struct Line {
    std::string_view text;
    int copy_of = -1;  // the long line it repeats, by its place among them; -1 when none
    int words = 0;
    bool drop = false;
  };
  std::vector<Line> lines;
  for (size_t at = 0; at <= markdown.size();) {
    size_t end = std::min(markdown.find('\n', at), markdown.size());
    lines.push_back({markdown.substr(at, end - at)});
    at = end + 1;
  }
  // With items_apart only a block of one line counts (a card's title, its
  // byline): the lines of a paragraph set with line breaks are its text.
  auto blank = [&](size_t i) {
    return i >= lines.size() || base::TrimSpace(lines[i].text).empty();
  };
  std::vector<size_t> longs;  // the lines of line_words words or more
  std::unordered_map<std::string_view, int> first;
  bool fenced = false;
  if (words) words->resize(lines.size(), -1);
  // A word starts at a byte of its own and the plain text is no longer
  // than the line: a shorter line is read for none.
  auto words_of = [&](size_t i, std::string_view t) {
    if (t.size() < size_t(line_words)) return 0;
    if (words && (*words)[i] >= 0) return (*words)[i];
    std::string kept;  // a line without marks is read where it stands
    int n = wordsIn(StripMarkdown(t, kept));
    if (words) (*words)[i] = n;
    return n;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    Line& l = lines[i];
    std::string_view t = base::TrimSpace(l.text);
    bool fence = t.starts_with("```") || t.starts_with("~~~");
    if (fence) fenced = !fenced;
    if (fence || fenced || t.starts_with('|')) continue;
    if (items_apart && (listLine(t) || (i > 0 && !blank(i - 1)) || !blank(i + 1))) continue;
    if ((l.words = words_of(i, t)) >= line_words) {
      auto [it, fresh] = first.try_emplace(t, int(longs.size()));
      if (!fresh) l.copy_of = it->second;
      longs.push_back(i);
    }
  }
  // A run of long lines each repeating the one after the line the run's
  // previous line repeats: a copy of a stretch of the text, in its order.
  bool dropped = false;
  for (size_t k = 0; k < longs.size();) {
    size_t run = k;
    while (run < longs.size() && lines[longs[run]].copy_of >= 0 &&
           (run == k || lines[longs[run]].copy_of == lines[longs[run - 1]].copy_of + 1))
      ++run;
    if (run - k >= size_t(rule.copy_run_lines)) {
      for (size_t m = k; m < run; ++m) lines[longs[m]].drop = true;
      dropped = true;
    } else if (alone_words > 0) {
      for (size_t m = k; m < run; ++m)
        if (lines[longs[m]].words >= alone_words) dropped = lines[longs[m]].drop = true;
    }
    k = run > k ? run : k + 1;
  }
  if (!dropped) return std::nullopt;
  std::string out;
  bool skip_blank = false;
  for (const Line& l : lines) {
    if (l.drop || (skip_blank && base::TrimSpace(l.text).empty())) {
      skip_blank = true;
      continue;
    }
    skip_blank = false;
    if (!out.empty()) out += '\n';
    out.append(l.text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> withoutRepeatedParagraphs(std::string_view markdown) {
  const RepeatedParagraphs& rule = kRepeatedParagraphs;
  // The second pass reads the same lines when the first took none out:
  // their words are read once.
  std::vector<int> words;
  auto once =
      withoutCopiedRuns(markdown, rule.copy_line_words, false, rule.copy_alone_words, &words);
  std::string_view text = once ? std::string_view(*once) : markdown;
  if (auto cards = withoutCopiedRuns(text, rule.card_line_words, true, 0, once ? nullptr : &words))
    return cards;
  return once;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::repeated_paragraph, QUARN_RULE_NAMES(withoutRepeatedParagraphs),
     QUARN_RULE_NAMES(kRepeatedParagraphs)},
};

std::span<const RuleSite> repeatedParagraphsRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
