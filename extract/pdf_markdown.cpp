#include "extract/pdf_markdown.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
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
  // Lines that are neither blank nor dropped.
  int kept = 0;
};

// Index of the outermost kept line at one end of the page, or -1.
int outermost(const Page& p, bool top) {
  const int n = static_cast<int>(p.lines.size());
  for (int k = 0; k < n; ++k) {
    int i = top ? k : n - 1 - k;
    if (!p.dropped[i] && !p.lines[i].empty()) return i;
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
    // those whose line before went.
    std::vector<bool> active(pages.size(), true);
    for (int depth = 0; depth < rule.lines_per_end; ++depth) {
      // Each page's candidate line and the keys it counts under.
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
        pages[p].dropped[at[p]] = true;
        --pages[p].kept;
        active[p] = true;
        any = true;
      }
      if (!any) break;
    }
  }
}

}  // namespace

std::string PDFTextToMarkdown(std::string_view text, const PDFMarkdownOptions& options) {
  std::vector<Page> pages;
  for (std::string_view page_text : base::Split(text, "\f")) {
    Page p;
    for (std::string_view line : base::Split(page_text, "\n")) {
      p.lines.push_back(cleanLine(line));
      if (!p.lines.back().empty()) ++p.kept;
    }
    p.dropped.assign(p.lines.size(), false);
    pages.push_back(std::move(p));
  }
  dropRunningLines(pages, options.running_lines);

  // Blocks one blank line apart, within a page and from page to page.
  std::string plain;
  plain.reserve(text.size());
  bool gap = false;
  for (const Page& p : pages) {
    gap = true;  // a page break ends a paragraph
    for (size_t i = 0; i < p.lines.size(); ++i) {
      if (p.dropped[i]) continue;
      if (p.lines[i].empty()) {
        gap = true;
        continue;
      }
      if (!plain.empty()) plain += gap ? "\n\n" : "\n";
      plain += p.lines[i];
      gap = false;
    }
  }
  return lib::markdown::EscapePlainText(plain);
}

}  // namespace quarn::extract
