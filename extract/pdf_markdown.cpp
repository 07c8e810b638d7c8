#include "extract/pdf_markdown.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/base/strings.h"
#include "lib/markdown/markdown.h"
#include "lib/re/re.h"

namespace quarn::extract {

namespace {

namespace base = lib::base;

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v';
}

// A line of the reader's text with its control characters gone (a tab is a
// blank) and its surrounding blanks trimmed.
std::string cleanLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += ' ';
    } else if (u >= 0x20 && u != 0x7F) {
      out += c;
    }
  }
  size_t b = 0, e = out.size();
  while (b < e && blank(out[b])) ++b;
  while (e > b && blank(out[e - 1])) --e;
  return out.substr(b, e - b);
}

// Runs of blanks as one space: lines compare by their words.
std::string collapsed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (blank(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// A page number's key: "#" and the number's distance from the page's
// index, so that only numbers that count the pages agree; "#r" for a Roman
// one. Empty when the line is no page number.
std::string pageNumberKey(std::string_view line, size_t page) {
  static const lib::re::Regexp kPageNumber = lib::re::MustCompile(
      R"(^(?i:page|p\.|pg\.)?\s*[-–—(\[]?\s*(?:(\d{1,5})|)"
      R"((m{0,3}(?:cm|cd|d?c{0,3})(?:xc|xl|l?x{0,3})(?:ix|iv|v?i{0,3})))\s*[-–—)\]]?\s*)"
      R"((?:(?i:of|/)\s*\d{1,5})?$)");
  auto m = kPageNumber.FindStringSubmatch(line);
  if (m.empty()) return "";
  if (m[1]) return "#" + std::to_string(std::stol(*m[1]) - static_cast<long>(page));
  // The Roman form also matches nothing at all: a number it must be.
  return m[2] && !m[2]->empty() ? "#r" : "";
}

// A numbered header's key: "~", its words beside a page number at the
// start or end of the line and the number's distance from the page's
// index; empty when the line is not one with at least min_words words.
std::string numberedKey(const std::string& line, size_t page, int min_words) {
  static const lib::re::Regexp kNumbered =
      lib::re::MustCompile(R"(^(?:(\d{1,5})\s+(.+)|(.+?)\s+(\d{1,5}))$)");
  auto m = kNumbered.FindStringSubmatch(line);
  if (m.empty()) return "";
  const std::string& words = m[2] ? *m[2] : *m[3];
  const std::string& number = m[1] ? *m[1] : *m[4];
  if (static_cast<int>(base::CountFields(words)) < min_words) return "";
  return "~" + words + "@" + std::to_string(std::stol(number) - static_cast<long>(page));
}

struct Page {
  std::vector<std::string> lines;
  std::vector<bool> dropped;
  // Running lines that stay where they first stand.
  std::vector<bool> running;
  // Lines that are neither blank nor dropped.
  int kept = 0;
};

// Index of the outermost kept line at one end of the page that is not a
// running line kept there, or -1.
int outermost(const Page& p, bool top) {
  const int n = static_cast<int>(p.lines.size());
  for (int k = 0; k < n; ++k) {
    int i = top ? k : n - 1 - k;
    if (!p.dropped[i] && !p.running[i] && !p.lines[i].empty()) return i;
  }
  return -1;
}

void dropRunningLines(std::vector<Page>& pages, const RunningLinesRule& rule) {
  const int with_text = static_cast<int>(
      std::count_if(pages.begin(), pages.end(), [](const Page& p) { return p.kept > 0; }));
  if (!rule.on || with_text < rule.min_pages) return;
  const int need =
      std::max(rule.min_pages, static_cast<int>(std::floor(rule.page_share * with_text)) + 1);
  for (bool top : {true, false}) {
    // The pages whose end is still looked at: past the first line, only
    // those whose line before was a running one.
    std::vector<bool> active(pages.size(), true);
    // The same-line keys already kept on their first page.
    std::unordered_set<std::string> kept_once;
    for (int depth = 0; depth < rule.lines_per_end; ++depth) {
      // Each page's candidate line and the keys it counts under; the first
      // is the page number's or the line's own ("=").
      std::vector<int> at(pages.size(), -1);
      std::vector<std::vector<std::string>> keys(pages.size());
      std::unordered_map<std::string, int> counts;
      for (size_t p = 0; p < pages.size(); ++p) {
        if (!active[p] || pages[p].kept == 0) continue;
        at[p] = outermost(pages[p], top);
        const std::string line = collapsed(pages[p].lines[at[p]]);
        std::string number = pageNumberKey(line, p);
        keys[p].push_back(number.empty() ? "=" + line : number);
        std::string numbered = numberedKey(line, p, rule.numbered_words);
        if (!numbered.empty()) keys[p].push_back(std::move(numbered));
        for (const std::string& k : keys[p]) ++counts[k];
      }
      bool any = false;
      for (size_t p = 0; p < pages.size(); ++p) {
        active[p] = false;
        if (at[p] < 0 || pages[p].kept < 2) continue;  // a page keeps a line of its own
        bool running = std::any_of(keys[p].begin(), keys[p].end(),
                                   [&](const std::string& k) { return counts[k] >= need; });
        if (!running) continue;
        const std::string& own = keys[p][0];
        active[p] = true;
        any = true;
        if (rule.keep_first && own[0] == '=' && counts[own] >= need &&
            kept_once.insert(own).second) {
          pages[p].running[at[p]] = true;
          continue;
        }
        pages[p].dropped[at[p]] = true;
        --pages[p].kept;
      }
      if (!any) break;
    }
  }
}

struct Line {
  std::string text;
  bool item = false;     // a list item of text
  bool running = false;  // a running line kept where it first stands
};

// Lines of one block, and the page it is on.
struct Paragraph {
  std::vector<Line> lines;
  size_t page = 0;
};

// The bullets that mark list items, as the reader writes them.
constexpr std::string_view kBullets[] = {"•", "◦", "‣", "∙", "●", "○", "▪",
                                         "■", "□", "◆", "◇", "►", "▸", "➢"};

bool loneBullet(const Line& l) {
  return !l.item &&
         std::find(std::begin(kBullets), std::end(kBullets), l.text) != std::end(kBullets);
}

// A line that begins with a bullet and a blank becomes an item of the rest.
void inlineItem(Line& l) {
  if (l.item) return;
  for (std::string_view b : kBullets) {
    if (l.text.size() <= b.size() + 1 || !l.text.starts_with(b) || !blank(l.text[b.size()]))
      continue;
    l.text = std::string(base::TrimSpace(std::string_view(l.text).substr(b.size())));
    l.item = true;
    return;
  }
}

void markBullets(std::vector<Paragraph>& paras) {
  for (size_t i = 0; i < paras.size(); ++i) {
    std::vector<Line>& lines = paras[i].lines;
    std::vector<Line> out;
    out.reserve(lines.size());
    size_t j = 0;
    while (j < lines.size()) {
      if (!loneBullet(lines[j])) {
        inlineItem(lines[j]);
        out.push_back(std::move(lines[j++]));
        continue;
      }
      size_t e = j;
      while (e < lines.size() && loneBullet(lines[e])) ++e;
      const size_t k = e - j;
      // The lines the bullets stand for: the rest of the block, or the next
      // block when the run ends this one.
      const bool here = e < lines.size();
      std::vector<Line>* target = here                   ? &lines
                                  : i + 1 < paras.size() ? &paras[i + 1].lines
                                                         : nullptr;
      const size_t from = here ? e : 0;
      if (target == nullptr || loneBullet((*target)[from]) ||
          (k != 1 && k != target->size() - from)) {
        // No telling which bullet goes with which line.
        for (; j < e; ++j) out.push_back(std::move(lines[j]));
        continue;
      }
      for (size_t t = from; t < from + k; ++t) {
        inlineItem((*target)[t]);
        (*target)[t].item = true;
      }
      j = e;  // the bullets go; their lines, items now, follow
    }
    lines = std::move(out);
  }
  std::erase_if(paras, [](const Paragraph& p) { return p.lines.empty(); });
}

// Whether a paragraph's text ends a sentence: its last mark, closing
// quotes and brackets aside.
bool endsSentence(std::string_view text) {
  static constexpr std::string_view kClosers[] = {")", "]", "}", "\"", "'", "”", "’", "»"};
  for (bool more = true; more && !text.empty();) {
    more = false;
    for (std::string_view c : kClosers) {
      if (text.ends_with(c)) {
        text.remove_suffix(c.size());
        more = true;
      }
    }
  }
  static constexpr std::string_view kEnds[] = {".", "!", "?", ":", ";", "…"};
  return std::any_of(std::begin(kEnds), std::end(kEnds),
                     [&](std::string_view e) { return text.ends_with(e); });
}

bool startsLower(std::string_view text) {
  return !text.empty() && text[0] >= 'a' && text[0] <= 'z';
}

// Joins the paragraphs that a page break cut in two.
void joinAcrossPages(std::vector<Paragraph>& paras) {
  std::vector<Paragraph> out;
  for (Paragraph& p : paras) {
    if (!out.empty() && out.back().page != p.page) {
      Paragraph& prev = out.back();
      const Line& last = prev.lines.back();
      const Line& first = p.lines.front();
      const bool list =
          std::any_of(prev.lines.begin(), prev.lines.end(), [](const Line& l) { return l.item; });
      if (!last.running && !first.running && !first.item && !endsSentence(last.text) &&
          (!list || startsLower(first.text))) {
        prev.lines.insert(prev.lines.end(), std::make_move_iterator(p.lines.begin()),
                          std::make_move_iterator(p.lines.end()));
        prev.page = p.page;
        continue;
      }
    }
    out.push_back(std::move(p));
  }
  paras = std::move(out);
}

}  // namespace

PDFMarkdown PDFTextToMarkdown(std::string_view text, const PDFMarkdownOptions& options) {
  std::vector<Page> pages;
  for (std::string_view page_text : base::Split(text, "\f")) {
    Page p;
    for (std::string_view line : base::Split(page_text, "\n")) {
      p.lines.push_back(cleanLine(line));
      if (!p.lines.back().empty()) ++p.kept;
    }
    p.dropped.assign(p.lines.size(), false);
    p.running.assign(p.lines.size(), false);
    pages.push_back(std::move(p));
  }
  dropRunningLines(pages, options.running_lines);

  // Blocks are the runs of lines between blank ones; a page break ends one.
  std::vector<Paragraph> paras;
  for (size_t pg = 0; pg < pages.size(); ++pg) {
    Page& p = pages[pg];
    bool gap = true;
    for (size_t i = 0; i < p.lines.size(); ++i) {
      if (p.dropped[i]) continue;
      if (p.lines[i].empty()) {
        gap = true;
        continue;
      }
      if (gap) paras.push_back(Paragraph{{}, pg});
      paras.back().lines.push_back(Line{std::move(p.lines[i]), false, p.running[i]});
      gap = false;
    }
  }
  if (options.bullets.on) markBullets(paras);
  if (options.page_joins.on) joinAcrossPages(paras);

  PDFMarkdown out;
  if (!paras.empty()) out.first_line = paras.front().lines.front().text;
  out.markdown.reserve(text.size());
  for (const Paragraph& p : paras) {
    if (!out.markdown.empty()) out.markdown += "\n\n";
    for (size_t i = 0; i < p.lines.size(); ++i) {
      if (i > 0) out.markdown += '\n';
      if (p.lines[i].item) out.markdown += "- ";
      out.markdown += lib::markdown::EscapePlainText(p.lines[i].text);
    }
  }
  return out;
}

}  // namespace quarn::extract
