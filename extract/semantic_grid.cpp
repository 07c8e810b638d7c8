/*
 * Finds the tag and class that a block's linked card headings share, then counts the headings
 * carrying that signature; in both steps a single unlinked heading rules the signature out.
 */
#include <map>
#include <string>

#include "extract/semantic.h"
#include "extract/semantic_impl.h"
#include "lib/html/selection.h"

namespace quarn::extract::semantic_detail {

using lib::html::Node;

std::string titleSignature(const Node* h) {
  if (!lib::html::Is(h, QUARN_SEL("h2, h3, h4")) || h->AttrOr("class").empty()) return {};
  // The class attribute is used verbatim, so "a b" and "b a" give different signatures.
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
    // A new entry starts at 0; linked, unlinked, linked gives 1, -1, -1, so a rejected signature
    // never recovers.
    int& n = linked[sig];
    // A heading of the signature that links nowhere: a class every
    // heading of the site wears, no card title's.
    if (n >= 0) n = linkedHeading(h) ? n + 1 : -1;
  }
  std::string most;
  int count = 0;
  // On a tie the signature that sorts first wins, as the map is ordered and the comparison strict.
  for (const auto& [sig, n] : linked)
    if (n > count) count = n, most = sig;
  return count >= fewest ? most : std::string();
}

// An empty signature would match headings without a class, so test cardTitleSignature's result
// before passing it on.
int cardTitlesOf(const Node* e, const std::string& signature) {
  int n = 0;
  for (const Node* h : lib::html::Find(e, QUARN_SEL("h2, h3, h4")))
    if (titleSignature(h) == signature) {
      if (!linkedHeading(h)) return 0;
      ++n;
    }
  return n;
}

}  // namespace quarn::extract::semantic_detail
