#include "extract/story_extent.h"

#include <algorithm>
#include <cstring>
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
#include "extract/story_lines.h"
#include "extract/story_text.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

// Where the readers' thread under the story starts (thread_cut): at a
// line that opens it, or at the first of thread_stamps signatures opening
// with the same word, after the story's first paragraph; the blocks' end
// when it has none. Signatures like the one over the text's own first post
// (a forum's topic) are its replies, which stay.
size_t threadStart(const std::vector<storyBlock>& all) {
  size_t from = 0;
  std::vector<std::string_view> own;  // signatures of the text's first post
  for (; from < all.size(); ++from) {
    if (!all[from].stamp.empty()) own.push_back(all[from].stamp);
    if (all[from].prose) break;
  }
  std::unordered_map<std::string_view, std::pair<int, size_t>> stamps;  // count, first block
  size_t start = all.size();
  for (size_t i = from + 1; i < all.size(); ++i) {
    if (all[i].thread_label) return std::min(start, i);
    if (all[i].stamp.empty() || std::ranges::find(own, all[i].stamp) != own.end()) continue;
    // A signature with a heading right under it closes one of the page's
    // own posts (a blog's page of several, each under its date or title):
    // the next post opens there, no reply.
    if (i + 1 < all.size() && all[i + 1].heading) continue;
    auto [it, fresh] = stamps.try_emplace(all[i].stamp, 0, i);
    if (++it->second.first == kArticleOverRoot.thread_stamps)
      start = std::min(start, it->second.second);
  }
  return start;
}

// Takes the readers' thread under the story off the text's blocks; the
// text before it (markdown when none went). Whether it went.
bool cutThread(storyText& text, std::string_view markdown, std::string_view& before_thread,
               bool* thread_went, size_t* thread_at) {
  std::vector<storyBlock>& blocks = text.blocks;
  size_t thread = threadStart(blocks);
  bool thread_cut = thread < blocks.size();
  if (thread_went) *thread_went = thread_cut;
  if (thread_at) *thread_at = thread_cut ? blocks[thread].start : std::string_view::npos;
  for (size_t i = thread; i < blocks.size(); ++i) {
    text.all_words -= blocks[i].words;
    text.prose_words -= blocks[i].prose_words;
  }
  if (thread_cut) before_thread = base::TrimSpace(markdown.substr(0, blocks[thread].start));
  blocks.resize(thread);
  return thread_cut;
}

// The blocks from the first holding a paragraph of prose to the last,
// [first, last); none when the text reads as no story: no paragraph of
// prose, too few of them for readability's article alone, or too little
// prose unless the paragraphs stand in one run framed by link entries
// (framed_story).
std::optional<std::pair<size_t, size_t>> proseSpan(const storyText& text, bool readability_alone) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  const std::vector<storyBlock>& blocks = text.blocks;
  if (text.all_words == 0) return std::nullopt;
  size_t first = 0, last = blocks.size();
  while (first < blocks.size() && !blocks[first].prose) ++first;
  if (first == blocks.size()) return std::nullopt;
  while (!blocks[last - 1].prose) --last;
  if (readability_alone) {
    int paragraphs = 0;
    for (const storyBlock& b : blocks) paragraphs += b.prose;
    if (paragraphs < rule.readability_paragraphs) return std::nullopt;
  }
  if (text.prose_words < rule.story_prose_share * text.all_words) {
    int prose_blocks = 0, run_prose = 0, outside_plain = 0;
    bool run = true;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i < first || i >= last) {
        outside_plain += blocks[i].plain_words;
        continue;
      }
      prose_blocks += blocks[i].prose;
      run_prose += blocks[i].prose_words;
      run = run && (blocks[i].prose || blocks[i].heading || blocks[i].picture || blocks[i].closing);
    }
    if (!run || prose_blocks < rule.framed_paragraphs || outside_plain >= run_prose)
      return std::nullopt;
  }
  return std::pair{first, last};
}

// Of a layout cell's lines, the run of paragraphs with the most prose
// (break_lines), within [first, last).
void longestLineRun(const std::vector<storyBlock>& blocks, BreakLines lines, size_t& first,
                    size_t& last) {
  size_t best_first = first, best_last = last, run_first = first;
  int best = -1, run = 0, gap = 0;
  bool parted = false;
  for (size_t i = first; i < last; ++i) {
    if (!blocks[i].prose) {
      // In a cell only lines with no plain words (pictures, links) part
      // the runs.
      bool parts = lines == BreakLines::kBreaks || blocks[i].plain_words == 0;
      gap = parts ? gap + 1 : 0;
      parted = parted || gap >= kArticleOverRoot.break_gap_lines;
      continue;
    }
    if (parted) run_first = i, run = 0;
    gap = 0, parted = false;
    run += blocks[i].prose_words;
    if (run > best) best = run, best_first = run_first, best_last = i + 1;
  }
  first = best_first, last = best_last;
}

// Whether the tail after a standing root's story (blocks from last on) is
// the text's own: its code, a section or card of its own (a heading over
// a block of plain words), more entries of the list the story
// ends in, or plain text of standing_tail_plain_share of the story's
// prose words.
bool standingTailStays(const std::vector<storyBlock>& blocks, size_t last) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  if (last == blocks.size()) return false;
  if (blocks[last - 1].list && blocks[last].list) return true;
  if (blocks[last].described && blocks[last].described_entries >= rule.described_entries)
    return true;
  int posts = 0;
  bool posts_alone = true;
  for (size_t i = last; i < blocks.size() && posts_alone; ++i) {
    posts += blocks[i].linked_heading;
    posts_alone = blocks[i].linked_heading || blocks[i].words == 0;
  }
  if (posts_alone && posts >= rule.listed_posts) return true;
  int tail_plain = 0, story_prose = 0;
  for (size_t i = 0; i < last; ++i) story_prose += blocks[i].prose_words;
  for (size_t i = last; i < blocks.size(); ++i) {
    const storyBlock& b = blocks[i];
    if (b.code) return true;
    if (b.heading && b.words > 0 && i + 1 < blocks.size() && !blocks[i + 1].heading &&
        blocks[i + 1].plain_words >= rule.closing_line_words)
      return true;
    tail_plain += b.plain_words;
  }
  return tail_plain >= rule.standing_tail_plain_share * story_prose;
}

// Where the story ends, its last paragraph's block being last - 1: after
// the tail when the story goes on into it (a list it introduces, its
// apparatus, a table of its figures, the outline of sections the page
// left empty; after a standing root's story, standingTailStays), then
// after the closing sentences right after it.
size_t storyEnd(const std::vector<storyBlock>& blocks, size_t last, bool thread_cut,
                bool standing) {
  bool tail_stays = blocks[last - 1].introduces ||
                    (last < blocks.size() && blocks[last].introduces) ||
                    (standing && standingTailStays(blocks, last));
  for (size_t i = last; i < blocks.size() && !tail_stays; ++i)
    tail_stays = blocks[i].apparatus ||
                 (blocks[i].table && blocks[i].rows >= kArticleOverRoot.story_table_rows &&
                  blocks[i].cells >= kArticleOverRoot.story_table_cells);
  // A tail of headings alone is the outline of sections the page left
  // empty, no furniture; before a readers' thread they head the thread.
  bool headings_only = last < blocks.size() && !thread_cut;
  for (size_t i = last; i < blocks.size(); ++i) headings_only = headings_only && blocks[i].heading;
  if (tail_stays || headings_only) last = blocks.size();
  while (last < blocks.size() && blocks[last].closing) ++last;
  return last;
}

// Whether the lead (the blocks before first) stays whole: when it is long
// and the text's table of contents, or headed, the page opening with its
// title and a plain sentence under it (the text begins there, its
// sections follow). A template's labels, dates, ad lists and link boxes
// between the title and the story are neither, however long or headed.
bool leadStays(const std::vector<storyBlock>& blocks, size_t first) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  int lead_words = 0, lead_headings = 0, lead_in_page = 0;
  for (size_t i = 0; i < first; ++i) {
    lead_headings += blocks[i].heading;
    if (!blocks[i].heading) lead_words += blocks[i].words;
    lead_in_page += blocks[i].in_page_words;
  }
  bool contents =
      lead_words > rule.lead_cut_words && lead_in_page >= rule.lead_contents_share * lead_words;
  bool opened = lead_headings >= rule.opened_lead_headings && first >= 2 && blocks[0].heading &&
                blocks[1].plain_sentence;
  return contents || opened;
}

// Whether a block of Markdown holds entries of a list set as headings
// ("- ## [Title](…)"): a grid's cards.
bool headedEntries(std::string_view text) {
  for (std::string_view line : base::Split(text, "\n")) {
    std::string_view t = base::TrimSpace(line);
    if (!listLine(t)) continue;
    size_t mark = t.find(' ');
    if (mark != std::string_view::npos && isHeadingLine(base::TrimSpace(t.substr(mark))))
      return true;
  }
  return false;
}

// Whether the lead (the blocks before first) names a price: a shop's item
// or a listing of them opens with its prices, the story's own header.
bool leadSells(std::string_view markdown, const std::vector<storyBlock>& blocks, size_t first) {
  for (size_t i = 0; i < first; ++i) {
    std::string plain =
        StripMarkdown(markdown.substr(blocks[i].start, blocks[i].end - blocks[i].start));
    if (semantic_detail::priceText().MatchString(plain)) return true;
  }
  return false;
}

// The blocks inside the story's span [first, last) that point the reader
// to another article (read_also_line): a read_also line with a paragraph
// of prose or the story's own list (plain words in it) before it and a
// paragraph or the next section's heading after
// it (pictures between aside, a teaser's thumbnail), and the label set
// apart above it ("**Read also:**", a short line of no link ending with a
// colon). A line whose link opens with the same words as those of
// read_also_sections lines of the span or more is the sections' own link
// and stays.
std::vector<bool> readAlsoBlocks(std::string_view markdown, const std::vector<storyBlock>& blocks,
                                 size_t first, size_t last) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  std::vector<bool> aside(blocks.size(), false);
  // The opening words of each line's link that opens it ("learn more"),
  // and how many lines of the span open with them.
  auto opening = [&](std::string_view line) -> std::string {
    line = base::TrimSpace(line);
    if (line.starts_with("- ") || line.starts_with("* ")) line = base::TrimSpace(line.substr(2));
    if (!line.starts_with('[') || line.starts_with("[![")) return "";
    size_t close = line.find("](");
    if (close == std::string_view::npos) return "";
    auto words = base::Fields(base::ToLower(StripMarkdown(line.substr(1, close - 1))));
    if (words.size() < size_t(rule.read_also_link_words)) return "";
    return std::string(words[0]) + " " + std::string(words[1]);
  };
  std::unordered_map<std::string, int> openings;
  for (size_t i = first; i < last; ++i)
    for (const std::string& line :
         base::Split(markdown.substr(blocks[i].start, blocks[i].end - blocks[i].start), "\n"))
      if (std::string key = opening(line); !key.empty()) ++openings[key];
  auto label = [&](const storyBlock& b) {
    return b.introduces && !b.heading && !b.list && b.link_words == 0 && b.lines == 1 &&
           b.words > 0 && b.words <= rule.read_also_label_words;
  };
  auto picture = [](const storyBlock& b) { return b.words == 0; };
  for (size_t i = first + 1; i + 1 < last; ++i) {
    if (!blocks[i].read_also) continue;
    // The same link opening section after section is each section's own
    // ("Learn more about WebIDE" under each tool's blurb): it stays.
    std::string key = opening(markdown.substr(blocks[i].start, blocks[i].end - blocks[i].start));
    if (!key.empty() && openings[key] >= rule.read_also_sections) continue;
    size_t before = i - 1, after = i + 1;
    while (before > first && picture(blocks[before])) --before;
    bool labelled = before > first && label(blocks[before]);
    if (labelled) --before;
    while (after + 1 < last && picture(blocks[after])) ++after;
    bool story_before =
        blocks[before].prose || (blocks[before].list && blocks[before].plain_words > 0);
    if (!story_before || !(blocks[after].prose || blocks[after].heading)) continue;
    aside[i] = true;
    if (labelled) aside[before + 1] = true;
  }
  return aside;
}

// The story's blocks up to last written out: of the lead only the
// headings, pictures and lines opening with emphasis, unless it stays
// whole; no caption saying again its picture's text (repeated_caption).
// A standing root's lead (standing_lead) keeps besides the blocks under
// its last heading (the story's own header: its date, byline, price or
// standfirst right above the text) and the entries of a grid set as
// headings; what goes is what stands above the headline (dates, credits
// and labels of the template) or outside any heading.
std::vector<std::string_view> writeStory(std::string_view markdown,
                                         const std::vector<storyBlock>& blocks, size_t first,
                                         size_t last, bool lead_stays, bool standing_lead,
                                         const RulesOff& off) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  std::vector<std::string_view> kept;
  std::vector<std::string> picture;  // the texts of the block before's picture
  size_t headed_from = first;
  for (size_t i = 0; i < first; ++i)
    if (blocks[i].heading) headed_from = i + 1;
  std::vector<bool> aside = readAlsoBlocks(markdown, blocks, first, last);
  int prose_before = 0;  // paragraphs of prose before block i
  for (size_t i = 0; i < last; prose_before += blocks[i++].prose) {
    std::string_view text = markdown.substr(blocks[i].start, blocks[i].end - blocks[i].start);
    std::vector<std::string> before = std::move(picture);
    picture = pictureTexts(text);
    if (i < first && !lead_stays && !blocks[i].heading && !blocks[i].emphasis &&
        !blocks[i].picture && !(standing_lead && (i >= headed_from || headedEntries(text))))
      continue;
    if (aside[i] && ruleOn(off, ruleId::story_extent)) continue;
    // The dateline at the story's top edge goes; one further down is the
    // text's own (an event's time, a post's update).
    if (blocks[i].dateline && blocks[i].lines == 1 && prose_before <= rule.dateline_prose_before &&
        ruleOn(off, ruleId::story_extent))
      continue;
    // A linked heading under the picture is a card's title, no caption.
    bool under_picture = !before.empty() || (i > 0 && blocks[i - 1].picture);
    if (ruleOn(off, ruleId::repeated_caption) && under_picture && !blocks[i].linked_heading) {
      std::string said = base::Join(base::Fields(base::ToLower(StripMarkdown(text))), " ");
      if (wordsIn(said) >= rule.closing_line_words &&
          std::ranges::find(before, said) != before.end())
        continue;
      if (!blocks[i].heading && blocks[i].lines == 1 &&
          blocks[i].words <= rule.caption_credit_words && creditMark(text))
        continue;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    kept.push_back(text);
  }
  return kept;
}

// Where each piece of a story goes when the pieces are joined by a blank
// line (none before the first, nor while what is written is empty); the
// answer's size at the end.
std::vector<size_t> storyOffsets(const std::vector<std::string_view>& pieces) {
  std::vector<size_t> at;
  at.reserve(pieces.size() + 1);
  size_t size = 0;
  for (std::string_view piece : pieces) {
    if (size > 0) size += 2;
    at.push_back(size);
    size += piece.size();
  }
  at.push_back(size);
  return at;
}

// The pieces joined at their offsets (storyOffsets) once their size is known: the answer of a long
// story is not grown by doubling (up to twice its size at the peak).
std::string joinStory(const std::vector<std::string_view>& pieces, const std::vector<size_t>& at) {
  std::string out(at.back(), '\n');
  for (size_t i = 0; i < pieces.size(); ++i) pieces[i].copy(out.data() + at[i], pieces[i].size());
  return out;
}

}  // namespace

// The story's extent in the Markdown of the weighed branch's answer (see
// story_extent and the rows after it): the blocks (runs of lines between
// blank lines) from the first one holding a paragraph of prose to the
// last, with the sentences right before and after them that belong to the
// story. Before them only the headings, pictures and lines opening with
// emphasis stay, unless the lead is long or headed; after them nothing, unless the
// story goes on (a table of its figures, its apparatus, a list it
// introduces). Lines inside a fenced code block are no prose and the text
// is cut only between blocks, so fences stay paired. A text with no
// paragraph of prose, or too little of it, is left whole. One pass over the
// lines, then one over the blocks.
namespace {

// The story's extent as the pieces of markdown it is made of, in order,
// to be joined by blank lines (see storyExtent).
std::vector<std::string_view> storyPieces(std::string_view markdown, bool* thread_went,
                                          size_t* thread_at, bool readability_alone,
                                          BreakLines lines, const RulesOff& off, bool standing) {
  // A text with no paragraph of prose has no thread to cut (the thread
  // starts after the first paragraph) and stays whole: its blocks need no
  // reading.
  if (!holdsProse(markdown)) {
    if (ruleOn(off, ruleId::thread_cut) && !readability_alone && !standing) {
      if (thread_went) *thread_went = false;
      if (thread_at) *thread_at = std::string_view::npos;
    }
    return {markdown};
  }
  storyText text = readStoryText(markdown);
  std::string_view before_thread = markdown;
  bool thread_cut = ruleOn(off, ruleId::thread_cut) && !readability_alone && !standing &&
                    cutThread(text, markdown, before_thread, thread_went, thread_at);
  // A text that reads as no story stays whole, but for the thread under it.
  auto span = proseSpan(text, readability_alone);
  if (!span) return {before_thread};
  auto [first, last] = *span;
  if (lines != BreakLines::kNone) longestLineRun(text.blocks, lines, first, last);
  last = storyEnd(text.blocks, last, thread_cut, standing);
  // The story opens with the sentences right before its first paragraph
  // (a short first paragraph, "The bridge reopened on Monday.").
  while (first > 0 && text.blocks[first - 1].closing && !text.blocks[first - 1].heading) --first;
  // A standing root's lead that names a price is a shop item's header or
  // a listing's first entries: it stays whole.
  bool lead_stays =
      leadStays(text.blocks, first) || (standing && leadSells(markdown, text.blocks, first));
  return writeStory(markdown, text.blocks, first, last, lead_stays, standing, off);
}

}  // namespace

std::optional<std::string> storyExtent(std::string_view markdown, bool* thread_went,
                                       size_t* thread_at, bool readability_alone, BreakLines lines,
                                       const RulesOff& off, bool standing) {
  std::vector<std::string_view> pieces =
      storyPieces(markdown, thread_went, thread_at, readability_alone, lines, off, standing);
  std::vector<size_t> at = storyOffsets(pieces);
  if (at.back() == markdown.size()) return std::nullopt;  // all of it
  return joinStory(pieces, at);
}

bool storyExtentInPlace(std::string& markdown, bool* thread_went, bool readability_alone,
                        const RulesOff& off, bool standing) {
  std::vector<std::string_view> pieces = storyPieces(
      markdown, thread_went, nullptr, readability_alone, BreakLines::kNone, off, standing);
  std::vector<size_t> at = storyOffsets(pieces);
  if (at.back() == markdown.size()) return false;
  // The pieces lie in markdown in order, a blank line or more apart, so
  // each is written at or before where it is read and before any later
  // piece; were one not, the answer is written apart.
  char* base = markdown.data();
  for (size_t i = 0; i < pieces.size(); ++i)
    if (base + at[i] > pieces[i].data() ||
        (i > 0 && pieces[i].data() < pieces[i - 1].data() + pieces[i - 1].size())) {
      markdown = joinStory(pieces, at);
      return true;
    }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && at[i] > 0) std::memcpy(base + at[i] - 2, "\n\n", 2);
    std::memmove(base + at[i], pieces[i].data(), pieces[i].size());
  }
  markdown.resize(at.back());
  return true;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::story_extent, QUARN_RULE_NAMES(storyExtent),
     QUARN_RULE_NAMES(kArticleOverRoot.prose_line_words, kArticleOverRoot.line_link_share,
                      kArticleOverRoot.story_table_rows, kArticleOverRoot.story_table_cells,
                      kArticleOverRoot.opened_lead_headings)},
    {ruleId::thread_cut, QUARN_RULE_NAMES(storyExtent),
     QUARN_RULE_NAMES(kArticleOverRoot.thread_stamps)},
    {ruleId::readability_extent, QUARN_RULE_NAMES(storyExtent),
     QUARN_RULE_NAMES(kArticleOverRoot.readability_paragraphs)},
    {ruleId::repeated_caption, QUARN_RULE_NAMES(storyExtent),
     QUARN_RULE_NAMES(kArticleOverRoot.closing_line_words, kArticleOverRoot.caption_credit_words)},
};

std::span<const RuleSite> storyExtentRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
