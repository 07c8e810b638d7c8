#include "extract/post.h"

#include <vector>

#include "extract/semantic/semantic_words.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace quarn::extract {

namespace {

constexpr std::string_view kMarker = "\n\n[truncated]";

// How far past a cut a link's closing bracket is looked for; a bracket
// open longer than this is taken for plain text.
constexpr size_t kLinkLookahead = 4096;

bool BlankLineAt(std::string_view text, size_t nl) {
  size_t next = text.find_first_not_of(" \t", nl + 1);
  return next == std::string_view::npos || text[next] == '\n';
}

// The fence a line opens or closes ("```", "~~~~"), or empty.
std::string_view FenceRun(std::string_view line) {
  std::string_view t = lib::base::TrimLeft(line, " ");
  if (line.size() - t.size() > 3 || t.size() < 3) return {};
  if (!t.starts_with("```") && !t.starts_with("~~~")) return {};
  size_t n = t.find_first_not_of(t[0]);
  return t.substr(0, n == std::string_view::npos ? t.size() : n);
}

// Of the brackets open at cut (their starts in open, outermost first), the
// start of the outermost one that turns out to be a link or an image, read
// ahead in text; npos when none does.
size_t OpenLinkStart(std::string_view text, size_t cut, const std::vector<size_t>& open) {
  std::vector<bool> link(open.size(), false);
  size_t depth = open.size();
  size_t end = std::min(text.size(), cut + kLinkLookahead);
  for (size_t i = cut; i < end && depth > 0; ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '\n' && BlankLineAt(text, i)) {
      break;  // the paragraph ended
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth <= open.size()) link[depth - 1] = i + 1 < text.size() && text[i + 1] == '(';
      --depth;
    }
  }
  for (size_t k = 0; k < open.size(); ++k)
    if (link[k]) return open[k];
  return std::string_view::npos;
}

// Where a Markdown text cut at cut (a byte offset) ends so that no link or
// image is split (the start of the outermost one the cut falls in) and no
// fence line is cut in two (its start), else cut itself. fence receives the
// fence still open there, if any, and fence_line the start of its line.
size_t MarkdownCut(std::string_view text, size_t cut, std::string_view& fence, size_t& fence_line) {
  std::vector<size_t> open;  // starts of the brackets open, outermost first
  fence = {};
  size_t line = 0;
  while (line < cut) {
    size_t nl = text.find('\n', line);
    size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view run = FenceRun(text.substr(line, line_end - line));
    if (!run.empty() && (fence.empty() || (run[0] == fence[0] && run.size() >= fence.size()))) {
      if (line_end > cut) return line;  // the cut falls in a fence line: it goes whole
      fence = fence.empty() ? run : std::string_view();
      fence_line = line;
      open.clear();
    } else if (fence.empty()) {
      size_t stop = std::min(line_end, cut);
      for (size_t i = line; i < stop; ++i) {
        char c = text[i];
        if (c == '\\') {
          ++i;
        } else if (c == '`') {
          size_t close = text.find('`', i + 1);
          if (close == std::string_view::npos || close >= stop) break;  // inside code: no link
          i = close;
        } else if (c == '[') {
          open.push_back(i > line && text[i - 1] == '!' ? i - 1 : i);
        } else if (c == ']' && !open.empty()) {
          if (i + 1 < text.size() && text[i + 1] == '(') {
            size_t close = text.find_first_of(")\n", i + 2);
            if (close == std::string_view::npos || close >= cut || text[close] == '\n')
              return open.front();  // the cut splits the address
            open.pop_back();
            i = close;
          } else {
            open.pop_back();  // brackets without an address: plain text
          }
        }
      }
      if (line_end < cut && BlankLineAt(text, line_end)) open.clear();
    }
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  if (!fence.empty() || open.empty()) return cut;
  size_t start = OpenLinkStart(text, cut, open);
  return start == std::string_view::npos ? cut : start;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

size_t SkipBlanks(std::string_view line, size_t i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

// Whether line holds a marker that ends at i: at the end or before a blank.
bool MarkerEndsAt(std::string_view line, size_t i) {
  return i == line.size() || IsBlank(line[i]);
}

// Where the block markers that a line opens with end, with the blanks after
// them: quote marks, list markers ("-", "*", "+", "1." or "1)") with a task
// box, and a heading's hashes, in any nesting; 0 when it opens with none.
size_t MarkerEnd(std::string_view line) {
  size_t end = 0;
  size_t i = SkipBlanks(line, 0);
  while (i < line.size()) {
    const char c = line[i];
    size_t next = std::string_view::npos;
    bool item = false;
    if (c == '>') {
      next = i + 1;
    } else if ((c == '-' || c == '*' || c == '+') && MarkerEndsAt(line, i + 1)) {
      next = i + 1;
      item = true;
    } else if (c >= '0' && c <= '9') {
      size_t d = i;
      while (d < line.size() && d - i < 9 && line[d] >= '0' && line[d] <= '9') ++d;
      if (d < line.size() && (line[d] == '.' || line[d] == ')') && MarkerEndsAt(line, d + 1)) {
        next = d + 1;
        item = true;
      }
    } else if (c == '#') {
      size_t h = line.find_first_not_of('#', i);
      if (h == std::string_view::npos) h = line.size();
      if (h - i <= 6 && MarkerEndsAt(line, h)) return SkipBlanks(line, h);  // the heading's text
    }
    if (next == std::string_view::npos) break;
    i = end = SkipBlanks(line, next);
    std::string_view rest = line.substr(i);
    if (item && (rest.starts_with("[ ]") || rest.starts_with("[x]") || rest.starts_with("[X]")) &&
        MarkerEndsAt(line, i + 3))
      i = end = SkipBlanks(line, i + 3);
  }
  return end;
}

// The length of kept (a beginning of text, outside any code block) without
// the lines at its end that hold a block marker and none of its text: a
// heading's hashes, a list or quote marker whose words were cut off.
size_t WithoutBareMarkers(std::string_view text, std::string_view kept) {
  size_t len = kept.size();
  for (;;) {
    size_t e = len;
    while (e > 0 && (IsBlank(kept[e - 1]) || kept[e - 1] == '\n')) --e;
    if (e == 0) return 0;
    size_t nl = kept.rfind('\n', e - 1);
    size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    size_t line_end = text.find('\n', start);
    std::string_view line =
        text.substr(start, (line_end == std::string_view::npos ? text.size() : line_end) - start);
    size_t marker = MarkerEnd(line);
    if (marker == 0 || e - start > marker) return len;
    len = start;
  }
}

}  // namespace

std::string PostProcess(std::string markdown, bool strip, int max_chars) {
  if (strip) markdown = StripMarkdown(markdown);
  if (max_chars <= 0 || lib::base::RuneCount(markdown) <= size_t(max_chars)) return markdown;
  return Truncate(markdown, max_chars);
}

std::string Truncate(std::string_view text, int max) {
  if (max <= 0) return std::string(text);
  if (lib::base::RuneCount(text) <= size_t(max)) return std::string(text);
  std::string_view kept = lib::base::TruncateRunes(text, size_t(max));
  std::string_view fence;
  size_t fence_line = 0;
  kept = kept.substr(0, MarkdownCut(text, kept.size(), fence, fence_line));
  // A code block of no line yet goes with its fence; then no block marker
  // is left without its text.
  if (!fence.empty()) {
    size_t body = kept.find('\n', fence_line);
    if (body == std::string_view::npos ||
        kept.find_first_not_of(" \t\n", body) == std::string_view::npos) {
      kept = kept.substr(0, fence_line);
      fence = {};
    }
  }
  if (fence.empty()) kept = kept.substr(0, WithoutBareMarkers(text, kept));
  if (kept.find_first_not_of(" \t\n") == std::string_view::npos)
    return "[truncated: the first block does not fit in " + std::to_string(max) + " characters]";
  // Invalid bytes in the kept part come out as U+FFFD.
  std::string out = lib::base::ToValidUTF8(kept);
  if (!fence.empty()) {
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out += fence;
  }
  out += kMarker;
  return out;
}

std::string TruncateHTML(std::string_view html, int max) {
  if (max <= 0) return std::string(html);
  if (lib::base::RuneCount(html) <= size_t(max)) return std::string(html);
  std::string_view kept = lib::base::TruncateRunes(html, size_t(max));
  // A tag or a character reference the cut would split goes whole.
  size_t lt = kept.rfind('<');
  if (lt != std::string_view::npos && kept.find('>', lt) == std::string_view::npos)
    kept = kept.substr(0, lt);
  size_t amp = kept.rfind('&');
  if (amp != std::string_view::npos && kept.size() - amp <= 32 &&
      kept.find_first_of("; \t\n<", amp) == std::string_view::npos)
    kept = kept.substr(0, amp);
  std::string out = lib::base::ToValidUTF8(kept);
  out += kMarker;
  return out;
}

int WordCount(std::string_view text) {
  return wordsIn(text);
}

}  // namespace quarn::extract
