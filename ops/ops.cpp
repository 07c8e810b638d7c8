/*
 * Turns the constant option and operation records into the strings a front end shows, and looks
 * records up by name. The text functions share one left-to-right scan and differ in the text,
 * bound and values they hand it. Each tool pointer also stands in the command list, so a lookup by
 * name finds tools and plain commands alike.
 */
#include "ops/ops.h"

#include <algorithm>
#include <array>

namespace quarn::ops {

namespace {

// In the order of the overview screen: the research commands first, then
// the others by name.
constexpr std::array<const Operation*, 13> kOperations = {
    &kSearch.op, &kCode.op, &kDocs.op, &kScrape.op, &kCrawl.op, &kBrowser, &kCache,
    &kConfig,    &kDoctor,  &kExtract, &kMCP,       &kTag.op,   &kVersion,
};

// The tools in the order the server offers and describes them.
constexpr std::array<const Operation*, 6> kTools = {&kSearch.op, &kCode.op,  &kDocs.op,
                                                    &kScrape.op, &kCrawl.op, &kTag.op};

// Inserted values are copied out and not scanned again, so a brace inside one stays literal.
std::string fill(std::string_view text, const Param* p, int64_t max, const Holes& holes) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    // A missing '{' passes npos on to close, so one test covers both a text with no more holes and
    // an unclosed one.
    size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    std::string_view key = text.substr(open + 1, close - open - 1);
    // With a parameter, its own default and bound win over entries of the same name in holes.
    if (p && key == "default") {
      out += std::to_string(p->def);
    } else if (p && key == "max") {
      out += std::to_string(max);
    } else if (auto it = holes.find(key); it != holes.end()) {
      out += it->second;
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return out;
}

}  // namespace

std::string FlagDoc(const Param& p, const Holes& holes) {
  return fill(p.flag_doc, &p, p.flag_max, holes);
}

std::string ArgDoc(const Param& p, const Holes& holes) {
  return fill(p.arg_doc, &p, p.arg_max, holes);
}

std::string Fill(std::string_view text, const Holes& holes) {
  return fill(text, nullptr, 0, holes);
}

std::string Flag(const Param& p) {
  return "--" + std::string(p.flag);
}

std::string Short(const Param& p) {
  // The braces make a two-character string such as "-b"; parentheses would select the
  // count-and-character constructor.
  return p.shorthand ? std::string{'-', p.shorthand} : Flag(p);
}

std::string Arg(const Param& p) {
  return std::string(p.arg);
}

std::span<const Operation* const> Operations() {
  return kOperations;
}

const std::vector<std::string>& ToolNames() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Operation* op : kTools) out.emplace_back(op->name);
    return out;
  }();
  return names;
}

const Operation* Find(std::string_view name) {
  auto it = std::find_if(kOperations.begin(), kOperations.end(),
                         [name](const Operation* op) { return op->name == name; });
  return it == kOperations.end() ? nullptr : *it;
}

}  // namespace quarn::ops
