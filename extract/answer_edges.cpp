#include "extract/answer_edges.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/semantic/semantic_words.h"
#include "extract/story_lines.h"
#include "extract/story_text.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace quarn::extract {

namespace base = lib::base;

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

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::rescue_title, QUARN_RULE_NAMES(withoutTitleHeadline),
     QUARN_RULE_NAMES(kTitleHeadline)},
    {ruleId::orphan_headings, QUARN_RULE_NAMES(withoutTrailingHeading), ""},
};

std::span<const RuleSite> answerEdgesRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
