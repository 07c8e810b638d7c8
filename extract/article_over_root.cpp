#include "extract/article_over_root.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/post.h"
#include "extract/rules.h"
#include "extract/semantic/semantic.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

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

}  // namespace

int bagWords(std::string_view text) {
  // Over ASCII text wordsIn counts exactly these fields (a piece between
  // white space counts once, at its first letter or digit): a run of ASCII
  // up to its last space before another byte is counted whole by it. The
  // field holding the other byte is read by NextField and wordsIn (a Han
  // character counts alone for wordsIn, once in its field here).
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  int n = 0;
  for (size_t i = 0; i < text.size();) {
    size_t k = i;
    for (uint64_t x; k + 8 <= text.size(); k += 8) {
      std::memcpy(&x, text.data() + k, 8);
      if (x & 0x8080808080808080ull) break;
    }
    while (k < text.size() && static_cast<unsigned char>(text[k]) < 0x80) ++k;
    if (k == text.size()) return n + wordsIn(text.substr(i));
    size_t s = k;
    while (s > i && !space(static_cast<unsigned char>(text[s - 1]))) --s;
    n += wordsIn(text.substr(i, s - i));
    i = s;
    n += wordsIn(base::NextField(text, i)) > 0;
  }
  return n;
}

namespace {

// The words of the link texts of a line of Markdown ("[text](target)").
int linkWordsIn(std::string_view line) {
  int words = 0;
  for (size_t i = 0; (i = line.find('[', i)) != std::string_view::npos;) {
    size_t close = line.find("](", i);
    if (close == std::string_view::npos) break;
    words += wordsIn(line.substr(i + 1, close - i - 1));
    i = close + 2;
  }
  return words;
}

// The words of the link texts of a line of Markdown whose targets are
// places in the same page ("[Setting up](#setting-up)"): the entries of a
// table of contents.
int inPageLinkWordsIn(std::string_view line) {
  int words = 0;
  for (size_t i = 0; (i = line.find('[', i)) != std::string_view::npos;) {
    size_t close = line.find("](", i);
    if (close == std::string_view::npos) break;
    if (close + 2 < line.size() && line[close + 2] == '#')
      words += wordsIn(line.substr(i + 1, close - i - 1));
    i = close + 2;
  }
  return words;
}

// Whether a line of Markdown is an entry of a list or continues one: it
// opens with a list marker or is indented under one.
bool listLine(std::string_view line) {
  if (line.starts_with(' ') || line.starts_with('\t')) return true;
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) return true;
  size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  return digits > 0 && line.substr(digits).starts_with(". ");
}

// Whether a line of Markdown is a picture linked to its own file, at full
// size ("[![](a.png)](a.png)", "[![](a-300.jpg)](a.jpg)"), not to a page
// (a teaser's picture, a banner).
bool linkedToFullSize(std::string_view t) {
  if (!t.starts_with("[![") || !t.ends_with(')')) return false;
  size_t open = t.rfind("](");
  if (open == std::string_view::npos) return false;
  std::string_view href = t.substr(open + 2, t.size() - open - 3);
  href = href.substr(0, href.find(' '));  // its title aside
  href = href.substr(0, href.find_first_of("?#"));
  std::string lower = base::ToLower(href);
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".avif"})
    if (lower.ends_with(ext)) return true;
  return false;
}

// The texts a picture's line of Markdown gives its image, lower-cased with
// its spaces folded: the alternative text and the title ("![alt](src
// "title")", also inside a link); none when the line is more than the
// picture.
std::vector<std::string> pictureTexts(std::string_view line) {
  std::string_view t = base::TrimSpace(line);
  bool linked = t.starts_with("[![");
  if (!t.starts_with("![") && !linked) return {};
  if (!t.ends_with(')')) return {};
  std::vector<std::string> texts;
  size_t alt = t.find("![") + 2, mid = t.find("](", alt);
  if (mid == std::string_view::npos) return {};
  texts.push_back(base::ToLower(StripMarkdown(t.substr(alt, mid - alt))));
  size_t quote = t.find(" \"", mid),
         close = quote == std::string_view::npos ? quote : t.find("\")", quote + 2);
  if (close != std::string_view::npos)
    texts.push_back(base::ToLower(StripMarkdown(t.substr(quote + 2, close - quote - 2))));
  for (std::string& s : texts) s = base::Join(base::Fields(s), " ");
  return texts;
}

// Whether a line carries a picture's credit: a copyright mark ("©", or
// "(C)" standing as a word) with a name after it, or a credit label
// closing it (creditLabel: "Foto: ATON", "Photo by Ann on Unsplash").
bool creditMark(std::string_view line) {
  for (std::string_view mark :
       {std::string_view("\u00a9"), std::string_view("(C) "), std::string_view("(c) ")}) {
    size_t at = line.find(mark);
    if (at == std::string_view::npos) continue;
    if (mark[0] == '(' && at > 0 && line[at - 1] != ' ') continue;
    std::string_view rest = base::TrimSpace(line.substr(at + mark.size()));
    if (!rest.empty()) return true;
  }
  return semantic_detail::creditLabel().MatchString(base::TrimSpace(StripMarkdown(line)));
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
                      ? 5 * pairs_in >= 4 * (words - 1)
                      : in == words && plain.size() >= rule.anchor_line_bytes;
    if (anchor)
      for (const auto& [pair, n] : line_pairs)
        if (auto it = pairs.find(pair); it != pairs.end()) it->second = std::max(0, it->second - n);
    // A short row mostly of link text is a headline of a list of other
    // pages set in a table (a ticker), not figures of the story.
    bool table_row = base::TrimSpace(line).starts_with('|') &&
                     !(words <= rule.ticker_row_words && 2 * linkWordsIn(line) >= words);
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

// Whether a line of Markdown is a heading ("## Title"), not a tag ("#news").
bool isHeadingLine(std::string_view line) {
  size_t hashes = line.find_first_not_of('#');
  return hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ';
}

// Whether a stop ends at t[end): a full stop, a question or exclamation
// mark, or an ideographic one (none of whose bytes ends a closer).
bool stopEndsAt(std::string_view t, size_t end) {
  if (end == 0) return false;
  char c = t[end - 1];
  if (c == '.' || c == '!' || c == '?') return true;
  if (end < 3) return false;
  std::string_view three = t.substr(end - 3, 3);
  return three == "\u3002" || three == "\uFF01" || three == "\uFF1F";
}

// Where the run of closing quotes and brackets that ends at t[end) starts.
size_t closersFrom(std::string_view t, size_t end) {
  while (end > 0) {
    char c = t[end - 1];
    if (c == '"' || c == '\'' || c == ')') {
      --end;
    } else if (end >= 3 && (t.substr(end - 3, 3) == "\u201D" || t.substr(end - 3, 3) == "\u2019")) {
      end -= 3;
    } else {
      break;
    }
  }
  return end;
}

// The last place of t where a sentence ends (before its last end when
// but_end): a stop and its closers with the text's end, a space or a
// no-break space after them. Read from the end: the places after which a
// sentence may end are tried last first, and the first that ends one is
// the answer.
size_t lastSentenceEnd(std::string_view t, bool but_end) {
  for (size_t j = t.size() + 1; j-- > 0;) {
    bool place = j == t.size() ? !but_end : t[j] == ' ' || t.substr(j).starts_with("\u00A0");
    if (place && stopEndsAt(t, closersFrom(t, j))) return j;
  }
  return std::string_view::npos;
}

// Where a sentence of a line's text ends: the end of a full stop, a question
// or exclamation mark (with a closing quote or bracket after it) that ends
// the text (table bars aside) or has a space or a no-break space after it;
// npos when none does.
// A colon ending the text ends it too (a paragraph that introduces a list).
size_t sentenceEnd(std::string_view plain) {
  std::string_view t = base::TrimSpace(plain);
  while (!t.empty() && (t.back() == '|' || t.back() == ' ')) t.remove_suffix(1);
  if (t.ends_with(":")) return t.size();
  // Three full stops ending the text right after a letter cut it off
  // there: a teaser's summary cut to length ("…back up and running a...")
  // ends no sentence, and neither does a stop before it ("U.S. and
  // Canadian consumers of its servic..."). A word or two after the last
  // sentence is a marker ("Continued...", "But..."): that sentence ended.
  bool cut_off = t.size() >= 4 && t.ends_with("...") &&
                 std::isalnum(static_cast<unsigned char>(t[t.size() - 4]));
  size_t found = lastSentenceEnd(t, cut_off);
  if (cut_off)
    return found != std::string_view::npos &&
                   wordsIn(t.substr(found)) < kArticleOverRoot.closing_line_words
               ? found
               : std::string_view::npos;
  return found;
}

// The first word of a text, lower-cased: letters, digits and other
// scripts' characters, up to a space, a no-break space or a sign ("" when
// it has none).
std::string firstWord(std::string_view text) {
  std::string word;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool nbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
    bool letter = !nbsp && (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80));
    if (letter)
      word += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!word.empty())
      break;
  }
  return word;
}

// A line of Markdown without its images, whose alternative text is no link
// text: line itself when it has none, else out (which it fills).
std::string_view withoutImages(std::string_view line, std::string& out) {
  if (line.find("![") == std::string_view::npos) return line;
  out.clear();
  for (size_t i = 0; i < line.size();) {
    size_t img = line.find("![", i);
    size_t mid = img == std::string_view::npos ? img : line.find("](", img);
    size_t end = mid == std::string_view::npos ? mid : line.find(')', mid);
    if (end == std::string_view::npos) {
      out += line.substr(i);
      break;
    }
    out += line.substr(i, img - i);
    i = end + 1;
  }
  return out;
}

}  // namespace

namespace {

// A block of the text the story's extent reads: a run of lines between
// blank lines.
struct storyBlock {
  size_t start = 0, end = 0;  // bytes of markdown, end past its last line
  int words = 0;
  bool prose = false;           // holds a paragraph of prose
  bool closing = false;         // one closing sentence
  bool heading = false;         // one heading line
  bool introduces = false;      // its last line ends with a colon
  bool apparatus = false;       // a heading of the text's apparatus ("See also")
  bool emphasis = false;        // every line opens with emphasis
  bool picture = false;         // images alone
  bool table = true;            // every line a table row, none a ticker's headline
  int rows = 0, cells = 0;      // a table's rows (its rule aside), cells of its widest
  int prose_words = 0;          // words of its paragraphs of prose
  int in_page_words = 0;        // words of its links to places in the page
  int plain_words = 0;          // words of its lines that are no link entries nor headings
  bool plain_sentence = false;  // opens with a sentence set plain, in no list
  bool thread_label = false;    // one line that opens a readers' thread
  std::string stamp;            // first word of a short line with a post's date and time
  bool code = false;            // holds a fenced code block
  bool list = false;            // opens with an entry of a list
  // Every line an entry of a list opening with its link, then words of its
  // own after it; how many.
  bool described = true;
  int described_entries = 0;
  bool linked_heading = false;  // one heading, wholly its link
  bool read_also = false;       // one line: a short label and a link to another page
  bool dateline = false;        // a short first line giving a date and its time
  int lines = 0;                // its lines
  int link_words = 0;           // words of its link texts
};

// The blocks of a text, with the words of all of them and of their
// paragraphs of prose.
struct storyText {
  std::vector<storyBlock> blocks;
  int prose_words = 0, all_words = 0;
};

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
  bool sentence = ends && 2 * link_words < words;
  bool prose = sentence && words >= rule.prose_line_words;
  b.words += words;
  ++b.lines;
  b.link_words += link_words;
  b.in_page_words += inPageLinkWordsIn(line);
  // An entry of a list of links opens with its link or is half link text
  // ("- [Choi wins Sony Open](…) 14/01/08 6:41 AM").
  std::string_view entry = t;
  if (entry.starts_with("- ") || entry.starts_with("* ")) entry.remove_prefix(2);
  if (2 * link_words < words && !entry.starts_with('[') && !isHeadingLine(t))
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
  bool credit =
      t.size() >= 2 && (t[0] == '*' || t[0] == '_') && t.back() == t[0] && 2 * link_words < words;
  // A closing line may be half link text ("Read the full report."); a
  // block of images alone (or one linked to its full size) is the story's
  // last picture.
  bool closing_sentence = ends && 2 * link_words <= words && words >= rule.closing_line_words;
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
  bool ticker = words > 0 && words <= rule.ticker_row_words && 2 * linkWordsIn(line) >= words;
  b.table = b.table && t.starts_with('|') && !ticker;
  if (t.starts_with('|') && t.find_first_not_of("|-: ") != std::string_view::npos) {
    ++b.rows;
    b.cells = std::max(b.cells, int(std::count(t.begin(), t.end(), '|')) - 1);
  }
}

// The blocks of markdown from offset from on (a block's start, or 0):
// lines inside a fenced code block are no prose and stay in their block,
// so that fences stay paired (and no block starts inside one). The
// blocks' offsets are markdown's.
storyText readStoryText(std::string_view markdown, size_t from = 0) {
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
                  blocks[i].cells >= 2);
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
  bool opened = lead_headings >= 2 && first >= 2 && blocks[0].heading && blocks[1].plain_sentence;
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

namespace {

// Whether the text may open or close a fenced code block: a line opening
// with a fence's mark holds it.
bool mayHoldFence(std::string_view markdown) {
  return markdown.find("```") != std::string_view::npos ||
         markdown.find("~~~") != std::string_view::npos;
}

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

bool proseLine(std::string_view line) {
  // A word takes a byte at least, and stripping the marks never lengthens
  // a text that holds no NUL (no byte that could read as a placeholder of
  // its own): such a line shorter than the words asked is none.
  if (line.size() < static_cast<size_t>(kArticleOverRoot.prose_line_words) &&
      line.find('\0') == std::string_view::npos)
    return false;
  std::string stripped, no_images;
  std::string_view plain = StripMarkdown(line, stripped);
  int words = wordsIn(plain);
  return words >= kArticleOverRoot.prose_line_words &&
         sentenceEnd(plain) != std::string_view::npos &&
         2 * linkWordsIn(withoutImages(line, no_images)) < words;
}

namespace {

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

namespace {

// Where the last blocks of markdown start, as readStoryText splits them:
// the lines are only split and their fences followed, none of them read.
// The last kTailBlocks starts are kept.
struct storyTail {
  static constexpr size_t kTailBlocks = 8;
  std::array<size_t, kTailBlocks> starts{};  // a ring
  size_t blocks = 0;                         // in all
  // The start of the block count blocks before the end (1: the last).
  size_t fromEnd(size_t count) const { return starts[(blocks - count) % kTailBlocks]; }
};

// The tail of a text without fences, read from its end: only its last
// blocks' lines are split. blocks counts one past kTailBlocks at most,
// enough to say there are more blocks than the tail holds.
storyTail tailFromEnd(std::string_view markdown) {
  storyTail tail;
  std::array<size_t, storyTail::kTailBlocks + 1> back{};  // from the last block
  size_t found = 0, block_start = 0;
  bool open = false;
  for (size_t end = markdown.size();;) {
    size_t feed = end == 0 ? std::string_view::npos : markdown.rfind('\n', end - 1);
    size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    bool empty = base::TrimSpace(markdown.substr(start, end - start)).empty();
    if (empty && open) back[found++] = block_start;
    open = !empty;
    if (open) block_start = start;
    if (found == back.size() || start == 0) break;
    end = start - 1;
  }
  if (open && found < back.size()) back[found++] = block_start;
  // As the forward reading's ring holds them: the last block at blocks - 1.
  tail.blocks = found;
  for (size_t i = 0; i < found && i < storyTail::kTailBlocks; ++i)
    tail.starts[(found - 1 - i) % storyTail::kTailBlocks] = back[i];
  return tail;
}

storyTail tailOf(std::string_view markdown) {
  // Without fences no blank line is inside a block: the text is read
  // from its end.
  if (!mayHoldFence(markdown)) return tailFromEnd(markdown);
  storyTail tail;
  bool fenced = false, open = false;
  for (size_t at = 0; at <= markdown.size();) {
    size_t start = at;
    size_t end = std::min(markdown.find('\n', at), markdown.size());
    std::string_view t = base::TrimSpace(markdown.substr(start, end - start));
    at = end + 1;
    if (t.empty() && !fenced) {
      open = false;
      continue;
    }
    if (!open) tail.starts[tail.blocks++ % storyTail::kTailBlocks] = start;
    open = true;
    if (t.starts_with("```") || t.starts_with("~~~")) fenced = !fenced;
  }
  return tail;
}

}  // namespace

// Only the text's last blocks are read: the heading, the thematic breaks
// before it and the block before them. When more breaks stand there than
// the tail holds, the whole text is read.
std::optional<std::string> withoutTrailingHeading(std::string_view markdown) {
  storyTail tail = tailOf(markdown);
  if (tail.blocks == 0) return std::nullopt;
  // The last block is read as a heading only when its first line is one:
  // a text ending in any other block (a long paragraph) is not read.
  size_t last_start = tail.fromEnd(1);
  std::string_view last_line = markdown.substr(last_start);
  last_line = last_line.substr(0, last_line.find('\n'));
  if (!isHeadingLine(base::TrimSpace(last_line))) return std::nullopt;
  size_t read = std::min(tail.blocks, storyTail::kTailBlocks);
  storyText text = readStoryText(markdown, tail.fromEnd(read));
  auto thematicBreak = [&](const storyBlock& b) {
    std::string_view t = base::TrimSpace(markdown.substr(b.start, b.end - b.start));
    return b.lines == 1 && !t.empty() && t.find_first_not_of("*-_ ") == std::string_view::npos;
  };
  const storyBlock& last = text.blocks.back();
  if (!last.heading || last.code || last.lines != 1 || last.linked_heading) return std::nullopt;
  // The block before it, thematic breaks aside, is the text's own: no
  // heading of an outline.
  size_t before = text.blocks.size() - 1;
  while (before > 0 && thematicBreak(text.blocks[before - 1])) --before;
  if (before == 0 && read < tail.blocks) {
    text = readStoryText(markdown);
    before = text.blocks.size() - 1;
    while (before > 0 && thematicBreak(text.blocks[before - 1])) --before;
  }
  const auto& blocks = text.blocks;
  if (before == 0 || blocks[before - 1].heading || blocks[before - 1].words == 0)
    return std::nullopt;
  std::string_view kept = markdown.substr(0, blocks.back().start);
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r' || kept.back() == ' '))
    kept.remove_suffix(1);
  return std::string(kept);
}

namespace {

// The words of a text for telling a headline from the title: letters and
// digits lower-cased (letters past ASCII as they are), every other run
// one space, a no-break space or a dash among them. Markdown's marks
// (emphasis, a heading's hashes) fall away too.
std::string headlineWords(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t at = 0; at < text.size();) {
    base::DecodedRune d = base::DecodeRune(text, at);
    if (d.size == 0) break;
    char32_t r = d.rune;
    bool word = r < 0x80 ? std::isalnum(static_cast<unsigned char>(r)) != 0
                         : base::IsLetter(r) || base::IsNumber(r) || r == base::kRuneError;
    if (word) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      if (r < 0x80)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(r)));
      else
        out.append(text.substr(at, d.size));
    } else {
      gap = true;
    }
    at += d.size;
  }
  return out;
}

// Whether a heading's words say the title's (want): all of them, or a
// run of part_words words or more that opens them (the site's name after
// it) and holds part_share of them.
bool saysTitle(const std::string& said, const std::string& want) {
  if (said == want) return true;
  int said_words = wordsIn(said), want_words = wordsIn(want);
  if (said_words < kTitleHeadline.part_words ||
      said_words < kTitleHeadline.part_share * want_words || said.size() >= want.size())
    return false;
  return want.starts_with(said) && want[said.size()] == ' ';
}

}  // namespace

std::optional<std::pair<size_t, size_t>> titleHeadlineSpan(std::string_view markdown,
                                                           std::string_view title) {
  std::string want = headlineWords(title);
  if (want.empty()) return std::nullopt;
  int seen = 0;
  size_t at = 0;
  while (at < markdown.size() && seen < kTitleHeadline.lead_lines) {
    size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = base::TrimSpace(markdown.substr(at, end - at));
    if (!line.empty()) {
      if (isHeadingLine(line)) {
        // A link in the heading is kept: a headline that links elsewhere
        // names another page, not this one.
        if (line.find("](") == std::string_view::npos && saysTitle(headlineWords(line), want)) {
          size_t next = end;
          while (next < markdown.size() && (markdown[next] == '\n' || markdown[next] == ' '))
            ++next;
          return std::pair{at, next};
        }
      } else if (proseLine(line)) {
        return std::nullopt;
      }
      ++seen;
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> withoutTitleHeadline(std::string_view markdown, std::string_view title) {
  auto span = titleHeadlineSpan(markdown, title);
  if (!span) return std::nullopt;
  std::string out(markdown.substr(0, span->first));
  out.append(markdown.substr(span->second));
  return out;
}

}  // namespace quarn::extract
