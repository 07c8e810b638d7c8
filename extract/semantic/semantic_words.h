// Word measures of the semantic strategy: words of a text and of a
// subtree, link words, running prose, and the one-walk tallies
// (StatsTable, wordCache) that every pass reads instead of walking a
// subtree again for each ancestor.
//
// Thread safety: the functions only read the nodes; a StatsTable, a
// wordCache and the tree they describe belong to one pass on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/context.h"
#include "lib/html/dom.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace semantic_detail {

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

// True for svg, style, script, noscript and template.
bool nonTextElement(const lib::html::Node* n);
bool isHeading(const lib::html::Node* n);
// The text content of n (descendant text, comments excluded).
std::string textOf(const lib::html::Node* n);
// White-space words joined by one space.
std::string collapseSpace(std::string_view s);
size_t spaceWords(std::string_view s);

}  // namespace semantic_detail

struct wordTally {
  int words = 0;  // words of the subtree
  int links = 0;  // of which inside <a>
};

// Words of a text: white-space separated pieces holding a letter or number.
int wordsIn(std::string_view text);
int countWords(const lib::html::Node* n);
int wordCount(const lib::html::Selection& s);
int linkWords(const lib::html::Node* n);
double linkDensity(const lib::html::Selection& s);
// Words of running prose below n.
int paragraphWords(const lib::html::Node* n);

// Word tallies of a whole page, counted by the root choice, and the
// page's Changes() when they were: they hold for any subtree of that page
// while its count of changes has not moved.
struct pageTally {
  const lib::html::Document* doc = nullptr;
  uint64_t changes = 0;
  std::shared_ptr<const semantic_detail::StatsTable> table;  // nullptr: cut short by ctx
};

// Word tallies of every element of a subtree, from one walk; copies share
// the tallies.
class wordCache {
 public:
  wordCache() = default;
  // When ctx ends during the walk, part of the tallies or none are kept.
  explicit wordCache(const lib::html::Node* root, const Context& ctx = {});
  // The same tallies, taken from whole's where whole still holds for
  // root's page (else counted as above).
  wordCache(const lib::html::Node* root, const pageTally* whole, const Context& ctx);
  int count(const lib::html::Node* n) const;
  int linkCount(const lib::html::Node* n) const;
  double density(const lib::html::Node* n) const;
  // Whether the tallies were counted (a default-made cache has none).
  bool built() const { return tallies_ != nullptr; }

 private:
  std::shared_ptr<semantic_detail::StatsTable> tallies_;
};
inline wordCache newWordCache(const lib::html::Node* root) {
  return wordCache(root);
}

int headingLevel(const lib::html::Node* n);

}  // namespace quarn::extract
