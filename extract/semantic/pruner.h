// The chrome pruner's working record, its pass table and the tests the
// passes share, for the pruner's source files (extract/semantic/prune_*.cpp)
// and tests.
//
// A run builds one pruner over a content root, then runs the rows of the
// pass table in order. What a pass learns about the page for the passes
// after it (the hub test's verdict, the forms read before the fields go,
// the comment blocks) lives in one record, pruneState, each field named
// with the pass that fills it. A pruner belongs to one thread for its run;
// the tables are built once and read-only.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/mode.h"
#include "extract/rules.h"
#include "extract/semantic/limits.h"
#include "extract/semantic/reasons.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_removal.h"
#include "extract/semantic/semantic_words.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/dom.h"
#include "lib/html/selection.h"

namespace quarn::extract::semantic_detail {

class phraseRule;

using lib::html::Node;
using NodeSet = std::unordered_set<const Node*>;

// A block a pass judges, with the reason it goes for.
struct candidate {
  reason why;
  Node* sel;
};

// ---- tests the passes share (prune_shared.cpp) ----

// Whether heading h reads as a short kicker before its linked headline a.
bool kickerBefore(const Node* h, const Node* a);
// The headline of card e (its first heading, past a short label).
const Node* cardHeadline(const Node* e);
bool linkedCopiesOnly(const Node* h, const Node* a);
bool insideAny(const Node* n, const std::optional<NodeSet>& set);
// The nearest element over both a and b that stands within depth levels
// above each of them; nullptr when there is none.
const Node* meetWithin(const Node* a, const Node* b, int depth);
// The text of e when its subtree holds at most `most` nodes, nullopt
// otherwise. A label, a badge or a stand-in is a small element;
// a pass that reads the text of every element of a few words reads each
// at a bounded cost (a chain of wrappers around three words would
// otherwise be read whole once per wrapper).
std::optional<std::string> shortText(const Node* e, int most = kShortTextNodes);
// The slide counter "k/N" or "k of N" opening text as (k, N); (-1, -1)
// when the text does not open with one.
std::pair<long, long> slideCounter(std::string_view t);
bool opensWithTime(const Node* e);
bool nestedList(const Node* e);
bool inControlledPanel(const Node* e, const std::unordered_set<std::string>& set);
bool recircHeading(const Node* h, const Mode& mode);
const Node* firstText(const Node* n);
const Node* lastText(const Node* n);
bool startsWithHeading(const Node* e, const Mode& mode);
bool ignorable(const Node* q);
const Node* introducer(const Node* e);
const Node* introducingHeading(const Node* q, bool last);
bool recircLabel(const Node* q, const Mode& mode);
bool sectionLinkHeading(const Node* h);
bool introduced(const Node* e, const Mode& mode);
bool recircIntroduced(const Node* e, const Mode& mode);
bool isPermalink(const Node* a);
bool prefixedHideClass(std::string_view c);
// (screen-reader only, hiding) as a class list says.
std::pair<bool, bool> hiddenClasses(std::string_view c);
bool panelNamed(std::string_view classes);
// Whether e is collapsed content the page opens (a panel, a <details>, a
// foldout a disclosure button opens): v and h are its hidden attribute's
// value and presence, set the ids controls name, foldouts the blocks the
// "disclosure-buttons" pass found.
bool isCollapsedContent(const Node* e, std::string_view v, bool h,
                        const std::unordered_set<std::string>& set, const NodeSet& foldouts);
// Whether e or one of its ancestors is one of foldouts.
bool inFoldout(const Node* e, const NodeSet& foldouts);
std::unordered_set<std::string> controlledIDs(const lib::html::Document& doc, const Context& ctx);
bool productPage(const lib::html::Document& doc);
bool reviewNamedOnly(const Node* e);
// Whether a review-named block's name also calls it the seller's own text.
bool sellersReviewName(const Node* e);
bool columnNamedOnly(const Node* e);
const lib::html::Selector& headings();
// Tells trace of an element a pass keeps or changes on purpose.
void report(reason why, Node* n, const DropTraceFunc& trace);
// Whether n is a short trailing label such as "Share this:".
bool trailingLabel(const Node* n);
// The first class of e's class list ("" for none).
std::string firstClass(const Node* e);
// Whether e is an element of one of the tags names gives in lower case,
// compared as a selector's type is (ASCII letters in either case): the
// test of a selector list of tags alone, without its matcher.
inline bool tagIn(const Node* e, std::span<const std::string_view> names) {
  if (!e->IsElement()) return false;
  for (std::string_view name : names)
    if (lib::base::EqualsLowerASCII(e->Tag(), name)) return true;
  return false;
}
// Whether the text data, trimmed of white space, may be one rule matches:
// false only when data opens with an ASCII byte, no white space, that no
// match of rule opens with (the trimmed text opens with that byte).
bool mayOpenText(std::string_view data, const phraseRule& rule);
// For each byte b, whether mayOpenText of a text opening with b holds for
// one of rules (which it tells by that first byte alone).
std::array<bool, 256> openingBytes(std::initializer_list<const phraseRule*> rules);
// The byte the normalised text of e (normalizeText of shortText) opens
// with, when its first letter or digit is ASCII: that one in lower case;
// -1 when a byte past ASCII comes first, or none is met within
// shortText's reach.
int asciiLead(const Node* e, int most = kShortTextNodes);

// A block the phrase passes read: which of their tags it has (bits of
// phraseTags, prune_phrases.cpp) and the first byte of its trimmed text,
// -1 when that is past ASCII or the text is empty (no rule refuses it by
// that byte).
struct phraseBlock {
  Node* e;
  uint16_t tags;
  int lead;
};

// What the passes learn of the page and leave for the passes after them.
struct pruneState {
  int root_words = 0;                // the root's words as the run began
  bool product = false;              // a product page: its reviews are content (read at the start)
  wordCache word_tallies;            // the root's tallies; counted again by the "recount" pass
  uint64_t tallied_at = 0;           // the page's Changes() as they were counted
  std::vector<Node*> signups;        // sign-up forms ("find-sign-ups")
  std::vector<Node*> fill_ins;       // fill-in forms ("find-fill-in-forms")
  std::vector<Node*> filter_panels;  // tick-box filter panels ("find-filter-panels")
  std::vector<const Node*> author_sources;  // what names the author ("find-author-sources")
  bool hub = false;                         // the page is a hub of listings ("hub-test")
  bool entries_page = false;                // its teaser grids are the page ("hub-test")
  std::optional<NodeSet> non_menu_links;    // links no menu counts (read once, when asked)
  std::optional<NodeSet> comments;          // comment-named blocks kept ("comments")
  std::optional<NodeSet> paged;             // blocks a pagination follows ("find-paged-grids")
  NodeSet foldouts;  // blocks a disclosure button opens, folded text ("disclosure-buttons")
  // The phrase passes' blocks below the root in document order, and the
  // page's Changes() as they were gathered (by the first of those passes
  // to ask while the page stays as it was; see phraseBlocks).
  std::vector<phraseBlock> phrase_blocks;
  std::optional<uint64_t> phrase_blocks_at;
};

// The working record of one pruning run: what it was given, and the state.
struct pruner : pruneState {
  Node* root = nullptr;
  lib::html::Document* doc = nullptr;
  std::string page_url;
  Mode mode;
  std::string title, og_title;
  std::unordered_set<std::string> controlled;
  NodeSet figure_twins;                  // screen-reader texts of hidden figures ("sr-figure-keep")
  const DropTraceFunc* trace = nullptr;  // never null while the run lasts
  const RulesOff* off = nullptr;         // the rules left out (none when null)
  bool on(ruleId id) const { return !off || ruleOn(*off, id); }
  const Context* ctx = nullptr;  // the same

  void drop(reason why, Node* e) const { extract::drop(std::string(reasonName(why)), e, *trace); }
  void report(reason why, Node* e) const { semantic_detail::report(why, e, *trace); }
  // A removal a phrase rule decided: the trace hears the row of rule that
  // text matched.
  void dropByRule(reason why, Node* e, const phraseRule& rule, std::string_view text) const;
  // A keep of a block that would have gone for of ("hub-keep:teasers").
  void reportKept(reason keep, reason of, Node* e) const;

  // Ends early once the run's context ends: the run then stops at its
  // next check, and what a pass did with part of the list is not used.
  std::vector<Node*> find(const lib::html::Selector& sel) const {
    return lib::html::Find(root, sel, *ctx);
  }
  // The elements find("[class]") gives whose class value passes test, in
  // document order; none, without a walk, when no class value the page
  // has or had passes it (its census). key names test for the census's
  // memo of answers.
  std::vector<Node*> findByClass(const std::string& key, bool (*test)(std::string_view)) const;
  int count(const Node* e) const { return word_tallies.count(e); }
  double density(const Node* e) const { return word_tallies.density(e); }
  bool bulk(const Node* e) const;
  bool named(const Node* e) const { return chromeNamed(e, mode); }
  // Whether e is a foldout or holds one.
  bool holdsFoldout(const Node* e) const;

  // ---- structure (prune_structure.cpp) ----
  bool hasProse(const Node* e, int n) const;
  static bool descriptionDrawer(const Node* e);
  void keepDrawer(Node* e) const;
  void dropEmbeds();
  void dropItemMenus();
  void findPagedGrids();
  void findSignUps();
  void findFillInForms();
  void findFilterPanels();
  void dropFilterPanels();
  void dropForms();
  static bool asksQuestion(const Node* b);
  static bool slideDot(const Node* b);
  void unwrapDisclosureButtons();
  void dropSpacers();
  bool linkPreview(const Node* e) const;
  void dropAsides();
  void recount();
  // Counts the root's word tallies.
  void tally();

  // ---- hidden text and copies (prune_hidden.cpp) ----
  bool foldedUnderHeading(const Node* e) const;
  bool foldedAnswer(const Node* e) const;
  void hiddenRule(Node* e);
  bool classHiddenGoes(const Node* e) const;
  bool hiddenInChrome(const Node* e) const;
  // storySlide's tallies: per parent, its children by tag and classes
  // (less those that hide).
  struct slideGroup {
    size_t alike = 0;
    long words = 0;
    bool shown = false;
  };
  std::unordered_map<const Node*, std::unordered_map<std::string, slideGroup>> slide_groups;
  bool storySlide(const Node* e);
  // textClass's answers: per parent, per class value.
  std::unordered_map<const Node*, std::unordered_map<std::string, bool>> text_classes;
  static constexpr int kFieldDumpLook = 2000;
  static bool fieldDump(const Node* e);
  void dropClassHidden();
  static bool shownLabelPart(const Node* e);
  static bool figureTwin(const Node* e);
  bool cardLinkTwin(const Node* e,
                    const std::unordered_multimap<std::string, const Node*>& shown) const;
  void dropHidden();
  void dropCloakedTemplates();
  void dropHoverCards();
  void dropRepeatedSiblings();
  void nearCopies(const std::vector<Node*>& children, std::vector<Node*>& out) const;
  void dropRepeatedProductCopies();
  bool standsAlone(const Node* a) const;
  void dropCardTitleCopies();
  void dropNarrowScreenCopies();
  void dropShortTimeForms();
  void dropMachineTokens();

  // ---- authors (prune_authors.cpp) ----
  void dropAuthorBoxes();
  bool nameLineAfter(const Node* n) const;
  void dropAboutAuthor();
  void findAuthorSources();
  std::vector<std::string> authorNames() const;
  static std::string leadWords(const Node* e);
  static bool namesTrade(std::string_view t);
  void dropNameLedBios();

  // ---- named chrome and comments (prune_named.cpp) ----
  bool besideWideColumn(const Node* e) const;
  void dropGridSidebars();
  bool underReviews(const Node* e) const;
  void dropComments();
  void dropQuotedCopies();
  void dropReplySubjects();
  void dropPosterFields();
  void dropPostActions();
  void dropPostBadges();
  static bool postNumber(const Node* a);
  static bool avatarInitial(const Node* e);
  template <class Repeated>
  bool threadLike(const Node* e, const Repeated& repeated) const;
  bool partOfKeptBlock(const Node* e) const;
  bool entryRating(const Node* e) const;
  bool buyerReviews(const Node* e) const;
  void dropNamed();
  Node* posterName(const Node* e) const;
  bool cardRow(const Node* e) const;
  void dropAroundName(Node* e, Node* name);
  Node* listingHeader(const Node* e) const;
  bool presentedText(const Node* e) const;
  bool ownMatter(const Node* e) const;
  bool textClass(const Node* e);

  // ---- phrases and feeds (prune_phrases.cpp) ----
  // The elements below the root of a tag the phrase passes read, as
  // find() gives them, with the lead of their text: gathered in one walk,
  // and again once the page has changed since (text nodes' data aside,
  // which no pass edits). Once the context ends the list may be partial.
  const std::vector<phraseBlock>& phraseBlocks();
  bool inSidebar(const Node* e) const;
  void dropSlideCounters();
  void dropPhrases();
  void dropSignInPrompts();
  static bool opensWithPostNavLabel(const Node* e);
  static bool closesWithPostNavLabel(const Node* e);
  void dropPostNavigation();
  void dropSkipLinks();
  void dropLoadingLabels();
  void dropPolicySections();

  // ---- link blocks and the hub test (prune_links.cpp) ----
  // A hub judgement reads the listings as mode "clean" does and counts
  // every grid, headed or not: listingView says which reading a
  // collection of candidates is for.
  struct listingView {
    const Mode& mode;
    bool judging_hub;
  };
  listingView plain() const { return {mode, false}; }
  double hubShare(const std::vector<candidate>& cands, int w) const;
  bool articleBeside(const std::vector<candidate>& cands, double share = kArticleBesideShare,
                     bool bareLinks = false) const;
  bool proseBeside(const std::vector<Node*>& nodes, long n, bool shownOnly = false) const;
  template <class Repeated>
  std::vector<Node*> postsLikeReplies(const std::vector<Node*>& outer,
                                      const Repeated& repeated) const;
  bool recircBeside(const Node* e, const listingView& v) const;
  bool isTeaser(const Node* e, int own = kTeaserOwnWords) const;
  bool trailingGrid(const Node* e, const listingView& v) const;
  bool inPageTabs(const Node* e) const;
  std::vector<candidate> teaserGrids(const listingView& v) const;
  void fillNonMenuLinks();
  std::unordered_map<const Node*, int> menuLinkCounts();
  bool rankedHeadlines(const Node* e) const;
  std::vector<candidate> linkBlocks(const listingView& v);
  bool entriesAreThePage(const std::vector<candidate>& cands) const;
  bool hubPage();
  void judgeHub();
  std::pair<long, long> proseBlockBeside(const std::vector<candidate>& cands) const;
  void dropTOCs();
  void dropPermalinks();
  void dropLinkBlocks();
  void dropOtherProducts();

  // ---- the story's container (prune_story.cpp) ----
  void dropStoryTail();
  void dropStoryLead(Node* story, const StatsTable& m, const NodeSet& paging);

  // ---- final clean-up (prune_cleanup.cpp) ----
  void unwrapTables();
  void dropOrphans();
  void spaceItems();
};

// ---- the pass table ----

// When a pass runs: in both modes, in mode "clean" only, or on the whole
// page before the strategies after the semantic one (the pre-pass).
enum class passMode { both, clean, pre };

struct pass {
  std::string_view name;  // as tests and traces know it
  passMode mode;
  void (pruner::*run)();
};

// The registry's rows whose functions and records each family of passes
// defines (rules.h), from its file.
std::span<const RuleSite> hiddenRuleSites();     // prune_hidden.cpp
std::span<const RuleSite> structureRuleSites();  // prune_structure.cpp
std::span<const RuleSite> linksRuleSites();      // prune_links.cpp
std::span<const RuleSite> authorsRuleSites();    // prune_authors.cpp
std::span<const RuleSite> namedRuleSites();      // prune_named.cpp
std::span<const RuleSite> postsRuleSites();      // prune_posts.cpp
std::span<const RuleSite> phrasesRuleSites();    // prune_phrases.cpp
std::span<const RuleSite> storyRuleSites();      // prune_story.cpp

}  // namespace quarn::extract::semantic_detail
