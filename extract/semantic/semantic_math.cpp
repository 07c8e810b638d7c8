// Math placeholders: a formula becomes a placeholder word before the
// conversion and its TeX is put back in the Markdown after.
#include "extract/semantic/semantic_math.h"

#include <string>
#include <utility>
#include <vector>

#include "extract/codeblocks.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_words.h"
#include "lib/base/strings.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

using namespace semantic_detail;

// Swaps formulas, in document order, for words that carry their index in the returned vector, so
// spliceMath needs that same vector unchanged. A formula with neither a TeX annotation nor alttext
// stays in the page and takes no index.
std::vector<std::string> mathToText(html::Document& doc) {
  std::vector<std::string> tex;
  Node* top = doc.Root();
  for (Node* m : html::Find(top, QUARN_SEL("math"))) {
    if (!m->parent || !top->Contains(m)) continue;  // replaced with an outer formula
    std::string t(base::TrimSpace(
        textOf(html::FindFirst(m, QUARN_SEL("annotation[encoding='application/x-tex']")))));
    if (t.empty()) t = std::string(base::TrimSpace(m->AttrOr("alttext")));
    if (t.empty()) continue;
    constexpr std::string_view kDisplay = "{\\displaystyle ";
    // "{\displaystyle x^2}" becomes "x^2": the closing brace goes only when its opening was cut.
    if (t.size() >= kDisplay.size() && t.starts_with(kDisplay)) {
      t.erase(0, kDisplay.size());
      if (t.ends_with("}")) t.pop_back();
    }
    // The final "x" closes the number; without it, replacing index 1 would also match the start of
    // index 12.
    std::string placeholder = "quarnmath" + std::to_string(tex.size()) + "x";
    std::string replacement;
    if (m->AttrOr("display") == "block") {
      tex.push_back("$$" + t + "$$");
      replacement = "<div>" + placeholder + "</div>";
    } else {
      tex.push_back("$" + t + "$");
      replacement = placeholder;
    }
    Node* target = m;
    Node* p = m->parent;
    // A hidden wrapper whose only element is the formula is replaced whole, since a placeholder
    // left inside would stay hidden with it.
    if (p && p->IsElement() && (p->Is("span") || p->Is("div")) && p->FirstElementChild() == m &&
        p->LastElementChild() == m && p->HasAttr("style") && inlineHidden(p->AttrOr("style")))
      target = p;
    html::ReplaceWithHTML(target, replacement);
  }
  return tex;
}

bool hasMath(const html::Document& doc, const Context& ctx) {
  return html::FindFirst(doc.Root(), QUARN_SEL("math"), ctx) != nullptr;
}

std::string spliceMath(std::string markdown, const std::vector<std::string>& tex) {
  std::string out = std::move(markdown);
  // An index whose placeholder is no longer in the Markdown changes nothing, so formulas dropped
  // during the conversion are skipped.
  for (size_t i = 0; i < tex.size(); ++i)
    out = base::ReplaceAll(out, "quarnmath" + std::to_string(i) + "x", tex[i]);
  return out;
}

}  // namespace quarn::extract
