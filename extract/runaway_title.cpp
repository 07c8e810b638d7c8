#include "extract/runaway_title.h"

#include <algorithm>
#include <string>

#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {
// The first tag at or after from whose name starts with the given bytes
// (ASCII case folded), or npos.
size_t findTagFold(std::string_view page, std::string_view open, size_t from) {
  auto lower = [](unsigned char c) -> unsigned {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  };
  // A tag whose next byte is ASCII matches only when that byte folds to
  // the name's (an ASCII rune folds to no other one); most tags are
  // refused on it before the whole name is folded.
  bool ascii = open.size() > 1 && static_cast<unsigned char>(open[1]) < 0x80;
  unsigned want = ascii ? lower(static_cast<unsigned char>(open[1])) : 0;
  // Folding an ASCII byte against the name's (ASCII) byte is ASCII's own:
  // no rune is decoded for the many tags that share the name's first
  // letter ("<table", "<td"). A tag with another byte is folded as runes.
  bool ascii_name = std::ranges::all_of(open, [](char c) { return (c & 0x80) == 0; });
  auto same = [&](std::string_view tag) {
    if (!ascii_name || tag.size() != open.size()) return base::EqualFold(tag, open);
    for (size_t k = 0; k < tag.size(); ++k) {
      auto c = static_cast<unsigned char>(tag[k]);
      if (c >= 0x80) return base::EqualFold(tag, open);
      if (lower(c) != lower(static_cast<unsigned char>(open[k]))) return false;
    }
    return true;
  };
  for (size_t at = page.find('<', from); at != std::string_view::npos;
       at = page.find('<', at + 1)) {
    if (ascii && at + 1 < page.size()) {
      unsigned char next = static_cast<unsigned char>(page[at + 1]);
      if (next < 0x80 && lower(next) != want) continue;
    }
    if (same(page.substr(at, open.size()))) return at;
  }
  return std::string_view::npos;
}

// Tags after an unclosed title that show it swallowed the page's markup:
// the body's start or the head's end, or, on a page saved without them
// (cut before its body tag), the body's own blocks.
constexpr std::string_view kSwallowedMarkup[] = {"<body", "</head", "<div", "<p", "<table"};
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
  if (std::ranges::none_of(kSwallowedMarkup, [&](std::string_view tag) {
        return findTagFold(page, tag, text) != std::string_view::npos;
      }))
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

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::runaway_title, QUARN_RULE_NAMES(closeRunawayTitle),
     QUARN_RULE_NAMES(kSwallowedMarkup)},
};

std::span<const RuleSite> runawayTitleRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
