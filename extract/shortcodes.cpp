/*
 * Works in two passes over the text nodes that hold a bracket and are readable. The first learns
 * names from tags that close or carry attributes; the second replaces the tags whose names
 * qualify. Learning covers the whole page before any text changes, so a closing tag near the end
 * also settles a bare opening tag near the top.
 */
#include "extract/shortcodes.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/re/re.h"

namespace quarn::extract {

namespace html = lib::html;
using html::Node;

namespace {

// A tag: "[", an optional "/", the name, attributes (double, single or
// typographic quotes, or a bare value), an optional "/" and "]".
const lib::re::Regexp& shortcodeTag() {
  // Group 1 is the closing slash, group 2 the name and group 3 the attributes; the callers rely on
  // these numbers.
  static const auto re = lib::re::MustCompile(
      R"(\[(/?)([a-z][a-z0-9]*(?:_[a-z0-9]+)*)((?:\s+[a-z_][a-z0-9_-]*\s*=\s*(?:"[^"\]]*"|'[^'\]]*'|[“”″][^“”″\]]*[“”″]|[^\s"'\]]+))*)\s*/?\])");
  return re;
}

// Checks every ancestor, not just the parent, so text in a span inside code is skipped too.
bool readable(const Node* text) {
  for (const Node* p = text->parent; p; p = p->parent)
    if (p->Is("pre") || p->Is("code") || p->Is("script") || p->Is("style") || p->Is("textarea"))
      return false;
  return true;
}

std::string_view familyOf(std::string_view name) {
  return name.substr(0, name.find('_'));
}

}  // namespace

bool dropShortcodesIn(html::Document& doc) {
  std::vector<Node*> texts;
  for (Node* n = doc.Root(); n; n = n->NextInTree(doc.Root()))
    if (n->IsText() && n->data.find('[') != std::string::npos && readable(n)) texts.push_back(n);
  if (texts.empty()) return false;
  // The names the page closes or gives attributes, and their families.
  std::unordered_set<std::string> names, families;
  for (const Node* t : texts)
    for (const auto& m : shortcodeTag().FindAllStringSubmatch(t->data, -1))
      if (m[2] && (!m[1].value_or("").empty() || !m[3].value_or("").empty())) {
        names.insert(*m[2]);
        // Only names with an underscore found a family: a closed [gallery] does not make
        // [gallery_x] a shortcode.
        if (m[2]->find('_') != std::string::npos) families.insert(std::string(familyOf(*m[2])));
      }
  if (names.empty()) return false;
  // After [vc_row type="x"], a bare [vc_empty_space] qualifies through the family vc, but [vc]
  // does not, having no underscore.
  auto isShortcode = [&](std::string_view name) {
    return names.contains(std::string(name)) || (name.find('_') != std::string_view::npos &&
                                                 families.contains(std::string(familyOf(name))));
  };
  bool changed = false;
  for (Node* t : texts) {
    // A space takes the tag's place so that the words on either side stay apart: one[/vc_row]two
    // becomes one two.
    std::string next = shortcodeTag().ReplaceAllStringFunc(t->data, [&](std::string_view tag) {
      // The callback receives only the whole tag, so it is matched again to get at the name.
      auto m = shortcodeTag().FindStringSubmatch(tag);
      return !m.empty() && m[2] && isShortcode(*m[2]) ? std::string(" ") : std::string(tag);
    });
    if (next != t->data) {
      t->data = std::move(next);
      changed = true;
    }
  }
  return changed;
}

}  // namespace quarn::extract
