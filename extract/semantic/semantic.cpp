// The semantic extractor's driver and its root rules.
#include "extract/semantic/semantic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "extract/codeblocks.h"
#include "extract/images.h"
#include "extract/mode.h"
#include "extract/result.h"
#include "extract/rules.h"
#include "extract/semantic/limits.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_grid.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_math.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/semantic/semantic_tidy.h"
#include "extract/semantic/semantic_title.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "extract/tables.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"
#include "lib/markdown/markdown.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;
using namespace semantic_detail;

namespace {

// Word figures of an unchanged tree, from one walk (part of it when ctx
// ended meanwhile).
// It carries the rules left out to the root rules that read it.
class Tallies {
 public:
  explicit Tallies(const Node* root, const Context& ctx = {}, const RulesOff* off = nullptr)
      : m_(std::make_shared<StatsTable>()), off_(off), root_(root) {
    tallyTree(root, *m_, bodies_, ctx);
    complete_ = !ctx.Done();
  }
  // The tallies, for the extraction from the chosen root (doc: the page
  // they were taken of, unchanged since); none when ctx cut them short.
  pageTally shared(const html::Document& doc) const {
    if (!complete_) return {};
    return {.doc = &doc, .changes = doc.Changes(), .table = m_};
  }
  bool on(ruleId id) const { return !off_ || ruleOn(*off_, id); }
  int words(const Node* n) const {
    const Stats* s = m_->find(n);
    return s ? s->words : countWords(n);
  }
  int prose(const Node* n) const {
    const Stats* s = m_->find(n);
    return s ? s->prose : paragraphWords(n);
  }
  double density(const Node* n) const {
    const Stats* s = m_->find(n);
    if (!s) return linkDensity(html::Selection(const_cast<Node*>(n)));
    return s->words == 0 ? 0 : static_cast<double>(s->links) / s->words;
  }
  bool headingBelow(const Node* n) const {
    const Stats* s = m_->find(n);
    return s ? s->heading : html::Has(n, QUARN_SEL("h1, h2, h3, h4, h5, h6"));
  }
  // The words of doc's bodies, the tree the tallies were taken of or one
  // holding it; found on the first question and kept (several rules ask).
  int bodyWords(const html::Document& doc, const Context& ctx) const {
    if (body_words_) return *body_words_;
    int total = 0;
    if (complete_ && root_ == doc.Root()) {
      for (const Node* b : bodies_) total += words(b);
    } else {
      for (Node* b : html::Find(doc.Root(), QUARN_SEL("body"), ctx)) total += words(b);
    }
    // A count cut short by ctx is not kept.
    if (!ctx.Done()) body_words_ = total;
    return total;
  }

  // Whether e's class and id name a consent notice (see consentNotice).
  bool consentNamed(const Node* e) const;
  // Whether the tally read e's content and found no heading in it (false
  // where it did not read it: a node made since, a script, an svg).
  bool headless(const Node* e) const;
  // hasHeadingChild(e), told at once where e is headless.
  bool headingChild(const Node* e) const;
  // pageFrame(e) and chromeLandmark(e), told at once on a page none of
  // whose elements carries a name their selectors need (its census).
  bool frame(const Node* e) const;
  bool chrome(const Node* e) const;

 private:
  std::shared_ptr<StatsTable> m_;
  const RulesOff* off_;
  bool complete_ = false;  // the walk ran to its end
  const Node* root_;
  std::vector<const Node*> bodies_;  // the bodies below root_, from the walk
  // Kept by bodyWords and consentNamed: a Tallies is read from one thread.
  mutable std::optional<int> body_words_;
  // The last class and id asked of consentNamed and the answer: siblings
  // mostly share theirs.
  struct NameAnswer {
    bool known = false;
    std::string cls, id;
    bool named = false;
  };
  mutable NameAnswer consent_named_;
  // Whether some class or id value of the page may name a consent notice
  // (the census): -1 until asked.
  mutable int consent_may_ = -1;
  // Whether the page may hold a frame or chrome landmark: -1 until asked.
  mutable int frame_may_ = -1, chrome_may_ = -1;
};

// The thresholds of the root rules that have no record of their own: the
// landmarks ("main-region", "article-root", "one-of-many",
// "thread-posts", "main-article", "main-text-after"), the sections rule
// ("uniform-sections") and the prose descent ("prose-descent",
// "teaser-grid-after", "one-entry-of-many").
struct RootRules {
  // A landmark (main, [role=main], the wordiest article) needs this many
  // words; an article this share of the body's words.
  int landmark_words = 40;
  double article_body_share = 0.3;
  // Sibling articles of this many words count as comparable; the wordiest
  // under this share of them all is one of many.
  int many_article_words = 40;
  double one_of_many_share = 0.6;
  // The fewest words of another post of the thread beside an article.
  int thread_post_words = 20;
  // The article a main region narrows to: its words, and its share of the
  // region's prose.
  int article_in_main_words = 100;
  double article_in_main_share = 0.5;
  // A main region under this share of the body's prose whose text goes on
  // after it in a titled section of text_after_words of prose or more,
  // under text_after_density link text.
  double text_after_main_share = 0.5;
  int text_after_words = 150;
  double text_after_density = 0.25;
  // A container of sections: this many children, this many alike ones,
  // sections_words words and sections_body_share of the body's; it is no
  // content with sections_outside_words of prose outside it that are
  // sections_outside_share of its own.
  size_t sections_children = 3;
  int sections_alike = 3;
  int sections_outside_words = 150;
  double sections_outside_share = 0.5;
  int sections_words = 100;
  double sections_body_share = 0.4;
  // The descent needs a body of this much prose; a sibling with less prose
  // than droppable_prose or more link text than droppable_density is left
  // behind.
  int prose_body_words = 100;
  int droppable_prose = 20;
  double droppable_density = 0.5;
  // A teaser card has under teaser_own_words words besides its links; a
  // grid holds teaser_grid_cards of them, half its children, followed down
  // through children holding teaser_grid_wrap_share of the words for at
  // most teaser_grid_levels levels. The text the grid does not outweigh
  // holds text_before_grid_words of prose or more, and at most
  // text_link_density link text.
  int teaser_own_words = 60;
  int teaser_grid_levels = 6;
  size_t teaser_grid_cards = 3;
  double teaser_grid_wrap_share = 0.6;
  // ... when teaser_grid_card_share of its children or more are cards.
  double teaser_grid_card_share = 0.5;
  int text_before_grid_words = 100;
  double text_link_density = 0.5;
  // One entry of a list of alike_entries or more holds under
  // one_entry_share of the list's prose.
  double one_entry_share = 0.6;
  int alike_entries = 3;
};
constexpr RootRules kRootRules;

Node* wordiestOf(const std::vector<Node*>& nodes, const Tallies& t) {
  Node* best = nullptr;
  int bestWords = -1;
  for (Node* n : nodes) {
    int w = t.words(n);
    if (w > bestWords) {
      best = n;
      bestWords = w;
    }
  }
  return best;
}

// A class list with its digits taken out and its pieces sorted: posts of
// one thread differ only in their numbers ("post-1101", "post-1102").
std::string classPattern(const Node* e) {
  std::vector<std::string> pieces;
  for (std::string_view f : base::Fields(e->AttrOr("class"))) {
    std::string piece;
    for (char c : f)
      if (c < '0' || c > '9') piece += c;
    pieces.push_back(std::move(piece));
  }
  std::sort(pieces.begin(), pieces.end());
  return base::Join(pieces, " ");
}

// Whether a post of a thread: it carries no story title of its own (an
// h1 or h2; a poster's name may sit in a smaller heading), and it is
// named as a post, or shows who wrote it or when.
bool postLike(const Node* e) {
  if (html::Has(e, QUARN_SEL("h1, h2"))) return false;
  std::string name = base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id"));
  for (std::string_view word : postNameWords())
    if (base::Contains(name, word)) return true;
  return html::Has(e, postSigns());
}

// Whether article a has a sibling of 20 words or more that is another post
// of the same thread: of a's tag and class pattern, both post-like. A
// thread's short opening post beside one longer reply is then one of two
// posts, where streamed stories (each under its own title) stay apart.
bool threadPostBeside(const Node* a, const Tallies& t) {
  std::string pattern;
  bool aPost = false, checked = false;
  for (Node* s : html::Siblings(a)) {
    if (s->Tag() != a->Tag() || t.words(s) < kRootRules.thread_post_words) continue;
    if (!checked) {
      checked = true;
      aPost = postLike(a);
      pattern = classPattern(a);
    }
    if (!aPost) return false;
    if (classPattern(s) == pattern && postLike(s)) return true;
  }
  return false;
}

// The list of a thread's posts when article a is the text of one post,
// set a few levels down in the post's wrapper beside its author card
// (`li.message > … > article`): the wrapper, within kPostWrapLevels of
// a, is post-like and has a post-like sibling of its tag holding an
// article of its own. The posts' articles are cousins then, no
// siblings, and the first post's text alone is not the page. Comments
// under a story (named so, the article or its wrapper) are no thread
// the story is read with.
Node* threadListAround(const Node* a, const Tallies& t) {
  auto commentNamed = [](const Node* e) {
    return base::Contains(base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id")), "comment");
  };
  if (commentNamed(a)) return nullptr;
  const Node* p = a->parent;
  for (int level = 0; p && p->parent && p->parent->IsElement() && level < kPostWrapLevels;
       ++level, p = p->parent) {
    if (commentNamed(p)) return nullptr;
    if (!postLike(p)) continue;
    for (Node* s : html::Siblings(p))
      if (s->Tag() == p->Tag() && t.words(s) >= kRootRules.thread_post_words && postLike(s) &&
          html::Has(s, QUARN_SEL("article")))
        return p->parent;
  }
  return nullptr;
}

bool oneOfMany(const Node* a, int w, const Tallies& t) {
  int total = w;
  for (Node* s : html::Siblings(a))
    if (s->Is("article")) {
      int sw = t.words(s);
      if (sw >= kRootRules.many_article_words) total += sw;
    }
  return w < total && static_cast<double>(w) / total < kRootRules.one_of_many_share;
}

bool hasHeadingChild(const Node* e) {
  for (const Node* c = e->first_child; c; c = c->next_sibling)
    if (isHeading(c)) return true;
  return false;
}

// A tallied element's heading flag covers its children and all below
// them (the tally reads every child of an element whose content it
// visits).
bool Tallies::headless(const Node* e) const {
  const Stats* s = m_->find(e);
  return s && !s->heading && e->IsElement() && !nonTextElement(e);
}

bool Tallies::headingChild(const Node* e) const {
  return !headless(e) && hasHeadingChild(e);
}

bool hasDataTable(const Node* e) {
  for (Node* t : html::Find(e, QUARN_SEL("table")))
    if (isDataTable(t)) return true;
  return false;
}

// A teaser card: a heading linked to another page, with under 60 words
// besides its links.
bool teaserCard(const Node* c, const Tallies& t) {
  int w = t.words(c);
  if (w - static_cast<int>(t.density(c) * w + 0.5) >= kRootRules.teaser_own_words) return false;
  return teaserHeadingLinked(c);
}

// Whether e is, or wraps (through elements holding most of its words), a
// grid of at least three teaser cards: stories linked from the page, not
// its own text.
bool holdsTeaserGrid(const Node* e, const Tallies& t) {
  const Node* cur = e;
  for (int level = 0; cur && level < kRootRules.teaser_grid_levels; ++level) {
    auto children = cur->Children();
    size_t cards = 0;
    for (const Node* c : children)
      if (teaserCard(c, t)) ++cards;
    if (cards >= kRootRules.teaser_grid_cards &&
        static_cast<double>(cards) >= kRootRules.teaser_grid_card_share * children.size())
      return true;
    const Node* next = nullptr;
    int w = t.words(cur);
    for (const Node* c : children)
      if (w > 0 && t.words(c) >= kRootRules.teaser_grid_wrap_share * w) next = c;
    cur = next;
  }
  return false;
}

// A block of the page's frame or hidden: a landmark of its chrome, a form,
// a dialog the page's scripts open over it (pruning drops those too).
// Whether e could match a list of type and attribute selectors: its tag
// is one of tags or it carries an attribute of attrs, matched as the
// selectors match them. Most elements are ruled out here before the list
// is matched.
bool namedOrCarries(const Node* e, std::initializer_list<std::string_view> tags,
                    std::initializer_list<std::string_view> attrs) {
  // want is lower-case ASCII: a name equal to it under folding is at least
  // as long, and opens with its first letter in either case or with a
  // rune past ASCII (the Kelvin sign folds to k).
  auto equal = [](std::string_view name, std::string_view want) {
    if (name.size() < want.size() || name.empty()) return false;
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (c < 0x80 && (c | 0x20) != static_cast<unsigned char>(want[0])) return false;
    return base::EqualFold(name, want);
  };
  for (std::string_view tag : tags)
    if (equal(e->data, tag)) return true;
  for (const auto& a : e->attrs)
    for (std::string_view name : attrs)
      if (equal(a.name, name)) return true;
  return false;
}

const html::Selector& chromeLandmarks() {
  return QUARN_SEL(
      "nav, footer, header, aside, form, dialog, [role=navigation], "
      "[role=banner], [role=contentinfo], [role=complementary], "
      "[role=dialog], [role=alertdialog], [aria-modal=true], "
      "[hidden], [aria-hidden=true]");
}

bool chromeLandmark(const Node* e) {
  if (!namedOrCarries(e, {"nav", "footer", "header", "aside", "form", "dialog"},
                      {"role", "aria-modal", "hidden", "aria-hidden"}))
    return false;
  return html::Is(e, chromeLandmarks());
}

const html::Selector& frameLandmarks() {
  return QUARN_SEL(
      "nav, footer, header, aside, [role=navigation], [role=banner], "
      "[role=contentinfo], [role=complementary]");
}

// A landmark of the page's frame: its masthead, menus, footer or a
// sidebar.
bool pageFrame(const Node* e) {
  if (!namedOrCarries(e, {"nav", "footer", "header", "aside"}, {"role"})) return false;
  return html::Is(e, frameLandmarks());
}

// The census answers for every element of the page: one question each.
bool Tallies::frame(const Node* e) const {
  if (frame_may_ < 0) frame_may_ = !frameLandmarks().RuledOut(e);
  return frame_may_ && pageFrame(e);
}

bool Tallies::chrome(const Node* e) const {
  if (chrome_may_ < 0) chrome_may_ = !chromeLandmarks().RuledOut(e);
  return chrome_may_ && chromeLandmark(e);
}

// "consent-notice" (kConsentNotice): a cookie or consent notice the page
// sets beside its content (a banner, the preference centre its scripts
// open), named as one (a name token of names) and speaking of privacy or
// consent (a word of terms) in its first opening_words words. Like the
// page's frame it is never the block the descent goes into, and a banner
// of at most banner_words words never holds the descent above the
// content it stands beside (a longer preference centre still does: the
// pages that carry one are read by readability as before).
struct ConsentNotice {
  // names: consentNames(); terms: consentTerms() (vocabulary.cpp).
  int opening_words = 80;
  int banner_words = 150;
};
constexpr ConsentNotice kConsentNotice;

// Whether a class or id value may hold a consent name token: one of ASCII
// bytes is read as consentNamed reads it; one with any other byte may
// lower-case to ASCII (a Kelvin sign to "k"), so it may.
bool mayNameConsent(std::string_view v) {
  for (char ch : v)
    if (static_cast<unsigned char>(ch) >= 0x80) return true;
  std::string lower(v);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  for (const std::string& token : nameTokens(lower))
    for (std::string_view n : consentNames())
      if (token == n) return true;
  return false;
}

bool Tallies::consentNamed(const Node* e) const {
  // The name is read from the element's class and id values, split at the
  // separators (the space joining the two among them): every one of them
  // is in the census, which tells once for the page whether any may.
  if (consent_may_ < 0) {
    const html::Census& names = e->owner()->TakeCensus();
    consent_may_ = names.AnyClassValue("consent-name", mayNameConsent) ||
                   names.AnyIdValue("consent-name", mayNameConsent);
  }
  if (!consent_may_) return false;
  const std::string* cls = e->Attr("class");
  const std::string* id = e->Attr("id");
  std::string_view c = cls ? *cls : std::string_view(), i = id ? *id : std::string_view();
  NameAnswer& last = consent_named_;
  if (last.known && last.cls == c && last.id == i) return last.named;
  bool named = false;
  for (const std::string& token : nameTokens(base::ToLower(std::string(c) + " " + std::string(i))))
    for (std::string_view n : consentNames()) named = named || token == n;
  last = {true, std::string(c), std::string(i), named};
  return named;
}

bool consentNotice(const Node* e, const Tallies& t) {
  const ConsentNotice& rule = kConsentNotice;
  if (!t.consentNamed(e)) return false;
  std::string opening;
  int words = 0;
  for (const Node* d = e->NextInTree(e); d && words < rule.opening_words; d = d->NextInTree(e)) {
    if (!d->IsText()) continue;
    words += wordsIn(d->data);
    opening += " " + base::ToLower(d->data);
  }
  for (std::string_view term : consentTerms())
    if (base::Contains(opening, term)) return true;
  return false;
}

// "page-notice" (kPageNotice): a short notice the page sets over or
// above its content rather than in it, whatever it is about (a survey or
// sponsor appeal its scripts open, a bulletin bar): a block of at most
// notice_words words that its own inline style hides, or that stands
// before the block holding the page's masthead (a header landmark outside
// any article or main region) and holds no heading of its own, or that
// stands after the block of most prose under a heading of its own and
// holds at most after_share of that block's prose (a disclosure or a
// contact panel the page opens over its content, set after it in the
// markup; in mode "clean" only: mode "complete" keeps the headed boxes
// after the story, a comment form among them). Like a consent banner it never holds the descent
// above the content beside it.
struct PageNotice {
  int notice_words = 150;
  // After the block of most prose, a notice holds at most after_share of
  // that block's prose.
  double after_share = 0.2;
};
constexpr PageNotice kPageNotice;

bool holdsMasthead(const Node* e) {
  for (const Node* h : html::Find(e, QUARN_SEL("header, [role=banner]")))
    if (!html::Closest(h, QUARN_SEL("article, main, [role=main]"))) return true;
  return false;
}

// mastheadAfter: whether the block of most prose, after e, holds the
// page's masthead (asked once per step, when a block before it needs it).
bool pageNotice(const Node* e, const Node* best, bool beforeBest, const Mode& mode,
                const std::function<bool()>& mastheadAfter, const Tallies& t) {
  if (t.words(e) > kPageNotice.notice_words) return false;
  if (inlineHidden(e->AttrOr("style"))) return true;
  bool headed = html::Has(e, QUARN_SEL("h1, h2, h3, h4, h5, h6"));
  if (!beforeBest)
    return mode == kModeClean && headed && t.words(e) <= kPageNotice.after_share * t.prose(best);
  if (headed) return false;
  return mastheadAfter();
}

// A list of alike entries with little prose of their own (a shop's
// products, a directory's links, a ranking, search results): the page's
// content as a whole where the descent, which follows prose, finds little
// of it. The prose descent does not step past such a list to a shorter
// block of more prose beside it ("entries-beside"), and a page the
// descent finds no root in is rooted at its list ("entry-list-root").
struct EntryList {
  // Children of one tag and first class, holding words, that make a list,
  // and the share of the list's words they hold.
  int fewest_entries = 4;
  double entries_share = 0.6;
  // A wrapper is followed down to the child holding this share of its
  // words or more, for at most so many levels.
  double wrapper_share = 0.5;
  int wrapper_levels = 16;
  // "entries-beside": the block of most prose holds under a story's
  // prose (kStoryWords) and fewer words than the list's block, whose
  // link density is at most kLinkHeavy.
  // "entry-list-root": the list holds kHubShare of the page's words
  // outside its frame, its entries' prose is under prose_share of its
  // words, and the root widens to the ancestors that hold at most
  // widen_ratio times its words (its heading and introduction).
  double prose_share = 0.5;
  double widen_ratio = 1.5;
};
constexpr EntryList kEntryList;

// Whether cur's children hold a list of alike entries; next is the child
// to follow down when they do not (null when no child holds enough).
// frame, when given, holds the words of the page's frame (its outermost
// nav, header and footer blocks) inside each element: a wrapper's words
// are then counted without them.
// a == b, inline: the test runs once for each child of a long row.
inline bool sameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool entriesBelow(const Node* cur, const Tallies& t, Node*& next,
                  const std::unordered_map<const Node*, int>* frame) {
  const EntryList& rule = kEntryList;
  auto words = [&](const Node* n) {
    int w = t.words(n);
    if (frame)
      if (auto at = frame->find(n); at != frame->end()) w -= at->second;
    return w;
  };
  int w = words(cur);
  // entries and their words, by tag and first class name
  std::map<std::string, std::pair<int, int>, std::less<>> groups;
  std::string key;
  // The group of the last entry, by its tag and first class: a run of
  // alike siblings is counted without building its key again.
  std::pair<int, int>* last = nullptr;
  std::string_view lastTag, lastClass;
  // The whole class value lastClass was read from: the same value has the
  // same first class.
  std::string_view lastValue;
  next = nullptr;
  // A node with no element below has no element child: its other children
  // (a long run of text and comments) are not stepped over one by one.
  Node* start = cur->MayHaveElementsBelow() ? cur->FirstElementChild() : nullptr;
  for (Node* c = start; c; c = c->NextElementSibling()) {
    int cw = words(c);
    // A child without words is neither followed nor an entry: the frame
    // tests, which match selectors, are left for the others.
    if (cw == 0) continue;
    if (t.frame(c) || t.chrome(c)) continue;
    if (w > 0 && cw >= rule.wrapper_share * w && (!next || cw > t.words(next))) next = c;
    const std::string* cls = c->Attr("class");
    std::string_view value = cls ? std::string_view(*cls) : std::string_view();
    std::string_view tag = c->Tag();
    // The last entry's tag and whole class value: the same group.
    const bool same = last && sameBytes(value, lastValue) && sameBytes(tag, lastTag);
    lastValue = value;
    std::string_view first = same ? lastClass : base::FirstField(value);
    if (!same && (!last || tag != lastTag || first != lastClass)) {
      key.assign(tag).append(".").append(first);
      auto at = groups.find(key);
      if (at == groups.end()) at = groups.emplace(key, std::pair<int, int>()).first;
      last = &at->second;
      lastTag = tag;
      lastClass = first;
    }
    ++last->first;
    last->second += cw;
  }
  for (auto& [sig, g] : groups)
    if (g.first >= rule.fewest_entries && g.second >= rule.entries_share * w) return true;
  return false;
}

// The list of alike entries e is or wraps, or null.
const Node* entryListIn(const Node* e, const Tallies& t,
                        const std::unordered_map<const Node*, int>* frame = nullptr) {
  const Node* cur = e;
  for (int level = 0; cur && level < kEntryList.wrapper_levels; ++level) {
    Node* next = nullptr;
    if (entriesBelow(cur, t, next, frame)) return cur;
    cur = next;
  }
  return nullptr;
}

// Whether the block the descent would keep before a grid of teasers reads
// as the page's text rather than as one more list of links (related
// searches, a category menu), which the grid must not give way to.
bool readsAsText(const Node* text, const Tallies& t) {
  return t.density(text) <= kRootRules.text_link_density;
}

// Whether c is one entry of a list of alike entries (three or more
// siblings of its tag and first class name holding words) that holds under
// 60% of the list's prose: a result or product list is the page's content
// as a whole, not its longest entry.
bool oneEntryOfMany(const Node* c, const Node* list, const Tallies& t) {
  if (t.prose(c) >= kRootRules.one_entry_share * t.prose(list)) return false;
  auto firstClass = [](const Node* n) {
    const std::string* cls = n->Attr("class");
    return base::FirstField(cls ? *cls : std::string_view());
  };
  std::string_view cls = firstClass(c);
  int alike = 0;
  for (const Node* s = list->first_child; s && alike < kRootRules.alike_entries;
       s = s->next_sibling)
    if (s->IsElement() && s->Tag() == c->Tag() && t.words(s) > 0 && firstClass(s) == cls) ++alike;
  return alike >= kRootRules.alike_entries;
}

// Whether c is one panel of a set of tabs: the page's content is the set,
// whichever tab it shows first.
bool oneTabOfMany(const Node* c) {
  int seen = 0;
  for (const Node* s = c->parent->FirstElementChild(); s && seen < kTabPanelsLooked;
       s = s->NextElementSibling(), ++seen)
    if (s != c && s->Tag() == c->Tag() && tabbedPanel(s)) return true;
  return false;
}

// The prose of e outside those of its children that are chrome landmarks
// or hidden: a wrapper of off-canvas drawers (a cart, a sign-in panel)
// that the page keeps hidden until a button opens one shows no text.
int shownProse(const Node* e, const Tallies& t) {
  int p = t.prose(e);
  for (const Node* c = e->first_child; c; c = c->next_sibling)
    if (c->IsElement() && chromeLandmark(c)) p -= t.prose(c);
  return p;
}

bool droppable(const Node* child, const PageTitles& titles, bool beforeBest, const Mode& mode,
               const Tallies& t) {
  if (chromeLandmark(child)) return true;
  if (t.on(ruleId::consent_notice) && t.words(child) <= kConsentNotice.banner_words &&
      consentNotice(child, t))
    return true;
  if (chromeNamed(child, mode)) return true;
  if (!beforeBest && t.on(ruleId::teaser_grid_after) && holdsTeaserGrid(child, t)) return true;
  if ((beforeBest && holdsTitle(child, titles.title, titles.og_title)) ||
      html::Has(child, QUARN_SEL("pre")) || hasDataTable(child))
    return false;
  return shownProse(child, t) < kRootRules.droppable_prose ||
         t.density(child) > kRootRules.droppable_density;
}

Node* proseStep(Node* e, const PageTitles& titles, const Mode& mode, const Tallies& t) {
  if (t.headingChild(e)) return nullptr;
  int sum = 0, bestWords = 0;
  Node* best = nullptr;
  // A grid of teasers after the text does not draw the descent away from
  // it, though its blurbs may outweigh the article.
  Node* text = nullptr;
  int textWords = 0;
  for (Node* c = e->FirstElementChild(); c; c = c->NextElementSibling()) {
    int p = t.prose(c);
    sum += p;
    // The page's frame (a masthead's menus, a footer's link columns) is
    // never the block the descent goes into, however much its menus hold.
    // (A block without prose is passed over anyway: it is not tested.)
    // (Nor is one that would not lead: the frame tests are left for those
    // that would.)
    if (p > 0 && (p > bestWords || p > textWords) &&
        (t.frame(c) || (t.on(ruleId::consent_notice) && consentNotice(c, t))))
      p = 0;
    if (p > bestWords) {
      best = c;
      bestWords = p;
    }
    if (p > textWords && !(t.on(ruleId::teaser_grid_after) && holdsTeaserGrid(c, t))) {
      text = c;
      textWords = p;
    }
  }
  if (best != text && text && textWords >= kRootRules.text_before_grid_words &&
      readsAsText(text, t)) {
    bool gridAfter = false;
    for (Node* c = text->next_sibling; c && !gridAfter; c = c->next_sibling) gridAfter = c == best;
    if (gridAfter) best = text;
  }
  if (!best || html::Is(best, QUARN_SEL("p, pre, dd, dt, blockquote"))) return nullptr;
  // "entries-beside" (kEntryList): a list of entries outweighing the
  // block of most prose, itself shorter than a story, is the page; a list
  // of headlines (mostly link text) beside a short story is not.
  if (t.on(ruleId::entries_beside) && t.prose(best) < kStoryWords)
    for (Node* c = e->FirstElementChild(); c; c = c->NextElementSibling())
      if (c != best && t.words(c) > t.words(best) && !t.frame(c) && t.density(c) <= kLinkHeavy &&
          entryListIn(c, t))
        return nullptr;
  if (t.on(ruleId::one_entry_of_many) && (oneEntryOfMany(best, e, t) || oneTabOfMany(best)))
    return nullptr;
  if (t.prose(e) > sum) return nullptr;
  int masthead = -1;
  auto mastheadAfter = [&] {
    if (masthead < 0) masthead = holdsMasthead(best);
    return masthead == 1;
  };
  bool beforeBest = true;
  for (Node* c = e->FirstElementChild(); c; c = c->NextElementSibling()) {
    if (c == best) {
      beforeBest = false;
      continue;
    }
    if (t.on(ruleId::page_notice) &&
        !(beforeBest && holdsTitle(c, titles.title, titles.og_title)) &&
        pageNotice(c, best, beforeBest, mode, mastheadAfter, t))
      continue;
    if (!droppable(c, titles, beforeBest, mode, t)) return nullptr;
  }
  return best;
}

// "article-modules": whether the articles before a in main region m
// (kFewestModules or more, outermost, not holding a) hold
// kModulesBeforeShare of m's prose. A landing page built of blocks each
// marked up as an article (its hero, its features, its offers, then its
// questions, the longest) opens with them; a story stands first in its
// region, the teasers of other stories after it or beside it in a column
// outside the region. One walk of m up to a.
bool articleModulesBefore(const Node* a, const Node* m, const Tallies& t) {
  long before = 0;
  int modules = 0;
  for (const Node* d = m->NextInTree(m); d && d != a;) {
    if (d->IsElement() && d->Is("article") && !d->Contains(a)) {
      before += t.prose(d);
      ++modules;
      d = d->NextSkippingChildren(m);
      continue;
    }
    d = d->NextInTree(m);
  }
  return modules >= kFewestModules && before >= kModulesBeforeShare * t.prose(m);
}

// The article a main region holds beside its other blocks (sign-up
// panels, testimonials, other stories after it): the wordiest article
// element below it, when it holds at least half the region's prose and
// is not one of several, nor the last of a page's article modules.
Node* articleIn(Node* m, const Tallies& t, const Context& ctx) {
  Node* a = wordiestOf(html::Find(m, QUARN_SEL("article"), ctx), t);
  if (!a || a == m) return nullptr;
  int w = t.words(a);
  if (w < kRootRules.article_in_main_words || (t.on(ruleId::one_of_many) && oneOfMany(a, w, t)) ||
      (t.on(ruleId::thread_posts) && (threadPostBeside(a, t) || threadListAround(a, t))))
    return nullptr;
  if (t.prose(a) < kRootRules.article_in_main_share * t.prose(m)) return nullptr;
  if (t.on(ruleId::article_modules) && articleModulesBefore(a, m, t)) return nullptr;
  // A post of a thread (an article named as a comment) is one of its
  // posts, whatever its length.
  std::string name = base::ToLower(a->AttrOr("class") + " " + a->AttrOr("id"));
  if (base::Contains(name, "comment")) return nullptr;
  return a;
}

// A main region holding under half the page's prose whose text goes on
// right after it (the first block with words after it, or after the
// outermost element it ends, is a titled section of 150 words or more of
// prose with few links, and no chrome): the lowest element holding both,
// else null.
Node* mainWithTextAfter(Node* m, const Tallies& t, const Mode& mode) {
  Node* body = html::Closest(m, QUARN_SEL("body"));
  if (!body || body == m || t.prose(m) >= kRootRules.text_after_main_share * t.prose(body))
    return nullptr;
  for (Node* a = m; a != body; a = a->parent) {
    Node* next = a->next_sibling;
    while (next && (!next->IsElement() || t.words(next) == 0)) next = next->next_sibling;
    if (!next) continue;
    if (chromeLandmark(next) || chromeNamed(next, mode) || holdsTeaserGrid(next, t)) return nullptr;
    if (t.headingBelow(next) && t.prose(next) >= kRootRules.text_after_words &&
        t.density(next) < kRootRules.text_after_density)
      return a->parent;
    return nullptr;
  }
  return nullptr;
}

// "main-grid-after" (kMainGridAfter): a main region that is a grid of
// cards (fewest_cards card titles of one signature) whose grid goes on
// right after it, in another section of the page (the first block with
// words after it, or after the outermost element it ends, passing named
// chrome of under kFewWords words, holds
// fewest_cards more titles of that signature and is no chrome): the
// lowest element holding both. A region that holds an article is left to
// narrow to it.
struct MainGridAfter {
  int fewest_cards = 3;
};
constexpr MainGridAfter kMainGridAfter;

Node* mainWithGridAfter(Node* m, const Tallies& t, const Mode& mode) {
  Node* body = html::Closest(m, QUARN_SEL("body"));
  std::string sig = cardTitleSignature(m, kMainGridAfter.fewest_cards);
  if (!body || body == m || sig.empty()) return nullptr;
  for (Node* a = m; a != body; a = a->parent) {
    Node* next = a->next_sibling;
    // An ad slot's label between the two sections is passed, in either
    // mode.
    while (next && (!next->IsElement() || t.words(next) == 0 ||
                    (t.words(next) < kFewWords && chromeNamed(next, Mode(kModeClean)))))
      next = next->next_sibling;
    if (!next) continue;
    if (chromeLandmark(next) || chromeNamed(next, mode)) return nullptr;
    return cardTitlesOf(next, sig) >= kMainGridAfter.fewest_cards ? a->parent : nullptr;
  }
  return nullptr;
}

// Of several main regions, the wordiest m may be the page's second one (a
// thread of readers' comments, a river of other stories laid out as a
// region of its own after the story's): when m holds no headline of the
// page's title and another region apart from it does, with
// landmark_words or more, that region holds the story.
Node* regionWithTitle(Node* m, const std::vector<Node*>& regions, const html::Document& doc,
                      const Tallies& t, const Context& ctx) {
  PageTitles titles = pageTitleOf(doc, ctx);
  if (holdsTitle(m, titles.title, titles.og_title)) return m;
  Node* best = nullptr;
  for (Node* r : regions)
    if (r != m && !r->Contains(m) && !m->Contains(r) && t.words(r) >= kRootRules.landmark_words &&
        (!best || t.words(r) > t.words(best)) && holdsTitle(r, titles.title, titles.og_title))
      best = r;
  return best ? best : m;
}

// With ctx ended, every rule gives no root or a root found from part of
// the page; the caller checks ctx.
Node* semanticRootWith(html::Document& doc, const Tallies& t, const Mode& mode,
                       const Context& ctx) {
  int bw = t.bodyWords(doc, ctx);
  for (const char* which : {"main", "[role=main]"}) {
    if (!t.on(ruleId::main_region)) break;
    const html::Selector& sel =
        std::string_view(which) == "main" ? QUARN_SEL("main") : QUARN_SEL("[role=main]");
    auto regions = html::Find(doc.Root(), sel, ctx);
    Node* m = wordiestOf(regions, t);
    if (m && regions.size() > 1) m = regionWithTitle(m, regions, doc, t, ctx);
    if (m && t.words(m) >= kRootRules.landmark_words) {
      if (t.on(ruleId::main_text_after))
        if (Node* wider = mainWithTextAfter(m, t, mode)) return wider;
      if (articleIn(m, t, ctx)) return m;
      if (t.on(ruleId::main_grid_after))
        if (Node* wider = mainWithGridAfter(m, t, mode)) return wider;
      return m;
    }
  }
  if (!t.on(ruleId::article_root)) return nullptr;
  Node* a = wordiestOf(html::Find(doc.Root(), QUARN_SEL("article"), ctx), t);
  if (!a) return nullptr;
  int w = t.words(a);
  if (w < kRootRules.landmark_words) return nullptr;
  if (t.on(ruleId::one_of_many) && oneOfMany(a, w, t)) return nullptr;
  // Beside another post of its thread (short posts are not counted as
  // many) the article is read with the thread: the root is the element
  // holding the posts.
  if (t.on(ruleId::thread_posts)) {
    if (a->parent && a->parent->IsElement() && threadPostBeside(a, t)) {
      a = a->parent;
      w = t.words(a);
    } else if (Node* list = threadListAround(a, t)) {
      a = list;
      w = t.words(a);
    }
  }
  if (bw != 0 && static_cast<double>(w) / bw < kRootRules.article_body_share) return nullptr;
  return a;
}

// The most children holding a heading that share one signature: their tag
// and their classes, less a class with a digit in it that no other child
// carries. Such a class is that child's own name (the element id a page
// builder writes as a class, "el-element-6e4d78d"), not the kind of
// section it is.
int sectionSignatures(const std::vector<Node*>& children, const Tallies& t) {
  std::unordered_map<std::string, int> carried;
  for (const Node* c : children)
    for (std::string& f : base::Fields(c->AttrOr("class"))) ++carried[std::move(f)];
  std::map<std::string, int> signatures;
  int most = 0;
  for (const Node* c : children) {
    if (!t.headingBelow(c)) continue;
    std::string sig = c->Tag();
    for (const std::string& f : base::Fields(c->AttrOr("class")))
      if (carried[f] >= 2 || f.find_first_of("0123456789") == std::string::npos) sig += "." + f;
    most = std::max(most, ++signatures[sig]);
  }
  return most;
}

Node* uniformSectionRootWith(html::Document& doc, const Tallies& t, const Context& ctx) {
  int bw = t.bodyWords(doc, ctx);
  Node* body = html::FindFirst(doc.Root(), QUARN_SEL("body"));
  int bodyProse = body ? t.prose(body) : 0;
  Node* kept = nullptr;
  int keptWords = 0;
  // Every element inside a body, in document order, from one walk of the
  // page (a body inside another is walked with it).
  const Node* top = doc.Root();
  const Node* bodyEnd = nullptr;  // the first node after the open body
  bool inBody = false;
  base::ContextPoll stop(ctx);
  namedKinds names;
  Node* next = nullptr;
  for (Node* e = top->NextInTree(top); e && !stop.Done(); e = next) {
    next = e->NextInTree(top);
    if (inBody && e == bodyEnd) inBody = false;
    if (!e->IsElement()) continue;
    // Sections are headed: an element with no heading below holds none,
    // nor does any element below it, a body inside it included. (From
    // inside the open body the walk lands on bodyEnd at the latest.)
    if (t.headless(e)) {
      next = e->NextSkippingChildren(top);
      continue;
    }
    if (!inBody) {
      if (e->Is("body")) {
        inBody = true;
        bodyEnd = e->NextSkippingChildren(top);
      }
      continue;
    }
    // Most elements have too few children to hold sections: told first, as
    // the cheapest of the tests below.
    size_t kids = 0;
    for (const Node* c = e->FirstElementChild(); c && kids < kRootRules.sections_children;
         c = c->NextElementSibling())
      ++kids;
    if (kids < kRootRules.sections_children) continue;
    if (html::Is(e, QUARN_SEL("nav, footer, header, aside, ul, ol, table, pre"))) continue;
    // A block named as the page's chrome (a sidebar of widgets, each under
    // its heading) holds no content of sections, in either mode.
    if (!names.of(e, "").empty()) continue;
    auto children = e->Children();
    if (children.size() < kRootRules.sections_children) continue;
    if (sectionSignatures(children, t) < kRootRules.sections_alike) continue;
    // Sections with at least half their own prose again beside them (150
    // words or more) are not the page's content: a column of widgets
    // (link lists under headings) or a grid of related stories next to
    // the article.
    int outside = bodyProse - t.prose(e);
    if (outside >= kRootRules.sections_outside_words &&
        outside >= kRootRules.sections_outside_share * t.prose(e))
      continue;
    int w = t.words(e);
    if (!kept || w > keptWords) {
      kept = e;
      keptWords = w;
    }
  }
  if (!kept || keptWords < kRootRules.sections_words) return nullptr;
  if (bw != 0 && static_cast<double>(keptWords) / bw < kRootRules.sections_body_share)
    return nullptr;
  return kept;
}

// A landing page laid out as headed sections straight under the body (a
// hero, the services, the questions, each a block of its own with no
// wrapper around them): the descent stays at the body, whose sections
// are the page's content when kBodySections or more of its children that
// are no chrome landmark hold a heading and kBodySectionProse words of
// prose, and none of its children holds more than kBodySectionShare of
// its prose (a story beside headed boxes is no landing page: readability
// reads it).
bool sectionsAtBody(const html::Document& doc, const Node* body, const Tallies& t) {
  if (!t.on(ruleId::sections_at_body)) return false;
  // No child holds a heading: none is headed.
  if (!t.headingBelow(body)) return false;
  int headed = 0, most = 0;
  const Node* largest = nullptr;
  for (const Node* c = body->FirstElementChild(); c; c = c->NextElementSibling()) {
    if (t.headingBelow(c) && t.prose(c) >= kBodySectionProse && !t.chrome(c)) ++headed;
    if (t.prose(c) > most) {
      most = t.prose(c);
      largest = c;
    }
  }
  if (headed < kBodySections) return false;
  if (most <= kBodySectionShare * t.prose(body)) return true;
  // "product-sections": a product page's sections under the body (the
  // buy box with its h1, the maker's feature blocks, the reviews) stay
  // sections though one block of them holds most of the prose, when that
  // block has no heading of its own: it is the product's long
  // description, set below the buy box that heads the page, not a story.
  return t.on(ruleId::product_sections) && largest && !t.headingBelow(largest) && productPage(doc);
}

// "body-root" (kBodyRoot): where the descent stops at the body, its
// children may share out the content (a hero and a product grid in one
// block, the questions under it in another, neither a block the other can
// go beside): no child outside the frame holds most_prose_share of the
// body's prose as the page shows it (its consent notices, modal dialogs
// and hidden blocks aside: shownShare), and the child of most prose holds
// under most_words_share of the words of the children outside the
// frame. With no list of entries to root the page, the body is then its
// root, weighed against readability's article like a root of a classic
// layout; the article that wins over it ends where readability ends it
// (pipeline). A body whose story holds most of its prose or words beside a
// stray block (a table, a line of other news) is left to readability,
// which finds the story.
struct BodyRoot {
  double most_prose_share = 0.8;
  double most_words_share = 0.6;
};
constexpr BodyRoot kBodyRoot;

// The prose of a child of the body that the page shows beside its
// content: a modal dialog laid over the page until it is answered (a
// consent banner) and a hidden block show none, as the child itself or
// the child's own children (a banner's wrapper). A dialog that is no
// modal (a form a button opens) still counts.
// mayHide: whether the page may hold such a block (its census).
int shownShare(const Node* c, const html::Selector& over, bool mayHide, const Tallies& t) {
  if (!mayHide) return t.prose(c);
  if (html::Is(c, over)) return 0;
  int p = t.prose(c);
  for (const Node* k = c->FirstElementChild(); k; k = k->NextElementSibling())
    if (html::Is(k, over)) p -= t.prose(k);
  return p;
}

bool sharedOut(const Node* body, const Tallies& t) {
  const BodyRoot& rule = kBodyRoot;
  int prose = t.prose(body), words = 0, mostProse = 0;
  const Node* most = nullptr;
  const html::Selector& over = QUARN_SEL("[aria-modal=true], [hidden], [aria-hidden=true]");
  bool mayHide = !over.RuledOut(body);
  for (const Node* c = body->FirstElementChild(); c; c = c->NextElementSibling()) {
    if (t.on(ruleId::consent_notice) && consentNotice(c, t)) {
      prose -= t.prose(c);
      continue;
    }
    if (t.frame(c)) continue;
    int shown = shownShare(c, over, mayHide, t);
    prose -= t.prose(c) - shown;
    words += t.words(c);
    if (!most || shown > mostProse) {
      most = c;
      mostProse = shown;
    }
  }
  return most && mostProse < rule.most_prose_share * prose &&
         t.words(most) < rule.most_words_share * words;
}

// t holds the tallies of body's subtree, or of a tree holding it.
// sharedAtBody, when given, is set when the descent found no step below
// a body of prose, no landing page there, and the body's children share
// out its content ("body-root").
Node* proseRootWith(html::Document& doc, const Mode& mode, const Tallies& t,
                    const Context& ctx = {}, bool* sharedAtBody = nullptr) {
  Node* body = html::FindFirst(doc.Root(), QUARN_SEL("body"));
  if (!body) return nullptr;
  if (t.prose(body) < kRootRules.prose_body_words) return nullptr;
  PageTitles titles = pageTitleOf(doc, ctx);
  Node* current = body;
  while (Node* next = proseStep(current, titles, mode, t)) current = next;
  if (current == body && !t.headingChild(body) && !sectionsAtBody(doc, body, t)) {
    if (sharedAtBody) *sharedAtBody = sharedOut(body, t);
    return nullptr;
  }
  if (html::Is(current, QUARN_SEL("tr, tbody, thead, tfoot"))) {
    Node* table = html::Closest(current->parent, QUARN_SEL("table"));
    return table ? table : current;
  }
  return current;
}

// "entry-list-root" (kEntryList): the root of a page the other rules find
// none in, when its list of entries is the page.
Node* entryListRootWith(html::Document& doc, const Tallies& t, const Context& ctx) {
  const EntryList& rule = kEntryList;
  Node* body = html::FindFirst(doc.Root(), QUARN_SEL("body"));
  if (!body) return nullptr;
  // The page's words outside its frame (outermost frame blocks only).
  long frame = 0;
  std::unordered_map<const Node*, int> frameIn;  // frame words inside each element
  for (Node* f : html::Find(body, QUARN_SEL("nav, header, footer"), ctx)) {
    bool nested = false;
    for (const Node* p = f->parent; p && p != body && !nested; p = p->parent) nested = pageFrame(p);
    if (nested) continue;
    frame += t.words(f);
    for (const Node* p = f->parent; p; p = p == body ? nullptr : p->parent)
      frameIn[p] += t.words(f);
  }
  long pageWords = t.words(body) - frame;
  const Node* list = entryListIn(body, t, &frameIn);
  if (!list || list == body || t.words(list) < kHubShare * pageWords) return nullptr;
  // Entries of their own prose (a thread's posts, a table of paragraphs, a
  // column of stories) are read by the other rules and readability.
  if (t.prose(list) >= rule.prose_share * t.words(list)) return nullptr;
  Node* root = const_cast<Node*>(list);
  while (root->parent && root->parent != body && root->parent->IsElement() &&
         !pageFrame(root->parent) && t.words(root->parent) <= rule.widen_ratio * t.words(list))
    root = root->parent;
  return root;
}

}  // namespace

Node* semanticRoot(html::Document& doc) {
  return semanticRootWith(doc, Tallies(doc.Root()), Mode(kModeClean), {});
}

Node* uniformSectionRoot(html::Document& doc) {
  return uniformSectionRootWith(doc, Tallies(doc.Root()), {});
}

Node* proseRoot(html::Document& doc, const Mode& mode) {
  Node* body = html::FindFirst(doc.Root(), QUARN_SEL("body"));
  if (!body) return nullptr;
  return proseRootWith(doc, mode, Tallies(body));
}

Node* semanticChooseRoot(html::Document& doc, const Mode& mode, const Context& ctx, RootRule* rule,
                         const RulesOff& off, pageTally* tally) {
  RootRule unused;
  RootRule& chose = rule ? *rule : unused;
  chose = RootRule::kNone;
  // The rules read the same unchanged tree: one tally serves them.
  Tallies t(doc.Root(), ctx, &off);
  if (tally) *tally = t.shared(doc);
  // A root inside a modal panel (a consent or sign-in dialog the page's
  // scripts open over it) is never the page's content: the next rule reads.
  auto outsideModal = [&t](Node* r) -> Node* {
    if (r && t.on(ruleId::outside_modal) &&
        html::Closest(r, QUARN_SEL("dialog, [role=dialog], [role=alertdialog], "
                                   "[aria-modal=true]")))
      return nullptr;
    return r;
  };
  if (ctx.Done()) return nullptr;
  Node* root = outsideModal(semanticRootWith(doc, t, mode, ctx));
  // In mode "clean" a main region narrows to the article it holds; mode
  // "complete" keeps the region with the comments and lists around it.
  if (root && mode == kModeClean && t.on(ruleId::main_article) &&
      html::Is(root, QUARN_SEL("main, [role=main]")))
    if (Node* a = outsideModal(articleIn(root, t, ctx))) root = a;
  if (root) chose = RootRule::kLandmark;
  if (ctx.Done()) return nullptr;
  if (!root && t.on(ruleId::uniform_sections) &&
      (root = outsideModal(uniformSectionRootWith(doc, t, ctx))))
    chose = RootRule::kSections;
  if (ctx.Done()) return nullptr;
  bool sharedAtBody = false;
  if (!root && t.on(ruleId::prose_descent) &&
      (root = outsideModal(proseRootWith(doc, mode, t, ctx, &sharedAtBody))))
    chose = RootRule::kProse;
  if (ctx.Done()) return nullptr;
  if (!root && t.on(ruleId::entry_list_root) &&
      (root = outsideModal(entryListRootWith(doc, t, ctx))))
    chose = RootRule::kEntries;
  // "body-root" (kBodyRoot): the body of a page whose blocks share out its
  // content.
  if (!root && sharedAtBody && t.on(ruleId::body_root) &&
      (root = html::FindFirst(doc.Root(), QUARN_SEL("body"))))
    chose = RootRule::kBody;
  // A root inside a data table (the prose descent goes down through rows of
  // a page that is only a table) is one cell of it: the table is the root.
  if (root && !root->Is("table") && t.on(ruleId::table_root))
    if (Node* table = html::Closest(root->parent, QUARN_SEL("table")); table && isDataTable(table))
      root = table;
  return root;
}

std::optional<ExtractResult> semanticExtract(std::string_view page, const std::string& base,
                                             const Mode& mode, const Context& ctx,
                                             const DropTraceFunc& trace) {
  auto doc = html::Parse(page, {.ctx = ctx});
  if (!doc || ctx.Done()) return std::nullopt;
  return semanticExtractDocument(*doc, base, mode, ctx, trace);
}

std::optional<ExtractResult> semanticExtractDocument(html::Document& doc, const std::string& base,
                                                     const Mode& mode, const Context& ctx,
                                                     const DropTraceFunc& trace, RootRule* rule,
                                                     const RulesOff& off) {
  if (ctx.Done()) return std::nullopt;
  std::vector<std::string> tex = mathToText(doc);
  pageTally tally;
  Node* root = semanticChooseRoot(doc, mode, ctx, rule, off, &tally);
  if (!root || ctx.Done()) return std::nullopt;
  return semanticExtractFrom(doc, root, tex, base, mode, ctx, trace, off, &tally);
}

std::optional<ExtractResult> semanticExtractFrom(html::Document& page, html::Node* root,
                                                 const std::vector<std::string>& tex,
                                                 const std::string& base, const Mode& mode,
                                                 const Context& ctx, const DropTraceFunc& trace,
                                                 const RulesOff& off, pageTally* tally) {
  html::Document* doc = &page;
  // After the root choice, which reads no image source.
  fixLazyImages(*doc, ctx);
  std::string pageTitle;
  if (Node* t = html::FindFirst(doc->Root(), QUARN_SEL("title")))
    pageTitle = std::string(base::TrimSpace(t->Text()));
  if (ctx.Done()) return std::nullopt;
  pruneChrome(root, *doc, base, mode, trace, ctx, off, tally);
  if (ctx.Done()) return std::nullopt;
  // A root left with the page's title and hardly a line besides (its
  // blocks were chrome) is no root: the title would read as the whole page.
  if (ruleOn(off, ruleId::only_page_title) && onlyThePageTitle(*doc, root)) return std::nullopt;
  if (ruleOn(off, ruleId::rescue_title)) rescueTitle(*doc, root, ctx);
  // The title is read before the content leaves the page for conversion.
  std::string title = cleanTitle(*doc, pageTitle, ctx);
  if (ctx.Done()) return std::nullopt;
  std::vector<Node*> content;
  if (root->Is("td") || root->Is("th"))
    content = root->ChildNodes();
  else
    content.push_back(root);
  Node* fragment = html::MoveToFragment(*doc, content);
  lib::markdown::Options opts;
  opts.link_base = base;
  opts.ctx = ctx;
  auto converted = lib::markdown::ConvertTree(fragment, opts);
  if (!converted) return std::nullopt;
  std::string markdown = spliceMath(
      ruleOn(off, ruleId::tidy_markdown) ? tidyMarkdown(std::move(*converted)) : *converted, tex);
  if (base::TrimSpace(markdown).empty()) return std::nullopt;
  return ExtractResult{std::move(title), std::move(markdown)};
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::main_region, QUARN_RULE_NAMES(semanticRootWith),
     QUARN_RULE_NAMES(kRootRules.landmark_words)},
    {ruleId::main_text_after, QUARN_RULE_NAMES(mainWithTextAfter),
     QUARN_RULE_NAMES(kRootRules.text_after_words)},
    {ruleId::main_grid_after, QUARN_RULE_NAMES(mainWithGridAfter),
     QUARN_RULE_NAMES(kMainGridAfter)},
    {ruleId::main_article, QUARN_RULE_NAMES(articleIn),
     QUARN_RULE_NAMES(kRootRules.article_in_main_share)},
    {ruleId::article_modules, QUARN_RULE_NAMES(articleModulesBefore),
     QUARN_RULE_NAMES(kFewestModules, kModulesBeforeShare)},
    {ruleId::article_root, QUARN_RULE_NAMES(semanticRootWith),
     QUARN_RULE_NAMES(kRootRules.landmark_words, kRootRules.article_body_share)},
    {ruleId::one_of_many, QUARN_RULE_NAMES(oneOfMany),
     QUARN_RULE_NAMES(kRootRules.many_article_words, kRootRules.one_of_many_share)},
    {ruleId::thread_posts, QUARN_RULE_NAMES(threadPostBeside, threadListAround),
     QUARN_RULE_NAMES(kPostWrapLevels, kRootRules.thread_post_words), "post-names, post-signs"},
    {ruleId::outside_modal, QUARN_RULE_NAMES(semanticChooseRoot), ""},
    {ruleId::uniform_sections, QUARN_RULE_NAMES(uniformSectionRootWith),
     QUARN_RULE_NAMES(kRootRules.sections_children, kRootRules.sections_alike,
                      kRootRules.sections_outside_words, kRootRules.sections_outside_share,
                      kRootRules.sections_words, kRootRules.sections_body_share)},
    {ruleId::prose_descent, QUARN_RULE_NAMES(proseRootWith, proseStep, droppable),
     QUARN_RULE_NAMES(kRootRules.prose_body_words, kRootRules.droppable_prose,
                      kRootRules.droppable_density)},
    {ruleId::teaser_grid_after, QUARN_RULE_NAMES(proseStep, droppable, holdsTeaserGrid),
     QUARN_RULE_NAMES(kRootRules.teaser_own_words, kRootRules.teaser_grid_levels,
                      kRootRules.teaser_grid_cards, kRootRules.teaser_grid_wrap_share,
                      kRootRules.teaser_grid_card_share, kRootRules.text_before_grid_words)},
    {ruleId::consent_notice, QUARN_RULE_NAMES(consentNotice), QUARN_RULE_NAMES(kConsentNotice),
     "consent-names, consent-terms"},
    {ruleId::page_notice, QUARN_RULE_NAMES(pageNotice), QUARN_RULE_NAMES(kPageNotice)},
    {ruleId::entries_beside, QUARN_RULE_NAMES(proseStep, entryListIn),
     QUARN_RULE_NAMES(kEntryList, kStoryWords, kLinkHeavy)},
    {ruleId::one_entry_of_many, QUARN_RULE_NAMES(oneEntryOfMany, oneTabOfMany),
     QUARN_RULE_NAMES(kRootRules.one_entry_share)},
    {ruleId::sections_at_body, QUARN_RULE_NAMES(sectionsAtBody),
     QUARN_RULE_NAMES(kBodySections, kBodySectionProse, kBodySectionShare)},
    {ruleId::product_sections, QUARN_RULE_NAMES(sectionsAtBody), ""},
    {ruleId::entry_list_root, QUARN_RULE_NAMES(entryListRootWith),
     QUARN_RULE_NAMES(kEntryList, kHubShare)},
    {ruleId::body_root, QUARN_RULE_NAMES(sharedOut, shownShare, semanticChooseRoot),
     QUARN_RULE_NAMES(kBodyRoot)},
    {ruleId::table_root, QUARN_RULE_NAMES(semanticChooseRoot), ""},
};

std::span<const RuleSite> rootRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
