// A story's line breaks read as blocks (breakLinesAsBlocks), for the
// story's extent to cut between them.
#include "extract/break_lines.h"

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/article_over_root_limits.h"
#include "extract/post.h"
#include "extract/semantic/semantic_words.h"
#include "extract/story_lines.h"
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

// A line of the text read in place (the text's lines, as split at each
// line feed, the last one after the last feed), and where the next one
// opens: past the text's end after the last.
struct lineAt {
  std::string_view text;
  size_t next;
  lineAt(std::string_view markdown, size_t at) {
    size_t feed = markdown.find('\n', at);
    if (feed == std::string_view::npos) feed = markdown.size();
    text = markdown.substr(at, feed - at);
    next = feed + 1;
  }
};

// A piece of the text, its lines from the one at begin to the one before
// end: one line kept as it is (in fenced code, or blank), or a block from
// a line to the next blank line (or a table's rows).
struct linesPiece {
  size_t begin, end;
  bool block;
};

// The piece that opens at the line at i; fenced says whether a fence is
// open before it, and is carried past it.
linesPiece pieceAt(std::string_view markdown, size_t i, bool& fenced) {
  lineAt first(markdown, i);
  std::string_view t = base::TrimSpace(first.text);
  if (t.starts_with("```") || t.starts_with("~~~")) fenced = !fenced;
  if (fenced || t.empty()) return {i, first.next, false};
  bool table = t.starts_with('|');
  size_t end = first.next;
  while (end <= markdown.size()) {
    lineAt line(markdown, end);
    std::string_view u = base::TrimSpace(line.text);
    if (u.empty() || u.starts_with("```") || u.starts_with("~~~") || u.starts_with('|') != table)
      break;
    end = line.next;
  }
  return {i, end, true};
}

// Whether a row may hold a cell of break_paragraphs lines of prose: each
// such line has prose_line_words bytes at least (proseLine), and a cell
// is no longer than its row. A row holding a NUL is read in full.
bool rowMayHoldStory(std::string_view row) {
  const ArticleOverRoot& rule = kArticleOverRoot;
  if (rule.break_paragraphs < 1 || row.find('\0') != std::string_view::npos) return true;
  return row.size() >= static_cast<size_t>(rule.break_paragraphs) * rule.prose_line_words;
}

// Calls f with each line of the piece, and whether it is its last.
template <typename F>
void forEachLine(std::string_view markdown, linesPiece piece, F&& f) {
  for (size_t at = piece.begin; at < piece.end;) {
    lineAt line(markdown, at);
    f(line.text, line.next >= piece.end);
    at = line.next;
  }
}

// Whether the block is a story whose lines read as blocks: a table with a
// cell of break_paragraphs lines of prose (kCells), or a block of lines
// ending in breaks, no list nor quote, holding as many (kBreaks). Its
// parts, the lines to write as blocks, are set only when it is.
bool storyParts(std::string_view markdown, linesPiece piece, BreakLines which,
                std::string& cell_buf, std::vector<std::string>& parts) {
  std::string_view first = lineAt(markdown, piece.begin).text;
  bool table = base::TrimSpace(first).starts_with('|');
  bool story = false;
  if (table && which == BreakLines::kCells) {
    // Whether the table is a story is read first; its parts are kept
    // only then (most tables are none).
    forEachLine(markdown, piece, [&](std::string_view row_line, bool) {
      std::string_view row = base::TrimSpace(row_line);
      if (story || !rowMayHoldStory(row)) return;
      forEachCell(row, cell_buf, [&](std::string_view cell) {
        int own = 0;
        forEachCellLine(cell, [&](std::string_view line) { own += proseLine(line); });
        story = story || own >= kArticleOverRoot.break_paragraphs;
      });
    });
    if (story)
      forEachLine(markdown, piece, [&](std::string_view row_line, bool) {
        forEachCell(base::TrimSpace(row_line), cell_buf, [&](std::string_view cell) {
          forEachCellLine(cell, [&](std::string_view line) {
            if (line.find_first_not_of("-: ") != std::string_view::npos) parts.emplace_back(line);
          });
        });
      });
  } else if (!table && which == BreakLines::kBreaks &&
             lineAt(markdown, piece.begin).next < piece.end && !openedAsListOrQuote(first)) {
    bool breaks = false;
    int paragraphs = 0;
    forEachLine(markdown, piece, [&](std::string_view line, bool last) {
      breaks = breaks || (!last && line.ends_with("  "));
      paragraphs += proseLine(line);
      parts.emplace_back(base::TrimSpace(line));
    });
    story = breaks && paragraphs >= kArticleOverRoot.break_paragraphs;
  }
  return story;
}

// A story block: the line it opens at and its parts.
struct storyBlock {
  size_t begin;
  std::vector<std::string> parts;
};

}  // namespace

std::optional<std::string> breakLinesAsBlocks(std::string_view markdown, BreakLines which) {
  // A block of either kind has its mark in the text: a row's bar, or a line
  // ended by a break with another line after it.
  if (which == BreakLines::kCells ? markdown.find('|') == std::string_view::npos
                                  : markdown.find("  \n") == std::string_view::npos)
    return std::nullopt;
  // The story blocks are found first: a text with none is left whole
  // without its words counted nor its lines written out.
  std::vector<storyBlock> stories;
  std::string cell_buf;
  std::vector<std::string> parts;
  bool fenced = false;
  for (size_t i = 0; i <= markdown.size();) {
    linesPiece piece = pieceAt(markdown, i, fenced);
    parts.clear();
    if (piece.block && storyParts(markdown, piece, which, cell_buf, parts))
      stories.push_back({piece.begin, std::move(parts)});
    i = piece.end;
  }
  if (stories.empty()) return std::nullopt;
  std::string out;
  int all_words = 0, unfolded_words = 0;
  // A block of its own: a blank line before it and after it.
  auto block = [&out](std::string_view text) {
    if (!out.empty() && !out.ends_with("\n\n")) out += out.ends_with('\n') ? "\n" : "\n\n";
    out += text;
    out += "\n\n";
  };
  fenced = false;
  auto next_story = stories.begin();
  for (size_t i = 0; i <= markdown.size();) {
    linesPiece piece = pieceAt(markdown, i, fenced);
    if (next_story != stories.end() && next_story->begin == piece.begin) {
      for (const std::string& part : next_story->parts) {
        int words = wordsIn(StripMarkdown(part));
        all_words += words, unfolded_words += words;
        block(part);
      }
      ++next_story;
    } else {
      forEachLine(markdown, piece, [&](std::string_view line, bool) {
        all_words += wordsIn(StripMarkdown(line));
        out += line;
        out += '\n';
      });
    }
    i = piece.end;
  }
  // Only a text that is mostly such lines is their container.
  if (unfolded_words == 0 || unfolded_words < kArticleOverRoot.break_share * all_words)
    return std::nullopt;
  base::TrimSpaceInPlace(out);
  return out;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::break_lines, QUARN_RULE_NAMES(breakLinesAsBlocks),
     QUARN_RULE_NAMES(kArticleOverRoot.break_paragraphs, kArticleOverRoot.break_gap_lines,
                      kArticleOverRoot.break_share)},
};

std::span<const RuleSite> breakLinesRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
