// The Markdown tidy after the conversion: empty links and bullets, fences
// inside quotes.
#include "extract/semantic/semantic_tidy.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/strings.h"
#include "lib/re/re.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

const lib::re::Regexp& emptyLink() {
  static const auto re = lib::re::MustCompile(R"((^|[^!])\[\]\([^)]*\))");
  return re;
}
const lib::re::Regexp& quotedFence() {
  static const auto re = lib::re::MustCompile(R"(^((?:> ?)+)(```|~~~))");
  return re;
}

}  // namespace

namespace {

// Calls each(line) for every line of text (the pieces between newlines,
// so n newlines give n + 1 lines), without copying them.
template <typename F>
void forEachLine(std::string_view text, F each) {
  for (size_t pos = 0;;) {
    size_t nl = text.find('\n', pos);
    each(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace

bool emptyBulletLine(std::string_view line) {
  // The pattern's \s: ASCII's space, tab, form feed, carriage return and
  // newline (not the vertical tab).
  constexpr std::string_view kSpace = " \t\f\r\n";
  // Most lines open with a byte that is neither space nor a bullet.
  if (line.empty() || (line[0] != '-' && line[0] != '*' && kSpace.find(line[0]) == kSpace.npos))
    return false;
  size_t first = line.find_first_not_of(kSpace);
  return first != std::string_view::npos && (line[first] == '-' || line[first] == '*') &&
         line.find_first_not_of(kSpace, first + 1) == std::string_view::npos;
}

// Both passes below write their output line by line into one string: a
// long page's Markdown is not held once per line as well.
std::string quoteFences(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  std::string prefix, marker;
  bool open = false, first = true;
  forEachLine(markdown, [&](std::string_view line) {
    if (!first) out.push_back('\n');
    first = false;
    if (!open) {
      auto m = quotedFence().FindStringSubmatch(line);
      if (!m.empty()) {
        prefix = *m[1];
        marker = *m[2];
        open = true;
      }
      out += line;
      return;
    }
    std::string_view trimmedPrefix = base::TrimRight(prefix, " ");
    size_t start = out.size();
    if (!line.starts_with(prefix) && line != trimmedPrefix) out += prefix;
    out += line;
    std::string_view content = std::string_view(out).substr(start);
    if (content.starts_with(prefix)) content.remove_prefix(prefix.size());
    if (base::TrimSpace(content).starts_with(marker)) open = false;
  });
  return out;
}

std::string tidyMarkdown(std::string markdown) {
  // Only a line after a quoted fence changes there.
  bool fenced =
      markdown.find("```") != std::string::npos || markdown.find("~~~") != std::string::npos;
  std::string text = fenced ? quoteFences(markdown) : std::move(markdown);
  const size_t size = text.size();
  std::string().swap(markdown);  // an assigned empty string would keep the page's room
  // Every empty link holds "[](": a page without one compiles no pattern.
  while (text.find("[](") != std::string::npos && emptyLink().MatchString(text)) {
    std::string next = emptyLink().ReplaceAllString(text, "$1");
    if (next == text) break;
    text = std::move(next);
  }
  // The lines kept are written back into text itself: a line is never
  // longer than what it was read from, so the write position stays behind
  // the read one, and a long page's Markdown is not held twice.
  // A hard line break (a line that ends in two spaces, as the converter
  // writes a br) keeps its two spaces when the next kept line goes on with
  // the paragraph; its dropped spaces leave room for them.
  // A text with no fence mark opens no fence: its lines are not trimmed
  // to look for one. (Dropping empty links may join one: looked for again.)
  if (fenced || text.size() != size)
    fenced = text.find("```") != std::string::npos || text.find("~~~") != std::string::npos;
  size_t written = 0;
  bool inFence = false, any = false, hardBreak = false;
  int blankRun = 0;
  auto keep = [&](std::string_view line) {
    if (hardBreak && !line.empty()) {
      text[written++] = ' ';
      text[written++] = ' ';
    }
    hardBreak = false;
    if (any) text[written++] = '\n';
    any = true;
    std::memmove(text.data() + written, line.data(), line.size());
    written += line.size();
  };
  forEachLine(text, [&](std::string_view line) {
    if (fenced) {
      std::string_view trimmed = base::TrimSpace(line);
      if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
        inFence = !inFence;
        hardBreak = false;
        keep(line);
        return;
      }
      if (inFence) {
        keep(line);
        return;
      }
    }
    if (emptyBulletLine(line)) {
      hardBreak = false;
      return;
    }
    // TrimRight(line, " \t"), byte by byte: no byte of a longer rune is
    // either.
    std::string_view right = line;
    while (!right.empty() && (right.back() == ' ' || right.back() == '\t')) right.remove_suffix(1);
    if (right.empty()) {
      hardBreak = false;
      ++blankRun;
      if (blankRun > 1) return;
    } else {
      blankRun = 0;
    }
    keep(right);
    hardBreak = !right.empty() && line.substr(right.size()).starts_with("  ");
  });
  text.resize(written);
  base::TrimSpaceInPlace(text);
  return text;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::tidy_markdown, QUARN_RULE_NAMES(tidyMarkdown), ""},
};

std::span<const RuleSite> tidyRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
