// The semantic main-content extractor.
//
// semanticExtract finds the element that holds a page's main content from
// the page's structure (a landmark, a container of uniform sections, or the
// place where prose concentrates), strips page chrome from it with a fixed
// sequence of pruning passes, converts it to Markdown and cleans the title.
//
// The measures and vocabulary the passes share are declared here too, for
// the passes and for tests. Every walk over the tree is iterative. The
// package-level tables are built once and read-only; calls on separate
// documents may run concurrently (a trace passed in is called on the
// extracting thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/extract.h"
#include "lib/html/dom.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace semantic_detail {
class StatsTable;
}
struct pageTally;

// ---- driver and root choice ----

// The main content of a page (UTF-8, normalised) as titled Markdown, or
// nothing when no root is found, the result has no text or ctx ended.
// trace, when given, hears every removal of the pruning passes.
std::optional<ExtractResult> semanticExtract(std::string_view html, const std::string& base,
                                             const Mode& mode, const Context& ctx = {},
                                             const DropTraceFunc& trace = {});
// The rule that chose the semantic root.
enum class RootRule { kNone, kLandmark, kSections, kProse, kEntries, kBody };
// The same on a parsed page, which the extraction changes; rule, when
// given, hears which rule chose the root.
std::optional<ExtractResult> semanticExtractDocument(
    lib::html::Document& doc, const std::string& base, const Mode& mode, const Context& ctx = {},
    const DropTraceFunc& trace = {}, RootRule* rule = nullptr, const RulesOff& off = {});

// The two halves of semanticExtractDocument, for a caller that keeps the
// page unchanged when no root is found: the root the rules choose,
// without changing the page (nullptr when none does; a page holding math
// must have had mathToText first), then the extraction from that root,
// which changes the page. tex is what mathToText returned. Once ctx ends
// the choice stops between its rules and finds no root.
// rule, when given, hears which rule chose the root. off: the rules left
// out, here and in the functions below that take it.
// tally, when given, hears the choice's word tallies of the whole page,
// which the extraction takes (and lets go) instead of counting its root's again while
// the page is unchanged since.
lib::html::Node* semanticChooseRoot(lib::html::Document& doc, const Mode& mode,
                                    const Context& ctx = {}, RootRule* rule = nullptr,
                                    const RulesOff& off = {}, pageTally* tally = nullptr);
std::optional<ExtractResult> semanticExtractFrom(
    lib::html::Document& doc, lib::html::Node* root, const std::vector<std::string>& tex,
    const std::string& base, const Mode& mode, const Context& ctx = {},
    const DropTraceFunc& trace = {}, const RulesOff& off = {}, pageTally* tally = nullptr);

// Root rules: a landmark (main, [role=main], a dominant article; a main
// region whose text goes on right after it widens to hold that text), a
// container of uniform sections, and the prose descent. semanticRoot
// judges chrome names as mode "clean" does.
lib::html::Node* semanticRoot(lib::html::Document& doc);
lib::html::Node* uniformSectionRoot(lib::html::Document& doc);
lib::html::Node* proseRoot(lib::html::Document& doc, const Mode& mode);

struct PageTitles {
  std::string title;     // normalised text of the first <title>
  std::string og_title;  // normalised og:title content
};
// Once ctx ends it stops looking, with what it found so far.
PageTitles pageTitleOf(const lib::html::Document& doc, const Context& ctx = {});
bool holdsTitle(const lib::html::Node* e, const std::string& title, const std::string& ogTitle);
// The two below stop looking once ctx ends.
void rescueTitle(lib::html::Document& doc, lib::html::Node* root, const Context& ctx = {});
bool pageTitleMatches(const lib::html::Document& doc, std::string_view t);
// Whether the page sells one product, as the pruning reads it (its
// structured data, or the page's one add-to-cart control).
bool sellsOneProduct(const lib::html::Document& doc);
// Whether root, pruned, holds the page's title and hardly a line besides.
bool onlyThePageTitle(const lib::html::Document& doc, const lib::html::Node* root);
std::string cleanTitle(const lib::html::Document& doc, std::string_view pageTitle,
                       const Context& ctx = {});

// ---- words ----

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

// The removal step: tells trace (when given), then detaches.
void drop(const TraceReason& reason, lib::html::Node* n, const DropTraceFunc& trace);
// Replaces n by its children (nothing when n has no parent).
void unwrap(lib::html::Node* n);

// ---- names ----

std::vector<std::string> nameTokens(std::string_view text);
bool hasChromeToken(const std::unordered_set<std::string>& set,
                    const std::vector<std::string>& tokens);
// "chrome", "listing" or "".
std::string nameKind(std::string_view name);
bool tagIsChrome(std::string_view tag);
std::string namedKind(const lib::html::Node* e, std::string_view pageURL);
// namedKind's answers, the parts read from the element's name (its class
// list and id) kept by that name: a page's names repeat across its
// elements, so a walk that asks each element reads each distinct name
// once, and the name asked last is told without a look-up. For one walk
// of one page, on one thread; past kKept names the rest are read each
// time, so memory stays bounded.
class namedKinds {
 public:
  static constexpr size_t kKept = size_t{1} << 14;
  std::string of(const lib::html::Node* e, std::string_view pageURL);

 private:
  struct answer {
    std::string kind;  // nameKind of the name
    bool toc = false;  // named as a table of contents (read when kind is "")
  };
  std::unordered_map<std::string, answer> known_;
  // The class and id values asked last, and their answer in known_ (whose
  // entries stay put); null before the first.
  std::string last_class_, last_id_;
  const answer* last_ = nullptr;
};
bool chromeNamedOn(const Mode& mode);
bool chromeNamed(const lib::html::Node* e, const Mode& mode);
bool inPageLinksOnly(const lib::html::Node* e, std::string_view pageURL);
bool inPageLink(std::string_view href, std::string_view pageURL);
// Lower-cased, runs of non-letters/numbers made one space, trimmed.
std::string normalizeText(std::string_view t);

// ---- math and tidy ----

std::vector<std::string> mathToText(lib::html::Document& doc);
// Whether the page holds a <math> element, which mathToText may replace.
bool hasMath(const lib::html::Document& doc, const Context& ctx = {});  // false once ctx ends
std::string spliceMath(std::string markdown, const std::vector<std::string>& tex);
std::string tidyMarkdown(std::string markdown);
std::string quoteFences(std::string_view markdown);
// Whether line is one bullet mark ("-" or "*") between white space alone,
// as the pattern ^\s*[-*]\s*$ reads it (which tidyMarkdown drops).
bool emptyBulletLine(std::string_view line);

// ---- pruning ----

// Strips page chrome from root in place, telling trace (when given) of
// each removal. Once ctx ends it stops between its passes, with root
// partly pruned.
// tally: the root choice's tallies of the whole page, or nullptr.
void pruneChrome(lib::html::Node* root, lib::html::Document& doc, const std::string& pageURL,
                 const Mode& mode, const DropTraceFunc& trace = {}, const Context& ctx = {},
                 const RulesOff& off = {}, pageTally* tally = nullptr);

// Takes out of doc the blocks a class hides ("hide", "d-none") that the
// pruning passes take out too: short, link-heavy or chrome-named ones and
// lists of internal fields, never a collapsed panel or a block shown from
// a breakpoint up. Stops early once ctx ends.
void dropClassHidden(lib::html::Document& doc, const Mode& mode, const DropTraceFunc& trace = {},
                     const Context& ctx = {}, const RulesOff& off = {});

// Column width (1-12) a class list gives at its widest breakpoint, else 0.
int gridWidth(std::string_view cls);
// A video embed's watch address, or nothing.
std::optional<std::string> videoLink(const lib::html::Node* iframe);
int headingLevel(const lib::html::Node* n);
// Both stop once ctx ends, with root partly done.
void unwrapLayoutTables(lib::html::Node* root, const DropTraceFunc& trace = {},
                        const Context& ctx = {});
// keepLastEntryHeading: the heading that closes a list's last entry stays
// ("last-entry-heading-keep").
void dropOrphanHeadings(lib::html::Node* root, const std::string& title, const std::string& ogTitle,
                        const DropTraceFunc& trace = {}, const Context& ctx = {},
                        bool keepLastEntryHeading = true);
// Puts a space between the items of each row of side-by-side spans
// under root (a film's year, length and rating), which the page spaces
// with its style sheet alone. Stops once ctx ends.
void spaceSideBySideItems(lib::html::Node* root, const Context& ctx = {});

}  // namespace quarn::extract
