#include "extract/story_text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "extract/article_over_root_limits.h"
#include "extract/post.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "extract/story_lines.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

// Whether a line (its pictures aside) is a label of few words and one
// link to another page whose text is a title, no address
// (read_also_line): "**Lesen Sie auch:** [Title](…)", "- [Title](…)".
bool readAlsoLine(std::string_view line, int words, int link_words) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  if (link_words < rule.read_also_link_words || words - link_words > rule.read_also_label_words)
    return false;
  size_t open = line.find('[');
  size_t close = open == std::string_view::npos ? open : line.find("](", open);
  if (close == std::string_view::npos || line.find("](", close + 2) != std::string_view::npos)
    return false;
  std::string_view text = base::TrimSpace(line.substr(open + 1, close - open - 1));
  while (!text.empty() && (text.front() == '*' || text.front() == '_')) text.remove_prefix(1);
  std::string_view target = line.substr(close + 2);
  return !target.starts_with('#') && !text.starts_with("http");
}

// Reads a line of text (not blank, outside a fenced code block) into its
// block b; first_line: the line opens b.
void readStoryLine(storyText& text, storyBlock& b, std::string_view line, bool first_line) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  std::string_view t = base::TrimSpace(line);
  // Views of line where stripping or the images leave it as it is: a
  // copy of a long line beside the page's Markdown would double it.
  std::string stripped, no_images;
  std::string_view plain = StripMarkdown(line, stripped);
  int words = wordsIn(plain);
  int link_words = linkWordsIn(withoutImages(line, no_images));
  bool ends = sentenceEnd(plain) != std::string_view::npos;
  bool sentence = ends && link_words < rule.line_link_share * words;
  bool prose = sentence && words >= rule.prose_line_words;
  b.words += words;
  ++b.lines;
  b.link_words += link_words;
  b.in_page_words += inPageLinkWordsIn(line);
  // An entry of a list of links opens with its link or is half link text
  // ("- [Choi wins Sony Open](…) 14/01/08 6:41 AM").
  std::string_view entry = t;
  if (entry.starts_with("- ") || entry.starts_with("* ")) entry.remove_prefix(2);
  if (link_words < rule.line_link_share * words && !entry.starts_with('[') && !isHeadingLine(t))
    b.plain_words += words;
  bool described = listLine(line) && entry.starts_with('[') && link_words > 0 &&
                   words - link_words >= rule.closing_line_words;
  b.described = b.described && described;
  b.described_entries += described;
  text.all_words += words;
  if (prose) text.prose_words += words, b.prose_words += words;
  b.prose = b.prose || prose;
  // A line set wholly in emphasis is a credit (the writer's or the
  // desk's), the story's byline at its end.
  bool credit = t.size() >= 2 && (t[0] == '*' || t[0] == '_') && t.back() == t[0] &&
                link_words < rule.line_link_share * words;
  // A closing line may be half link text ("Read the full report."); a
  // block of images alone (or one linked to its full size) is the story's
  // last picture.
  bool closing_sentence =
      ends && link_words <= rule.line_link_share * words && words >= rule.closing_line_words;
  bool image_only = words == 0 && t.starts_with("![");
  bool linked_image = words == 0 && linkedToFullSize(t);
  b.picture = first_line && image_only;
  bool opens_emphasis = t.size() >= 2 && (t[0] == '*' || t[0] == '_');
  b.plain_sentence = first_line && sentence && words >= rule.closing_line_words &&
                     !opens_emphasis && !listLine(line);
  b.emphasis = (first_line || b.emphasis) && opens_emphasis;
  b.closing = first_line && (closing_sentence || (credit && words >= rule.closing_line_words) ||
                             image_only || linked_image);
  b.heading = first_line && isHeadingLine(t);
  b.linked_heading = b.heading && words > 0 && link_words >= words;
  b.read_also = first_line && !isHeadingLine(t) && !t.starts_with('|') &&
                readAlsoLine(withoutImages(line, no_images), words, link_words);
  if (first_line) b.list = listLine(line);
  b.dateline = first_line && words <= rule.dateline_words && !isHeadingLine(t) && !listLine(line) &&
               !t.starts_with('|') && semantic_detail::datelineStamp().MatchString(plain);
  b.apparatus =
      b.heading && semantic_detail::apparatusHeading().MatchString(base::TrimSpace(plain));
  b.introduces = base::TrimSpace(plain).ends_with(":");
  b.thread_label = first_line && link_words == 0 &&
                   semantic_detail::threadLabel().MatchString(base::TrimSpace(plain));
  if (b.stamp.empty() && words < rule.prose_line_words &&
      semantic_detail::postStamp().MatchString(plain))
    b.stamp = firstWord(plain);
  bool ticker = words > 0 && words <= rule.ticker_row_words &&
                linkWordsIn(line) >= rule.line_link_share * words;
  b.table = b.table && t.starts_with('|') && !ticker;
  if (t.starts_with('|') && t.find_first_not_of("|-: ") != std::string_view::npos) {
    ++b.rows;
    b.cells = std::max(b.cells, int(std::count(t.begin(), t.end(), '|')) - 1);
  }
}

}  // namespace

// The blocks of markdown from offset from on (a block's start, or 0):
// lines inside a fenced code block are no prose and stay in their block,
// so that fences stay paired (and no block starts inside one). The
// blocks' offsets are markdown's.
storyText readStoryText(std::string_view markdown, size_t from) {
  storyText text;
  bool fenced = false, open = false;
  // The lines are read in place: a copy of a long page's Markdown split
  // into lines would be held beside it.
  for (size_t at = from; at <= markdown.size();) {
    size_t start = at;
    size_t end = std::min(markdown.find('\n', at), markdown.size());
    std::string_view line = markdown.substr(start, end - start);
    at = end + 1;
    std::string_view t = base::TrimSpace(line);
    bool fence = t.starts_with("```") || t.starts_with("~~~");
    if (t.empty() && !fenced) {
      open = false;
      continue;
    }
    if (!open) {
      text.blocks.emplace_back();
      text.blocks.back().start = start;
    }
    open = true;
    storyBlock& b = text.blocks.back();
    b.end = std::min(at, markdown.size());
    bool first_line = b.start == start;
    if (fence) fenced = !fenced;
    if (fence || fenced) {
      b.code = true;
      b.heading = b.closing = b.introduces = b.table = false;
      continue;
    }
    readStoryLine(text, b, line, first_line);
  }
  return text;
}

// Whether the text may open or close a fenced code block: a line opening
// with a fence's mark holds it.
bool mayHoldFence(std::string_view markdown) {
  return markdown.find("```") != std::string_view::npos ||
         markdown.find("~~~") != std::string_view::npos;
}

namespace {

// Calls f with each line of the text (as split at its line feeds) of
// min_size bytes or more, in order, until f says it is done. A short line
// is passed over in a look at its next bytes, without a search of its own.
template <typename F>
void forEachLongLine(std::string_view markdown, size_t min_size, F&& f) {
  for (size_t at = 0; at <= markdown.size();) {
    size_t look = std::min(at + min_size, markdown.size()), end = at;
    while (end < look && markdown[end] != '\n') ++end;
    if (end < look) {
      at = end + 1;  // a line shorter than min_size
      continue;
    }
    end = std::min(markdown.find('\n', end), markdown.size());
    if (end - at >= min_size && f(markdown.substr(at, end - at))) return;
    at = end + 1;
  }
}

}  // namespace

// Whether a line outside fenced code blocks is a paragraph of prose, as
// readStoryText reads the lines: the first such line ends the reading.
bool holdsProse(std::string_view markdown) {
  // A word starts at a byte of its own, and the plain text is no longer
  // than the line: a shorter line holds too few words. Without fences only
  // the longer lines are read.
  auto min_size = static_cast<size_t>(std::max(kArticleOverRoot.prose_line_words, 0));
  if (!mayHoldFence(markdown)) {
    bool prose = false;
    forEachLongLine(markdown, min_size,
                    [&](std::string_view line) { return prose = proseLine(line); });
    return prose;
  }
  bool fenced = false;
  for (size_t at = 0; at <= markdown.size();) {
    size_t end = std::min(markdown.find('\n', at), markdown.size());
    std::string_view line = markdown.substr(at, end - at);
    at = end + 1;
    std::string_view t = base::TrimSpace(line);
    if (t.starts_with("```") || t.starts_with("~~~")) {
      fenced = !fenced;
      continue;
    }
    // A word starts at a byte of its own, and the plain text is no longer
    // than the line: a shorter line holds too few words.
    if (fenced || line.size() < size_t(kArticleOverRoot.prose_line_words)) continue;
    if (proseLine(line)) return true;
  }
  return false;
}

}  // namespace quarn::extract
