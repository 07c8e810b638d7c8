// A story's line breaks read as blocks (breakLinesAsBlocks), for the
// story's extent to cut between them.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/article_over_root.h"
#include "extract/post.h"
#include "extract/semantic/semantic.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

// Whether a line of Markdown opens a list item, a quote, a heading or an
// indented block: lines whose breaks are the block's own form.
bool openedAsListOrQuote(std::string_view line) {
  if (line.starts_with(' ') || line.starts_with('\t')) return true;
  for (std::string_view mark : {"- ", "* ", "+ ", ">", "#"})
    if (line.starts_with(mark)) return true;
  size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  return digits > 0 && line.substr(digits).starts_with(". ");
}

// Calls f with each cell of a table row ("|a|b\\|c|"), split at the bars
// that are no escaped text, each with its escaped bars read back as text.
// The cell is built in one buffer the caller lends, so a row of many
// cells allocates once.
template <typename F>
void forEachCell(std::string_view row, std::string& cell, F&& f) {
  cell.clear();
  bool open = false;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      if (open) f(std::string_view(cell));
      cell.clear();
      open = true;
    } else {
      cell += row[i];
    }
  }
  if (!base::TrimSpace(cell).empty()) f(std::string_view(cell));
}

// Calls f with each line of a cell, between its line breaks, trimmed;
// empty ones aside.
template <typename F>
void forEachCellLine(std::string_view cell, F&& f) {
  for (size_t i = 0; i <= cell.size();) {
    size_t br = cell.find("<br />", i);
    if (br == std::string_view::npos) br = cell.size();
    std::string_view line = base::TrimSpace(cell.substr(i, br - i));
    if (!line.empty()) f(line);
    i = br + 6;
  }
}

}  // namespace

std::optional<std::string> breakLinesAsBlocks(std::string_view markdown, BreakLines which) {
  // A block of either kind has its mark in the text: a row's bar, or a line
  // ended by a break with another line after it.
  if (which == BreakLines::kCells ? markdown.find('|') == std::string_view::npos
                                  : markdown.find("  \n") == std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> lines = base::SplitViews(markdown, "\n");
  std::string out;
  bool fenced = false;
  int all_words = 0, unfolded_words = 0;
  // A block of its own: a blank line before it and after it.
  auto block = [&out](std::string_view text) {
    if (!out.empty() && !out.ends_with("\n\n")) out += out.ends_with('\n') ? "\n" : "\n\n";
    out += text;
    out += "\n\n";
  };
  std::string cell_buf;
  for (size_t i = 0; i < lines.size();) {
    std::string_view t = base::TrimSpace(lines[i]);
    if (t.starts_with("```") || t.starts_with("~~~")) fenced = !fenced;
    if (fenced || t.empty()) {
      all_words += wordsIn(StripMarkdown(lines[i]));
      out += lines[i];
      out += '\n';
      ++i;
      continue;
    }
    // The block from here to the next blank line (or the table's rows).
    bool table = t.starts_with('|');
    size_t end = i + 1;
    for (; end < lines.size(); ++end) {
      std::string_view u = base::TrimSpace(lines[end]);
      if (u.empty() || u.starts_with("```") || u.starts_with("~~~") || u.starts_with('|') != table)
        break;
    }
    // Its lines: a table's cells' lines, or a block's lines when they end
    // with a line break ("  ") and the block is no list nor quote.
    std::vector<std::string> parts;
    int paragraphs = 0;
    bool story = false;
    if (table && which == BreakLines::kCells) {
      // Whether the table is a story is read first; its parts are kept
      // only then (most tables are none).
      for (size_t r = i; r < end && !story; ++r)
        forEachCell(base::TrimSpace(lines[r]), cell_buf, [&](std::string_view cell) {
          int own = 0;
          forEachCellLine(cell, [&](std::string_view line) { own += proseLine(line); });
          story = story || own >= kArticleOverRoot.break_paragraphs;
        });
      if (story)
        for (size_t r = i; r < end; ++r)
          forEachCell(base::TrimSpace(lines[r]), cell_buf, [&](std::string_view cell) {
            forEachCellLine(cell, [&](std::string_view line) {
              if (line.find_first_not_of("-: ") != std::string_view::npos) parts.emplace_back(line);
            });
          });
    } else if (!table && which == BreakLines::kBreaks && end - i > 1 &&
               !openedAsListOrQuote(lines[i])) {
      bool breaks = false;
      for (size_t r = i; r < end; ++r) {
        breaks = breaks || (r + 1 < end && lines[r].ends_with("  "));
        paragraphs += proseLine(lines[r]);
        parts.emplace_back(base::TrimSpace(lines[r]));
      }
      story = breaks && paragraphs >= kArticleOverRoot.break_paragraphs;
    }
    if (story) {
      for (const std::string& part : parts) {
        int words = wordsIn(StripMarkdown(part));
        all_words += words, unfolded_words += words;
        block(part);
      }
    } else {
      for (size_t r = i; r < end; ++r) {
        all_words += wordsIn(StripMarkdown(lines[r]));
        out += lines[r];
        out += '\n';
      }
    }
    i = end;
  }
  // Only a text that is mostly such lines is their container.
  if (unfolded_words == 0 || unfolded_words < kArticleOverRoot.break_share * all_words)
    return std::nullopt;
  base::TrimSpaceInPlace(out);
  return out;
}

}  // namespace quarn::extract
