// Internals shared by the semantic extractor's source files.
//
// Thread safety: a built-in selector is compiled once under its
// function-local static and only read after, so several pages may be pruned
// on several threads at once. A StatsTable and the tree it describes belong
// to one pass on one thread; the other functions only read the nodes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  bool tallied = false;  // set for the nodes a tally reached
};

// The stats of the nodes of one subtree, by node: an array indexed by node
// number over the subtree's range of numbers (a parsed subtree's numbers run
// nearly unbroken), or a hash map when the numbers are spread too thinly
// (nodes made later, moved in), so that the table stays linear in the
// subtree.
class StatsTable {
 public:
  // Ready for the nodes whose numbers lie in [lo, hi], count of them.
  void reset(unsigned lo, unsigned hi, size_t count);
  // The stats of n, or nullptr when the tally did not reach it.
  const Stats* find(const lib::html::Node* n) const {
    if (use_dense_) {
      unsigned i = n->Number() - lo_;
      if (n->Number() < lo_ || i >= dense_.size() || !dense_[i].tallied) return nullptr;
      return &dense_[i];
    }
    auto it = sparse_.find(n);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  // When the nodes given to reset number every number of its range (one
  // node a number) and from holds stats for all of those numbers, copies
  // them as one run and says true; else false, with the table unchanged.
  bool copyRun(const StatsTable& from);
  // Records the stats of n, which lies in the range given to reset.
  void set(const lib::html::Node* n, Stats s) {
    s.tallied = true;
    if (use_dense_)
      dense_[n->Number() - lo_] = s;
    else
      sparse_[n] = s;
  }

 private:
  unsigned lo_ = 0;
  size_t count_ = 0;  // the nodes given to reset
  bool use_dense_ = true;
  std::vector<Stats> dense_;
  std::unordered_map<const lib::html::Node*, Stats> sparse_;
};

// Fills out with the stats of root and every node below it (one
// iterative post-order walk). Content of script, style and the other
// non-text elements is not visited. When ctx ends during the walk, the
// walk stops and out holds the stats of part of the subtree or none.
void tallyTree(const lib::html::Node* root, StatsTable& out, const Context& ctx = {});
// The same, and bodies gets every body element below root in document
// order, those inside the elements whose content the tally does not visit
// included (as a Find of "body" from root lists them).
void tallyTree(const lib::html::Node* root, StatsTable& out,
               std::vector<const lib::html::Node*>& bodies, const Context& ctx = {});

// What a class or id piece names behind a framework's short lower-case
// prefix of one to three letters ("Pager" of "ipsPager", "Hide" of
// "jsHide"): the rest from its first capital letter, or "" when the piece
// has no such prefix.
std::string_view afterShortPrefix(std::string_view piece);

// Whether e is one of a set of tab panels the page switches between by a
// data attribute: a sibling of its tag sharing a class name holds that
// attribute with another value, and a short control in a block before e
// (a tab's label) holds e's name and value.
// Only the first kTabPanelsLooked siblings are looked at, a bounded cost.
bool tabbedPanel(const lib::html::Node* e);
inline constexpr int kTabPanelsLooked = 16;

// Whether e's first heading links to another page: e is the link, the
// heading's link carries the heading's text, or a link wraps the heading.
bool teaserHeadingLinked(const lib::html::Node* e);

// A card title is a heading (h2 to h4) with a class that holds a link
// or sits in one; its signature is its tag and class list (empty for a
// heading without a class, or an element that is no such heading).
std::string titleSignature(const lib::html::Node* h);
bool linkedHeading(const lib::html::Node* h);
// The signature most of e's card titles share, when at least fewest
// carry it and every heading of e that carries it is a card title; else
// empty.
std::string cardTitleSignature(const lib::html::Node* e, int fewest);
// How many card titles of that signature e holds; 0 when a heading of e
// carries the signature and links nowhere.
int cardTitlesOf(const lib::html::Node* e, const std::string& signature);

// Whether a class list shows its element on narrow screens only: a
// utility class hides it from a breakpoint up ("md:hidden", "d-lg-none",
// "hidden-lg", "mobile-only") and none shows it again at a wider one.
bool narrowScreenOnly(std::string_view classes);
// Whether a class list shows its element from a breakpoint up ("hidden
// md:flex", "d-none d-lg-block"), whatever it does on narrow screens.
bool wideScreenShown(std::string_view classes);

// True for svg, style, script, noscript and template.
bool nonTextElement(const lib::html::Node* n);
bool isHeading(const lib::html::Node* n);
// The text content of n (descendant text, comments excluded).
std::string textOf(const lib::html::Node* n);
// White-space words joined by one space.
std::string collapseSpace(std::string_view s);
size_t spaceWords(std::string_view s);

}  // namespace quarn::extract::semantic_detail
