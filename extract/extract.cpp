#include "extract/extract.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/charset.h"
#include "extract/codeblocks.h"
#include "extract/deferred.h"
#include "extract/images.h"
#include "extract/pipeline_internal.h"
#include "extract/post.h"
#include "extract/semantic.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/charset/charset.h"
#include "lib/html/base_url.h"
#include "lib/html/parse.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"
#include "lib/markdown/markdown.h"
#include "lib/readability/readability.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace {

const html::Selector& sel(std::string_view which) {
  static const html::Selector kChrome = html::MustCompile("nav, header, footer");
  static const html::Selector kHidden =
      html::MustCompile("dialog, template, [hidden], [aria-hidden='true']");
  static const html::Selector kDataMarkers =
      html::MustCompile("caption, thead, tfoot, th, colgroup, col");
  static const html::Selector kTable = html::MustCompile("table");
  static const html::Selector kBlocks = html::MustCompile(
      "div, p, ul, ol, dl, table, pre, h1, h2, h3, h4, h5, h6, blockquote, form, section, article, "
      "figure");
  static const html::Selector kTitle = html::MustCompile("title");
  static const html::Selector kSectioning =
      html::MustCompile("main, article, section, nav, header, footer, aside");
  if (which == "sectioning") return kSectioning;
  if (which == "chrome") return kChrome;
  if (which == "hidden") return kHidden;
  if (which == "markers") return kDataMarkers;
  if (which == "table") return kTable;
  if (which == "blocks") return kBlocks;
  return kTitle;
}

bool attrIs(const Node* n, std::string_view name, std::string_view value) {
  const std::string* v = n->Attr(name);
  return v && *v == value;
}

// A table's own rows and the most cells in one of them: the rows and cells
// of a table nested in a cell are that table's. One walk of the table that
// steps over its nested tables, so measuring every table of a page visits
// each node once however deep the tables nest.
struct TableShape {
  size_t rows = 0;
  int cols = 0;
};

TableShape tableShape(const Node* table) {
  TableShape s;
  const Node* row_end = nullptr;  // the first node after the open row
  bool in_row = false;
  int cells = 0;
  auto closeRow = [&] {
    s.cols = std::max(s.cols, cells);
    in_row = false;
  };
  for (const Node* n = table->NextInTree(table); n;) {
    if (in_row && n == row_end) closeRow();
    if (n->IsElement() && n->Is("table")) {
      n = n->NextSkippingChildren(table);
      continue;
    }
    if (n->IsElement()) {
      if (n->Is("tr")) {
        if (in_row) closeRow();
        ++s.rows;
        cells = 0;
        in_row = true;
        row_end = n->NextSkippingChildren(table);
      } else if (in_row && (n->Is("td") || n->Is("th"))) {
        ++cells;
      }
    }
    n = n->NextInTree(table);
  }
  if (in_row) closeRow();
  return s;
}

int countDataTablesIn(const Node* root, int fewestCells = 0);

std::string titleOf(const html::Document& doc) {
  Node* t = sel("title").MatchFirst(doc.Root());
  if (!t) return "";
  return std::string(base::TrimSpace(t->Text()));
}

// The raw conversion of a prepared page (data URIs stripped, code blocks
// normalised), which the conversion changes.
Result<ExtractResult> rawFromDocument(std::string_view base, html::Document& doc,
                                      const Context& ctx) {
  ExtractResult out;
  out.title = titleOf(doc);
  auto md = lib::markdown::ConvertDocument(doc, {std::string(base), ctx});
  if (!md) return Fail(md.error());
  out.markdown = std::move(*md);
  base::TrimSpaceInPlace(out.markdown);
  return out;
}

// When the root of the prose descent or of the sections rule reads as
// plainly worse than readability's article of the same page, the article
// is taken instead, on a page laid out without sectioning elements (main,
// article, section, nav, header, footer, aside: the layouts of tables and
// plain blocks). There the root rules have no landmark to go by: the
// descent stops at the first wrapper whose other children (a sidebar, a
// teaser column, the masthead) hold prose of their own, and the sections
// rule takes a story's comments for the page's sections, where the
// readability scoring finds the story's own container.
struct ArticleOverRoot {
  // The article's words that must be found in the root's text: the extra
  // text of the root stands outside the article.
  double article_in_root = 0.85;
  // The root holds at least this many times the article's words.
  double root_over_article = 1.05;
  // Articles with fewer words are too little to judge by.
  int article_words = 50;
  // The most of the root's words outside the article that may stand
  // between the article's lines, as a share of the article's words: more
  // is a part of the story (a grid of cards it introduces) that the
  // article left out, not text around it.
  double between_article_lines = 0.2;
  // The most words of the root's lines before the article for its title
  // heading to be kept before it: a longer lead is a masthead's, not the
  // story's.
  int lead_words = 30;
  // Of a short lead only its headings go in front of the article: the title
  // line stays, its byline, date and share lines are no story text.
  bool lead_headings_only = true;
  // Cells a data table of the root needs for the article to have to keep
  // it: a smaller one (a two-row poll, an image beside its caption) is no
  // table the story loses.
  int weighed_table_cells = 5;
  // The most words between the article's last line and a table of the root
  // for the table to belong to the story (its figures after its text).
  int table_after_words = 10;
  // The most words of a table row half of them link text that is a
  // ticker's headline rather than a row of the story's table.
  int ticker_row_words = 12;
  // The fewest words of a root's line that can place the article in the
  // root: a shorter line (a menu entry) matches the article by chance.
  int anchor_line_words = 4;
  // A shorter line of the article's words is an anchor when it is this
  // long (a paragraph of a script written without spaces).
  size_t anchor_line_bytes = 40;
  // An article of fewer words in a root of more than fragment_ratio times
  // its words is a fragment of the page readability's scoring picked (a
  // product's blurb above its details), not the story the root holds.
  int fragment_words = 100;
  double fragment_ratio = 3;
  // The most of the article's words, as a share, that a run of anchor lines
  // at either end of the article's span may hold and still stand apart from
  // the story: a notice or a credit line that readability kept beside the
  // story (sites the paper does not answer for, a line on the photos), with
  // more of the root's other words between it and the story than its own.
  // Its gap (a teaser list, a related box) stands outside the story, not
  // between its lines.
  double apart_anchor_share = 0.1;
  // A line of readability's article whose words are at least this share
  // link text is an entry of a list of other pages, not the story's text
  // that the root has to hold.
  double link_line_share = 0.5;
  // The story's extent (story_extent). The answer of the weighed branch
  // (the root, or readability's article) is the story's container, and
  // what a classic page sets in it before the story's first paragraph (a
  // section label, a date, a byline, an advertisement's table) and after
  // its last (share and print tools, related links, a copyright notice,
  // teaser headlines, a comment form) is the container's furniture: the
  // answer runs from the first block holding a paragraph of prose to the
  // last. A paragraph of prose is a line of at least prose_line_words
  // words, under half of them link text, that holds the end of a sentence.
  // Mode "clean" only: mode "complete" keeps such material (comment
  // forms, recirculation lists) on purpose.
  bool story_extent = true;
  int prose_line_words = 15;
  // A one-line block next to the story's paragraphs that is a sentence of
  // at least this many words (a closing line, "No charges have been laid.",
  // or a short opening one), or a credit set wholly in emphasis, belongs to
  // the story; after the last paragraph a block of images alone (its last
  // picture) does too.
  int closing_line_words = 4;
  // The paragraphs of prose must hold at least this share of the answer's
  // words for it to read as a story: a listing or a shop's page with a
  // line of prose among its entries is left whole.
  double story_prose_share = 0.5;
  // A lead (the blocks before the first paragraph, headings aside) of more
  // words is text of its own (a table of contents, an introduction set in
  // short lines) and stays; so does one holding two headings or more
  // (sections of their own). Of a shorter lead only the headings (the title
  // line), the story's pictures and the lines opening with emphasis stay: a
  // tagline or standfirst the writer set apart, or the text's own credits,
  // where a template's labels, dates and bylines are plain.
  int lead_cut_words = 60;
  // A table of at least this many rows (of two cells or more, not a
  // ticker's headlines) after the last paragraph is the story's figures,
  // and what follows the paragraph stays; so it does after a heading of the
  // text's apparatus ("See also", "Notes", apparatusHeading), and when the
  // last paragraph or the line after it ends with a colon (it introduces
  // what follows). A tail of headings alone stays too.
  int story_table_rows = 3;
};
constexpr ArticleOverRoot kArticleOverRoot;

// Lower-cased words of a text and how often each occurs.
std::unordered_map<std::string, int> wordBag(std::string_view text) {
  std::unordered_map<std::string, int> bag;
  for (std::string_view f : base::Fields(text))
    if (wordsIn(f) > 0) ++bag[base::ToLower(f)];
  return bag;
}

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

// Where readability's article stands in a longer text of the page (the
// semantic root's Markdown, or the whole page's).
struct ArticleSpan {
  int between = 0;              // words of other lines between the article's
  int lead_words = 0;           // words of the lines before the article's first
  size_t lead_end = 0;          // where the article's first line starts
  bool table_in_story = false;  // a table row in the article's span or right after it
};

ArticleSpan placeArticle(std::string_view root_markdown, std::string_view article_markdown,
                         const std::unordered_map<std::string, int>& article) {
  const ArticleOverRoot& rule = kArticleOverRoot;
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
  std::unordered_map<std::string, int> pairs;
  {
    std::string prev;
    for (std::string_view f : base::Fields(StripMarkdown(article_markdown))) {
      if (wordsIn(f) == 0) continue;
      std::string w = base::ToLower(f);
      if (!prev.empty()) ++pairs[prev + ' ' + w];
      prev = std::move(w);
    }
  }
  ArticleSpan span;
  bool& table_in_story = span.table_in_story;
  // The anchor lines in order: where each starts, its words, the words of
  // other lines (not wholly the article's) since the anchor before it, and
  // all the words of the root before it.
  struct Anchor {
    size_t start = 0;
    int words = 0;
    int gap = 0;
    int before = 0;
  };
  std::vector<Anchor> anchors;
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
  for (const std::string& line : base::Split(root_markdown, "\n")) {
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
      table_in_story = table_in_story || table_pending;
      seen = true;
      pending = since_anchor = 0;
      table_pending = false;
    } else if (seen) {
      if (in < words) pending += words;
      if (table_row && since_anchor <= rule.table_after_words) table_in_story = true;
      if (table_row) table_pending = true;
      if (!table_row) since_anchor += words;
    }
    words_before += words;
  }
  if (anchors.empty()) {
    span.lead_words = words_before;
    return span;
  }
  // Runs of anchors (no other text between them) at either end that stand
  // apart from the story are left out of its span.
  int article_words = 0;
  for (const auto& [w, n] : article) article_words += n;
  auto apart = [&](int run_words, int gap) {
    return run_words <= rule.apart_anchor_share * article_words && run_words < gap;
  };
  size_t first = 0, last = anchors.size();  // the span's anchors, [first, last)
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

// Where a sentence of a line's text ends: the end of a full stop, a question
// or exclamation mark (with a closing quote or bracket after it) that ends
// the text (table bars aside) or has a space after it; npos when none does.
// A colon ending the text ends it too (a paragraph that introduces a list).
size_t sentenceEnd(std::string_view plain) {
  std::string_view t = base::TrimSpace(plain);
  while (!t.empty() && (t.back() == '|' || t.back() == ' ')) t.remove_suffix(1);
  if (t.ends_with(":")) return t.size();
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < t.size(); ++i) {
    bool stop = t[i] == '.' || t[i] == '!' || t[i] == '?';
    size_t j = i + 1;
    if (!stop)
      for (std::string_view cjk : {"\u3002", "\uFF01", "\uFF1F"})
        if (t.substr(i).starts_with(cjk)) stop = true, j = i + cjk.size();
    if (!stop) continue;
    for (bool more = true; more && j < t.size();) {
      more = false;
      for (std::string_view close : {"\"", "'", ")", "\u201D", "\u2019"})
        if (t.substr(j).starts_with(close)) j += close.size(), more = true;
    }
    if (j == t.size() || t[j] == ' ') found = j;
  }
  return found;
}

// A line of Markdown without its images, whose alternative text is no link
// text.
std::string withoutImages(std::string_view line) {
  std::string out;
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
std::string storyExtent(std::string_view markdown) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  struct Block {
    size_t start = 0, end = 0;  // bytes of markdown, end past its last line
    int words = 0;
    bool prose = false;       // holds a paragraph of prose
    bool closing = false;     // one closing sentence
    bool heading = false;     // one heading line
    bool introduces = false;  // its last line ends with a colon
    bool apparatus = false;   // a heading of the text's apparatus ("See also")
    bool emphasis = false;    // every line opens with emphasis
    bool picture = false;     // images alone
    bool table = true;        // every line a table row, none a ticker's headline
    int rows = 0, cells = 0;  // a table's rows (its rule aside), cells of its widest
  };
  std::vector<Block> blocks;
  int prose_words = 0, all_words = 0;
  bool fenced = false, open = false;
  size_t at = 0;
  for (const std::string& line : base::Split(markdown, "\n")) {
    size_t start = at;
    at += line.size() + 1;
    std::string_view t = base::TrimSpace(line);
    bool fence = t.starts_with("```") || t.starts_with("~~~");
    if (t.empty() && !fenced) {
      open = false;
      continue;
    }
    if (!open) blocks.push_back({.start = start});
    open = true;
    Block& b = blocks.back();
    b.end = std::min(at, markdown.size());
    bool first_line = b.start == start;
    if (fence) fenced = !fenced;
    if (fence || fenced) {
      b.heading = b.closing = b.introduces = b.table = false;
      continue;
    }
    std::string plain = StripMarkdown(line);
    int words = wordsIn(plain);
    int link_words = linkWordsIn(withoutImages(line));
    bool ends = sentenceEnd(plain) != std::string_view::npos;
    bool sentence = ends && 2 * link_words < words;
    bool prose = sentence && words >= rule.prose_line_words;
    b.words += words;
    all_words += words;
    if (prose) prose_words += words;
    b.prose = b.prose || prose;
    // A line set wholly in emphasis is a credit (the writer's or the
    // desk's), the story's byline at its end.
    bool credit =
        t.size() >= 2 && (t[0] == '*' || t[0] == '_') && t.back() == t[0] && 2 * link_words < words;
    // A closing line may be half link text ("Read the full report."); a
    // block of images alone is the story's last picture.
    bool closing_sentence = ends && 2 * link_words <= words && words >= rule.closing_line_words;
    bool image_only = words == 0 && t.starts_with("![");
    b.picture = first_line && image_only;
    bool opens_emphasis = t.size() >= 2 && (t[0] == '*' || t[0] == '_');
    b.emphasis = (first_line || b.emphasis) && opens_emphasis;
    b.closing = first_line &&
                (closing_sentence || (credit && words >= rule.closing_line_words) || image_only);
    b.heading = first_line && isHeadingLine(t);
    b.apparatus =
        b.heading && semantic_detail::apparatusHeading().MatchString(base::TrimSpace(plain));
    b.introduces = base::TrimSpace(plain).ends_with(":");
    bool ticker = words > 0 && words <= rule.ticker_row_words && 2 * linkWordsIn(line) >= words;
    b.table = b.table && t.starts_with('|') && !ticker;
    if (t.starts_with('|') && t.find_first_not_of("|-: ") != std::string_view::npos) {
      ++b.rows;
      b.cells = std::max(b.cells, int(std::count(t.begin(), t.end(), '|')) - 1);
    }
  }
  if (all_words == 0 || prose_words < rule.story_prose_share * all_words)
    return std::string(markdown);
  size_t first = 0, last = blocks.size();  // [first, last) of the story
  while (first < blocks.size() && !blocks[first].prose) ++first;
  if (first == blocks.size()) return std::string(markdown);
  while (!blocks[last - 1].prose) --last;
  bool tail_stays =
      blocks[last - 1].introduces || (last < blocks.size() && blocks[last].introduces);
  for (size_t i = last; i < blocks.size() && !tail_stays; ++i)
    tail_stays =
        blocks[i].apparatus ||
        (blocks[i].table && blocks[i].rows >= rule.story_table_rows && blocks[i].cells >= 2);
  // A tail of headings alone is the outline of sections the page left
  // empty, no furniture.
  bool headings_only = last < blocks.size();
  for (size_t i = last; i < blocks.size(); ++i) headings_only = headings_only && blocks[i].heading;
  if (tail_stays || headings_only) last = blocks.size();
  while (last < blocks.size() && blocks[last].closing) ++last;
  // The story opens with the sentences right before its first paragraph
  // (a short first paragraph, "The bridge reopened on Monday.").
  while (first > 0 && blocks[first - 1].closing && !blocks[first - 1].heading) --first;
  int lead_words = 0, lead_headings = 0;
  for (size_t i = 0; i < first; ++i) {
    lead_headings += blocks[i].heading;
    if (!blocks[i].heading) lead_words += blocks[i].words;
  }
  bool lead_stays = lead_words > rule.lead_cut_words || lead_headings >= 2;
  std::string out;
  for (size_t i = 0; i < last; ++i) {
    if (i < first && !lead_stays && !blocks[i].heading && !blocks[i].emphasis && !blocks[i].picture)
      continue;
    std::string_view text = markdown.substr(blocks[i].start, blocks[i].end - blocks[i].start);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

// Whether the article (text of readability's pick) is a plainly better
// answer than the root's Markdown: the root holds the article and
// root_over_article times its words or more, the extra text around the
// article rather than inside it. Then the answer is the root's lead (its
// lines before the article's first) when it is short, only its title
// heading the pipeline keeps, and the article. tables_lost says the
// root holds data tables the article lacks: then no table of the root may
// stand in the story's span.
std::optional<std::string> articleOverRoot(std::string_view root_markdown,
                                           std::string_view article_markdown, bool tables_lost) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  auto article = wordBag(StripMarkdown(article_markdown));
  int article_words = 0;
  for (const auto& [w, n] : article) article_words += n;
  if (article_words < rule.article_words) return std::nullopt;
  // The article's own text, which the root must hold, leaves out its lines
  // mostly of link text: entries of a list of other pages that readability
  // kept beside the story (related headlines, an archive's months) and the
  // root's pruning took out already.
  std::unordered_map<std::string, int> story;
  int story_words = 0;
  for (std::string_view line : base::Split(article_markdown, "\n")) {
    std::string plain = StripMarkdown(line);
    auto words = wordBag(plain);
    int n_words = 0;
    for (const auto& [w, n] : words) n_words += n;
    if (n_words == 0 || linkWordsIn(line) >= rule.link_line_share * n_words) continue;
    for (const auto& [w, n] : words) story[w] += n;
    story_words += n_words;
  }
  auto root = wordBag(StripMarkdown(root_markdown));
  int root_words = 0, shared = 0;
  for (const auto& [w, n] : root) {
    root_words += n;
    if (auto it = story.find(w); it != story.end()) shared += std::min(n, it->second);
  }
  if (root_words < rule.root_over_article * article_words ||
      shared < rule.article_in_root * story_words)
    return std::nullopt;
  ArticleSpan span = placeArticle(root_markdown, article_markdown, article);
  if (tables_lost && span.table_in_story) return std::nullopt;
  if (span.between > rule.between_article_lines * article_words) return std::nullopt;
  if (article_words < rule.fragment_words && root_words > rule.fragment_ratio * article_words)
    return std::nullopt;
  std::string out;
  if (span.lead_words <= rule.lead_words) {
    std::string_view lead = root_markdown.substr(0, span.lead_end);
    if (rule.lead_headings_only) {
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

// Whether the whole page's Markdown holds a table in the span of
// readability's article or right after it: a table the article lost. A
// page whose data tables all stand away from the article (a sidebar's
// figures, a grid of headlines) loses none of the story's with it.
bool tableInArticleSpan(std::string_view page_markdown, std::string_view article_markdown) {
  return placeArticle(page_markdown, article_markdown, wordBag(StripMarkdown(article_markdown)))
      .table_in_story;
}

}  // namespace

const lib::readability::Options& readabilityOptions() {
  static const lib::readability::Options opts = [] {
    lib::readability::Options o;
    o.max_elems_to_parse = 0;
    o.nb_top_candidates = 5;
    o.char_threshold = 500;
    o.classes_to_preserve = {"page"};
    o.keep_classes = true;
    o.tags_to_score = {"section", "h2", "h3", "h4", "h5", "h6", "p", "td", "pre"};
    return o;
  }();
  return opts;
}

Result<Mode> ParseMode(std::string_view value) {
  std::string v = base::ToLower(base::TrimSpace(value));
  if (v.empty() || v == kModeClean) return Mode(kModeClean);
  if (v == kModeComplete) return Mode(kModeComplete);
  return Fail(
      base::Errorf("extract mode must be %q or %q, got %q", kModeClean, kModeComplete, value));
}

Extractor::Extractor() : mode_(kModeClean) {}
Extractor::Extractor(Mode mode, DropTraceFunc trace)
    : mode_(mode.empty() ? Mode(kModeClean) : std::move(mode)), trace_(std::move(trace)) {}

Extractor New() {
  return Extractor();
}
Extractor NewWithMode(Mode mode) {
  return Extractor(std::move(mode));
}

std::string linkBase(const lib::url::URL& u) {
  if (u.host.empty()) return "";
  lib::url::URL copy = u;
  if (copy.scheme.empty()) copy.scheme = "https";
  return copy.String();
}

std::string Title(std::string_view page) {
  auto doc = html::Parse(page);
  return titleOf(*doc);
}

bool hasNavToken(std::string_view text) {
  std::string lower = base::ToLower(text);
  for (std::string_view tok : {"navigation", "navbar", "navbox", "navheader", "navfooter"})
    if (lower.find(tok) != std::string::npos) return true;
  return false;
}

int maxCols(const Node* table) {
  return tableShape(table).cols;
}

namespace {
// The marks of a layout table on the table itself.
bool markedAsLayout(const Node* t) {
  if (attrIs(t, "role", "presentation") || attrIs(t, "role", "none")) return true;
  if (attrIs(t, "datatable", "0")) return true;
  return hasNavToken(t->AttrOr("summary")) || hasNavToken(t->AttrOr("class"));
}
}  // namespace

bool isLayoutTable(const Node* t) {
  if (markedAsLayout(t)) return true;
  return html::Closest(t, sel("chrome")) || html::Closest(t, sel("hidden"));
}

namespace {
// Whether a table's own marks and shape make it data rather than layout,
// its place in the page aside: a table holding another table lays it out,
// as do one holding blocks, one drawn without a border and one spaced by
// its attributes. A nested table is looked for before the markers, so
// that measuring every table of a page visits each node once: the walk
// of a table stops at its first nested table, and only a table holding
// none is walked whole.
bool dataTableItself(const Node* t) {
  if (attrIs(t, "datatable", "1")) return true;
  if (t->HasAttr("summary")) return true;
  if (html::Has(t, sel("table"))) return false;
  if (html::Has(t, sel("markers"))) return true;
  if (html::Has(t, sel("blocks"))) return false;
  if (attrIs(t, "border", "0")) return false;
  if (t->HasAttr("cellpadding") || t->HasAttr("cellspacing")) return false;
  TableShape shape = tableShape(t);
  return shape.rows > 1 && shape.cols > 1;
}
}  // namespace

bool isDataTable(const Node* t) {
  if (isLayoutTable(t)) return false;
  // A marked table holding another is data too.
  return html::Has(t, sel("markers")) || dataTableItself(t);
}

namespace {
// The data tables below root outside chrome and hidden blocks, of at least
// fewestCells cells.
int countDataTablesIn(const Node* root, int fewestCells) {
  // Whether an element is inside page chrome or hidden is carried down the
  // walk, not looked up from each table through all its ancestors: tables
  // nest. The path holds the elements above the current one; their marks
  // are worked out only above a table, and each once.
  enum : signed char { kUnknown = -1, kChrome = 1, kHidden = 2 };
  struct Above {
    const Node* node;
    signed char marks;
  };
  auto marksOf = [](const Node* n, signed char above) -> signed char {
    signed char m = above;
    if (sel("chrome").Match(n)) m |= kChrome;
    if (sel("hidden").Match(n)) m |= kHidden;
    return m;
  };
  std::vector<Above> path;
  int count = 0;
  for (const Node* n = root; n; n = n->NextInTree(root)) {
    if (n != root && !n->IsElement()) continue;
    while (!path.empty() && path.back().node != n->parent) path.pop_back();
    path.push_back({n, kUnknown});
    if (n == root || !n->IsElement() || !n->Is("table")) continue;
    size_t known = path.size();
    while (known > 0 && path[known - 1].marks == kUnknown) --known;
    if (known == 0) {
      // The top of the walk, with whatever is above it.
      signed char m = 0;
      if (html::Closest(root, sel("chrome"))) m |= kChrome;
      if (html::Closest(root, sel("hidden"))) m |= kHidden;
      path[0].marks = m;
      known = 1;
    }
    for (; known < path.size(); ++known)
      path[known].marks = marksOf(path[known].node, path[known - 1].marks);
    if (path.back().marks != 0 || markedAsLayout(n)) continue;
    TableShape shape = tableShape(n);
    if (shape.rows > 1 && shape.cols > 1 &&
        static_cast<int>(shape.rows) * shape.cols >= fewestCells && dataTableItself(n))
      ++count;
  }
  return count;
}
}  // namespace

int countDataTables(std::string_view page) {
  auto doc = html::Parse(page);
  return countDataTablesIn(doc->Root());
}

std::optional<ExtractResult> rawTableFallback(std::string_view base, std::string_view page,
                                              std::string_view article_html) {
  if (!base::Contains(base::ToLower(page), "<table")) return std::nullopt;
  if (countDataTables(article_html) >= countDataTables(page)) return std::nullopt;
  auto raw = extractRaw(base, page);
  if (!raw) return std::nullopt;
  return std::move(*raw);
}

Result<ExtractResult> extractRaw(std::string_view base, std::string_view page, const Context& ctx) {
  auto doc = html::Parse(page, {.ctx = ctx});
  if (auto err = ctx.Err()) return Fail(err);
  normalizeCodeBlocksIn(*doc);
  return rawFromDocument(base, *doc, ctx);
}

Result<ExtractResult> Extractor::Extract(const Context& ctx, std::string_view page_url,
                                         std::string_view raw_html) const {
  return Extract(ctx, page_url, raw_html, nullptr);
}

namespace {
// The first tag at or after from whose name starts with the given bytes
// (ASCII case folded), or npos.
size_t findTagFold(std::string_view page, std::string_view open, size_t from) {
  for (size_t at = page.find('<', from); at != std::string_view::npos;
       at = page.find('<', at + 1)) {
    if (base::EqualFold(page.substr(at, open.size()), open)) return at;
  }
  return std::string_view::npos;
}
}  // namespace

std::optional<std::string> closeRunawayTitle(std::string_view page) {
  size_t open = findTagFold(page, "<title", 0);
  if (open == std::string_view::npos) return std::nullopt;
  size_t text = page.find('>', open);
  if (text == std::string_view::npos) return std::nullopt;
  ++text;
  if (findTagFold(page, "</title", text) != std::string_view::npos) return std::nullopt;
  // Only a title that swallowed the page's markup: the rest of the page is
  // title text to its end, and a browser shows it empty.
  if (findTagFold(page, "<body", text) == std::string_view::npos &&
      findTagFold(page, "</head", text) == std::string_view::npos)
    return std::nullopt;
  size_t start = page.find_first_not_of(" \t\r\n", text);
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = page.find_first_of("\n<", start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string fixed;
  fixed.reserve(page.size() + 8);
  fixed.append(page.substr(0, end)).append("</title>").append(page.substr(end));
  return fixed;
}

Result<ExtractResult> Extractor::Extract(const Context& ctx, std::string_view page_url,
                                         std::string_view raw_html,
                                         const html::Document* parsed) const {
  // A page that lost its title's end tag (saved or cut short) is all title
  // by the parsing rules; its title ends at the end of its first line.
  if (auto fixed = closeRunawayTitle(raw_html)) {
    if (trace_) trace_(TraceReason("repair:runaway-title"), {});
    return Extract(ctx, page_url, *fixed, nullptr);
  }
  // Valid UTF-8 (nearly every page) is parsed where it is; only other
  // bytes are decoded into a copy, and only while it is parsed.
  bool utf8 = lib::charset::ValidUTF8(raw_html);
  bool use_parsed = parsed && utf8;
  // The page, every rebuild and every copy of it share one memory: what one
  // frees the next reuses, without giving pages back and taking them again.
  std::shared_ptr<html::NodeMemory> memory = html::NewNodeMemory();
  // The page is parsed once and the strategies work on that tree; a strategy
  // that changed it and then failed has it built again here rather than
  // every strategy taking a copy up front.
  Prepare prepare = [&]() -> Result<std::unique_ptr<html::Document>> {
    std::unique_ptr<html::Document> doc;
    if (use_parsed)
      doc = html::CloneDocument(*parsed, memory);
    else if (utf8)
      doc = html::Parse(raw_html, {.ctx = ctx, .memory = memory});
    else
      doc = html::Parse(ensureUTF8(raw_html), {.ctx = ctx, .memory = memory});
    if (auto err = ctx.Err()) return Fail(err);
    // Each pass walks the whole page: the context is looked at between them.
    unwrapContentNoscripts(*doc);
    placeStreamedContent(*doc);
    if (auto err = ctx.Err()) return Fail(err);
    stripDataURIsIn(*doc);
    if (auto err = ctx.Err()) return Fail(err);
    normalizeCodeBlocksIn(*doc);
    if (auto err = ctx.Err()) return Fail(err);
    return doc;
  };
  auto doc = prepare();
  if (!doc) return Fail(doc.error());
  auto url = lib::url::Parse(page_url);
  if (!url) return Fail(url.error());
  std::string base = linkBase(*url);
  // Relative links resolve against the base the page names, if it names one.
  if (auto page = lib::url::Parse(base); page && !base.empty()) {
    lib::url::URL named = html::DocumentBase((*doc)->Root(), *page);
    if (named != *page) base = named.String();
  }
  // Taken before the strategies change the tree's text.
  std::string page_title = titleOf(**doc);
  auto r = extractDocument(ctx, *url, base, std::move(*doc), prepare);
  if (r) r->page_title = std::move(page_title);
  // The documents are gone; their memory goes before the last look at the
  // context, so that a call whose context ended before it returned, during
  // that teardown too, answers with the context's error.
  memory.reset();
  if (auto err = ctx.Err()) return Fail(err);
  return r;
}

Result<ExtractResult> Extractor::extractDocument(const Context& ctx, const lib::url::URL& url,
                                                 const std::string& base,
                                                 std::unique_ptr<html::Document> doc,
                                                 const Prepare& prepare) const {
  // The prepared page as readability built it again for its retries, left
  // unchanged: what a later rebuild takes instead of building it once more.
  std::unique_ptr<html::Document> spare;
  // The strategies after the semantic one read only inline styles and
  // attributes as hiding: every page built for them has the blocks the
  // page hides by class taken out first.
  Prepare readable = [&]() -> Result<std::unique_ptr<html::Document>> {
    auto d = prepare();
    if (d) dropClassHidden(**d, mode_, trace_, ctx);
    return d;
  };
  bool rebuilt = false;  // doc is a page readable built
  // Builds the page again in place of a changed one, the old tree freed
  // first so that the two are never held together.
  auto rebuild = [&]() -> Error {
    doc.reset();
    rebuilt = true;
    if (spare) {
      doc = std::move(spare);
      return {};
    }
    auto fresh = readable();
    if (!fresh) return fresh.error();
    doc = std::move(*fresh);
    return {};
  };
  // Before a conversion, which makes no more documents: the pages the
  // family of documents no longer uses go back first.
  auto trim = [&](const html::Document& d) {
    if (const auto& memory = d.Memory()) html::TrimNodeMemory(*memory);
  };
  // The trace hears which strategy gave the result, and why the one
  // before it gave way.
  std::string gave_way;
  auto chosen = [&](std::string_view strategy) {
    if (trace_) trace_(TraceReason("strategy:" + std::string(strategy), gave_way), {});
  };
  // The answer of the descent or the sections rule, kept while readability
  // reads the page, and the data tables of its root.
  std::optional<ExtractResult> descent;
  int root_tables = 0;
  {
    // The semantic strategy chooses its root without changing the page, so
    // when it finds none the page is still as prepared. A page holding math
    // has its formulas replaced first, so it works on a copy.
    std::optional<ExtractResult> r;
    bool changed = false;
    bool math_copy = false;
    RootRule rule = RootRule::kNone;
    // Read before the semantic strategy changes the page.
    bool classicLayout = !html::FindFirst(doc->Root(), sel("sectioning"), ctx);
    if (hasMath(*doc, ctx)) {
      math_copy = true;
      auto copy = html::CloneDocument(*doc, nullptr, ctx);
      r = semanticExtractDocument(*copy, base, mode_, ctx, trace_);
    } else if (!ctx.Done()) {
      if (Node* root = semanticChooseRoot(*doc, mode_, ctx, &rule)) {
        changed = true;
        root_tables = countDataTablesIn(root, kArticleOverRoot.weighed_table_cells);
        trim(*doc);
        if (!ctx.Done()) r = semanticExtractFrom(*doc, root, {}, base, mode_, ctx, trace_);
      }
    }
    if (auto err = ctx.Err()) return Fail(err);
    if (r && (rule == RootRule::kLandmark || !classicLayout)) {
      chosen("semantic");
      return std::move(*r);
    }
    // On a page laid out without sectioning elements the root of the prose
    // descent or of the sections rule is weighed against readability's
    // article below.
    if (r) descent = std::move(r);
    if (!descent)
      gave_way = changed || math_copy ? "semantic: no text from its root" : "semantic: no root";
    if (changed)
      if (auto err = rebuild()) return Fail(err);
  }

  // The answer of the weighed branch runs over the story's extent only;
  // the trace hears when lines before or after it went.
  auto storyOf = [&](ExtractResult r) {
    if (!kArticleOverRoot.story_extent || !chromeNamedOn(mode_)) return r;
    std::string story = storyExtent(r.markdown);
    if (story.size() != r.markdown.size()) {
      if (trace_) trace_(TraceReason("story-extent"), {});
      r.markdown = std::move(story);
    }
    return r;
  };
  // The article's links are resolved against the page; a page address
  // without a scheme reads as https, as for the link base.
  lib::url::URL page_addr = url;
  if (!page_addr.host.empty() && page_addr.scheme.empty()) page_addr.scheme = "https";
  int page_tables = countDataTablesIn(doc->Root());
  lib::readability::Options readability = readabilityOptions();
  readability.ctx = ctx;
  readability.skip_content_html = true;  // the conversion reads the tree itself
  // The page readability is given is the prepared page, its class-hidden
  // blocks taken out: it can be built again for a retry rather than copied
  // up front.
  readability.rebuild_page = readable;
  if (trace_)
    readability.on_remove = [this](std::string_view why, const Node* n) {
      trace_(TraceReason("readability:" + std::string(why)), html::Selection(const_cast<Node*>(n)));
    };
  if (!rebuilt) dropClassHidden(*doc, mode_, trace_, ctx);
  {
    // Readability changes the page it reads, and takes it over so that it
    // can free it on a retry: the raw conversion after it takes the page
    // built again.
    auto article = lib::readability::ParseDocument(std::move(doc), page_addr, readability, &spare);
    if (auto err = ctx.Err()) return Fail(err);
    if (article && article->content_node) {
      // Only the title and the tree are read here: the article's text goes
      // before the conversion rather than beside it.
      std::string().swap(article->text_content);
      std::string().swap(article->excerpt);
      Node* content = html::MoveToFragment(*article->content_node->owner(),
                                           article->content_node->ChildNodes());
      // Counted before the conversion changes the tree.
      int article_tables = countDataTablesIn(content);
      int weighed_tables = countDataTablesIn(content, kArticleOverRoot.weighed_table_cells);
      trim(*article->content_node->owner());
      spaceSideBySideItems(content, ctx);
      auto md = lib::markdown::ConvertTree(content, {.ctx = ctx});
      if (auto err = ctx.Err()) return Fail(err);
      if (md) {
        std::string markdown = std::move(*md);
        base::TrimSpaceInPlace(markdown);
        if (!markdown.empty() && descent) {
          // The article goes only where the root plainly holds it and
          // much else besides, and it loses no table of the story.
          std::optional<std::string> better;
          better = articleOverRoot(descent->markdown, markdown, weighed_tables < root_tables);
          if (!better) {
            chosen("semantic");
            return storyOf(std::move(*descent));
          }
          gave_way =
              "semantic: article-over-root: its root holds readability's article and more besides";
          chosen("readability");
          return storyOf(ExtractResult{std::move(descent->title), std::move(*better)});
        }
        if (!markdown.empty()) {
          if (article_tables < page_tables) {
            article->document.reset();  // the article's tree, not needed now
            if (auto err = rebuild()) return Fail(err);
            auto raw = rawFromDocument(base, *doc, ctx);
            if (auto err = ctx.Err()) return Fail(err);
            // The page goes whole only when a table it holds stands in the
            // article's span: tables away from the story are its furniture.
            if (raw && tableInArticleSpan(raw->markdown, markdown)) {
              if (!article->title.empty()) raw->title = article->title;
              gave_way += "; readability: the article lost data tables";
              chosen("raw");
              return std::move(*raw);
            }
          }
          chosen("readability");
          return ExtractResult{article->title, std::move(markdown)};
        }
      }
    }
  }
  if (descent) {
    chosen("semantic");
    return storyOf(std::move(*descent));
  }
  if (auto err = rebuild()) return Fail(err);
  trim(*doc);
  gave_way += "; readability: no article text";
  auto raw = rawFromDocument(base, *doc, ctx);
  if (raw) chosen("raw");
  return raw;
}

}  // namespace quarn::extract
