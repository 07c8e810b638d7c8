// Internals shared by the semantic extractor's source files.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/html/dom.h"
#include "lib/html/selector.h"

// A built-in selector, compiled once at its first use.
#define QUARN_SEL(text)                                                                         \
  ([]() -> const ::quarn::lib::html::Selector& {                                                \
    static const ::quarn::lib::html::Selector compiled = ::quarn::lib::html::MustCompile(text); \
    return compiled;                                                                            \
  }())

namespace quarn::extract::semantic_detail {

// Words, link words and prose words of one node.
struct Stats {
  int words = 0;
  int links = 0;
  int prose = 0;
  bool heading = false;  // some descendant is an h1 to h6
};
using StatsMap = std::unordered_map<const lib::html::Node*, Stats>;

// Fills out with the stats of root and every node below it (one
// iterative post-order walk). Content of script, style and the other
// non-text elements is not visited.
void tallyTree(const lib::html::Node* root, StatsMap& out);

// Whether e's first heading links to another page: e is the link, the
// heading's link carries the heading's text, or a link wraps the heading.
bool teaserHeadingLinked(const lib::html::Node* e);

// True for svg, style, script, noscript and template.
bool nonTextElement(const lib::html::Node* n);
bool isHeading(const lib::html::Node* n);
// The text content of n (descendant text, comments excluded).
std::string textOf(const lib::html::Node* n);
// White-space words joined by one space.
std::string collapseSpace(std::string_view s);
size_t spaceWords(std::string_view s);

}  // namespace quarn::extract::semantic_detail
