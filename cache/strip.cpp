/*
 * Removes Markdown marks by running an ordered list of regular expression replacements over the
 * text. Fenced code is first swapped for numbered placeholders, so the steps cannot alter it, and
 * the saved blocks go back last. The patterns are compiled once, on first use.
 */
#include "cache/strip.h"

#include <utility>
#include <vector>

#include "lib/base/strings.h"
#include "lib/re/re.h"

namespace quarn::cache {

namespace {

struct Patterns {
  lib::re::Regexp fence = lib::re::MustCompile("(?s)```.*?```");
  std::vector<std::pair<lib::re::Regexp, std::string>> steps;
  Patterns() {
    // The order counts: with single stars first, **a** would end as *a*, and with links before
    // images, ![alt](u) would leave !alt.
    const std::pair<const char*, const char*> table[] = {
        {R"(\*\*(.+?)\*\*)", "$1"},          {R"(__(.+?)__)", "$1"},
        {R"(\*([^\s*\n][^*\n]*?)\*)", "$1"}, {R"(_([^_\n]+?)_)", "$1"},
        {R"(!\[[^\]]*\]\([^)]*\))", ""},     {R"(\[([^\]]+)\]\([^)]*\))", "$1"},
        {R"((?m)^#{1,6}\s+(.+)$)", "$1"},    {R"(`([^`]+)`)", "$1"},
    };
    for (const auto& [p, r] : table) steps.emplace_back(lib::re::MustCompile(p), r);
  }
};

const Patterns& P() {
  static const Patterns p;
  return p;
}

}  // namespace

std::string StripMarkdown(std::string_view markdown) {
  std::vector<std::string> blocks;
  std::string text = P().fence.ReplaceAllStringFunc(markdown, [&](std::string_view m) {
    std::string ph =
        std::string(1, '\0') + "FC" + std::to_string(blocks.size()) + std::string(1, '\0');
    blocks.emplace_back(m);
    return ph;
  });
  for (const auto& [re, repl] : P().steps) text = re.ReplaceAllString(text, repl);
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string ph = std::string(1, '\0') + "FC" + std::to_string(i) + std::string(1, '\0');
    text = base::ReplaceAll(text, ph, blocks[i]);
  }
  return text;
}

}  // namespace quarn::cache
