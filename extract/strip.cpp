#include <array>
#include <string>
#include <vector>

#include "extract/post.h"
#include "lib/base/strings.h"
#include "lib/re/re.h"

namespace quarn::extract {
namespace {

struct Replacement {
  lib::re::Regexp re;
  const char* with;
};

const lib::re::Regexp& FencedCode() {
  static const lib::re::Regexp re = lib::re::MustCompile("(?s)```.*?```");
  return re;
}

const std::vector<Replacement>& Replacements() {
  static const std::vector<Replacement> list = {
      {lib::re::MustCompile(R"(\*\*(.+?)\*\*)"), "$1"},
      {lib::re::MustCompile(R"(__(.+?)__)"), "$1"},
      {lib::re::MustCompile(R"(\*([^\s*\n][^*\n]*?)\*)"), "$1"},
      {lib::re::MustCompile(R"(_([^_\n]+?)_)"), "$1"},
      {lib::re::MustCompile(R"(!\[[^\]]*\]\([^)]*\))"), ""},
      {lib::re::MustCompile(R"(\[([^\]]+)\]\([^)]*\))"), "$1"},
      {lib::re::MustCompile(R"((?m)^#{1,6}\s+(.+)$)"), "$1"},
      {lib::re::MustCompile("`([^`]+)`"), "$1"},
  };
  return list;
}

std::string Placeholder(size_t i) {
  return std::string(
             "\x00"
             "FC",
             3) +
         std::to_string(i) + '\0';
}

}  // namespace

std::string StripMarkdown(std::string_view markdown) {
  std::vector<std::string> blocks;
  std::string text = FencedCode().ReplaceAllStringFunc(markdown, [&](std::string_view block) {
    blocks.emplace_back(block);
    return Placeholder(blocks.size() - 1);
  });
  for (const auto& r : Replacements()) text = r.re.ReplaceAllString(text, r.with);
  for (size_t i = 0; i < blocks.size(); ++i)
    text = lib::base::ReplaceAll(text, Placeholder(i), blocks[i]);
  return text;
}

}  // namespace quarn::extract
