#include "extract/semantic/semantic_grid.h"

#include <map>
#include <string>

#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_words.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"

namespace quarn::extract::semantic_detail {

namespace base = lib::base;
using lib::html::Node;

std::string titleSignature(const Node* h) {
  if (!lib::html::Is(h, QUARN_SEL("h2, h3, h4")) || h->AttrOr("class").empty()) return {};
  return h->Tag() + "." + h->AttrOr("class");
}

bool linkedHeading(const Node* h) {
  return lib::html::Closest(h, QUARN_SEL("a[href]")) ||
         lib::html::FindFirst(h, QUARN_SEL("a[href]"));
}

std::string cardTitleSignature(const Node* e, int fewest) {
  std::map<std::string, int> linked;
  for (const Node* h : lib::html::Find(e, QUARN_SEL("h2, h3, h4"))) {
    std::string sig = titleSignature(h);
    if (sig.empty()) continue;
    int& n = linked[sig];
    // A heading of the signature that links nowhere: a class every
    // heading of the site wears, no card title's.
    if (n >= 0) n = linkedHeading(h) ? n + 1 : -1;
  }
  std::string most;
  int count = 0;
  for (const auto& [sig, n] : linked)
    if (n > count) count = n, most = sig;
  return count >= fewest ? most : std::string();
}

int cardTitlesOf(const Node* e, const std::string& signature) {
  int n = 0;
  for (const Node* h : lib::html::Find(e, QUARN_SEL("h2, h3, h4")))
    if (titleSignature(h) == signature) {
      if (!linkedHeading(h)) return 0;
      ++n;
    }
  return n;
}

bool tabbedPanel(const Node* e) {
  if (!e->IsElement() || !e->parent) return false;
  auto classes = base::Fields(e->AttrOr("class"));
  auto sharesClass = [&](const Node* s) {
    for (auto& c : base::Fields(s->AttrOr("class")))
      for (auto& k : classes)
        if (c == k) return true;
    return false;
  };
  for (const auto& a : e->attrs) {
    if (!a.name.starts_with("data-") || a.value.empty()) continue;
    // A set of tabs has few panels: the look at the siblings is bounded.
    bool other = false;
    int seen = 0;
    for (const Node* s = e->parent->FirstElementChild(); s && !other && seen < kTabPanelsLooked;
         s = s->NextElementSibling(), ++seen)
      if (s != e && s->Tag() == e->Tag() && sharesClass(s))
        if (const std::string* v = s->Attr(a.name); v && *v != a.value) other = true;
    if (!other) continue;
    // The tab strip sits in the few blocks before the panels, and is small:
    // a bounded look at each.
    int blocks = 0;
    for (const Node* p = e->PrevElementSibling(); p && blocks < kTabStripBlocks;
         p = p->PrevElementSibling()) {
      ++blocks;
      int budget = kTabStripNodes;
      for (const Node* d = p; d && budget > 0; d = d->NextInTree(p), --budget) {
        if (!d->IsElement()) continue;
        const std::string* v = d->Attr(a.name);
        if (v && *v == a.value && wordsIn(d->Text()) <= kTabLabelWords) return true;
      }
    }
  }
  return false;
}

}  // namespace quarn::extract::semantic_detail
