// Hidden text and copies: blocks an attribute, a style or a class hides,
// and the copies a page writes once for each layout.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/codeblocks.h"
#include "extract/rules.h"
#include "extract/semantic/limits.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"

namespace quarn::extract::semantic_detail {

namespace base = lib::base;
namespace html = lib::html;

namespace {

// The thresholds of the hidden-text and copy passes beside limits.h's.
struct HiddenCopies {
  // "folded-answer": the question before the answer holds
  // question_words or more.
  int question_words = 3;
  // A class-hidden field dump: field_labels or more labels, at least
  // identifier_share of them named like identifiers.
  int field_labels = 3;
  double identifier_share = 0.5;
  // Copies that make up copies_root_share of the root or more are the
  // page itself, not a layout's spare ("repeated-siblings",
  // "repeated-product-copies").
  double copies_root_share = 0.5;
  // Copies are told by word grams of gram_words words; a narrow-screen
  // block of fewer than narrow_block_words is not compared.
  size_t gram_words = 4;
  size_t narrow_block_words = 6;
  // "machine-tokens": the identifiers and letters make machine_tenths
  // tenths of the block's words or more.
  int machine_tenths = 9;
  // "hidden-bulk-keep": a story told in slides that the page's scripts
  // show one at a time is slide_siblings or more alike blocks under one
  // parent (the same tag and classes, less those that hide), one of them
  // shown and the others set to display:none, together the bulk of the
  // root.
  size_t slide_siblings = 3;
};
constexpr HiddenCopies kHiddenCopies;

// Whether same.size() copies of w words each make up the page's bulk.
bool copiesAreBulk(int w, size_t same, int root_words) {
  return static_cast<double>(w) * static_cast<double>(same) >=
         kHiddenCopies.copies_root_share * root_words;
}

}  // namespace

// "folded-under-heading": on a product page, a hidden block of prose
// right after a heading (the next element after it) is that heading's
// folded text, an accordion of the product's details or questions that
// a click on the heading opens: the page hides it until then, and the
// heading would stand alone without it.
bool pruner::foldedUnderHeading(const Node* e) const {
  const Node* h = e->PrevElementSibling();
  if (h == nullptr || !html::Is(h, QUARN_SEL("h2, h3, h4, h5, h6")) || count(h) == 0) return false;
  return count(e) >= kFewWords && density(e) <= kLinkHeavy &&
         !html::Has(e, QUARN_SEL("form, input, select, textarea"));
}

// "folded-answer": a hidden block of prose right after the question it
// answers (the element before it asks, in three words or more, and ends
// with a question mark) is an accordion's folded answer, which a click on
// the question opens: a page of questions would read as questions alone
// without it.
bool pruner::foldedAnswer(const Node* e) const {
  const Node* q = e->PrevElementSibling();
  if (q == nullptr || count(q) > kFoldedQuestionWords) return false;
  std::string text = collapseSpace(q->Text());
  if (!text.ends_with("?") || wordsIn(text) < kHiddenCopies.question_words) return false;
  return count(e) >= kFewWords && density(e) <= kLinkHeavy &&
         !html::Has(e, QUARN_SEL("form, input, select, textarea"));
}

void pruner::hiddenRule(Node* e) {
  std::string s = e->AttrOr("style"), c = e->AttrOr("class"), v = e->AttrOr("hidden");
  bool h = e->HasAttr("hidden");
  auto [srOnly, hiding] = hiddenClasses(c);
  // "hidden md:flex": hidden on a phone, shown from a breakpoint up.
  if (hiding && wideScreenShown(c)) hiding = false;
  if (srOnly) {
    if (on(ruleId::sr_figure_keep) && figure_twins.contains(e)) {
      report(reason::sr_figure_keep, e);
      return;
    }
    if (count(e) <= kScreenReaderWords || density(e) > kLinkHeavy) drop(reason::sr_only, e);
    return;
  }
  bool outright = h || (!s.empty() && inlineHidden(s));
  if (!outright && !hiding) return;
  if (isCollapsedContent(e, v, h, controlled, foldouts)) return;
  if (product && foldedUnderHeading(e)) {
    report(reason::folded_text_keep, e);
    return;
  }
  if (foldedAnswer(e)) {
    report(reason::folded_answer_keep, e);
    return;
  }
  if (outright) {
    // Half the root's words or more in one wrapper set to display:none
    // is the page's text that its scripts show once they have run (an
    // access check, a loader), not a hidden panel beside it.
    if (!h && inlineDisplayNoneOnly(s) && (bulk(e) || storySlide(e))) {
      report(reason::hidden_bulk_keep, e);
      return;
    }
    drop(reason::hidden, e);
    return;
  }
  if (classHiddenGoes(e))
    drop(reason::hidden_class, e);
  else if (hiddenInChrome(e))
    drop(reason::hidden_in_chrome, e);
}

namespace {

// The tag and the classes of a block that do not hide it, sorted: what
// alike slides share whichever of them is shown; "" for a block of no
// such class.
std::string slideClasses(const Node* e) {
  std::vector<std::string> own;
  for (std::string& c : base::Fields(e->AttrOr("class")))
    if (!hiddenClasses(c).second) own.push_back(std::move(c));
  std::sort(own.begin(), own.end());
  std::string key = e->Tag();
  for (const std::string& c : own) key += " " + c;
  return own.empty() ? std::string() : key;
}

}  // namespace

// Whether e, set to display:none, is one of a story's slides: alike
// siblings (kHiddenCopies.slide_siblings or more of e's tag and classes,
// less those that hide), one of them shown, that together make the
// root's bulk. The page's scripts show them one after another; the
// extract reads them all. Each parent's children are read once.
bool pruner::storySlide(const Node* e) {
  if (!e->parent) return false;
  std::string key = slideClasses(e);
  if (key.empty()) return false;
  auto [at, fresh] = slide_groups.try_emplace(e->parent);
  if (fresh)
    for (const Node* c = e->parent->FirstElementChild(); c; c = c->NextElementSibling()) {
      std::string k = slideClasses(c);
      if (k.empty()) continue;
      slideGroup& g = at->second[k];
      ++g.alike;
      g.words += count(c);
      std::string st = c->AttrOr("style");
      if (!c->HasAttr("hidden") && !(!st.empty() && inlineHidden(st)) &&
          !hiddenClasses(c->AttrOr("class")).second)
        g.shown = true;
    }
  auto g = at->second.find(key);
  if (g == at->second.end()) return false;
  return g->second.shown && g->second.alike >= kHiddenCopies.slide_siblings && root_words >= 1 &&
         static_cast<double>(g->second.words) / root_words >= kBulkShare;
}

// "hidden-in-chrome": a long block a class hides inside a chrome-named
// element that without it is short furniture (under kNamedKeepWords
// words): a poster card's dropdown of the poster's details, a menu's
// folded panel. The named pass drops such furniture whole, and the
// hidden panel's words alone would keep it; not on a product page, whose
// folded details sit in blocks named for their place.
bool pruner::hiddenInChrome(const Node* e) const {
  if (product) return false;
  int own = count(e);
  for (const Node* a = e->parent; a && a != root && a->IsElement(); a = a->parent) {
    if (count(a) - own >= kNamedKeepWords) return false;
    if (named(a) && namedKind(a, page_url) == "chrome") return true;
  }
  return false;
}

// Whether a block a class hides goes: a long one of its own text is
// mostly what the page's scripts show (a panel, data a widget reads),
// except a list of fields named like identifiers ("retail_price_tier1:"),
// the store's internal data left in the page.
bool pruner::classHiddenGoes(const Node* e) const {
  return named(e) || count(e) < kFewWords || density(e) > kLinkHeavy || fieldDump(e);
}

bool pruner::fieldDump(const Node* e) {
  int labels = 0, identifiers = 0;
  int budget = kFieldDumpLook;
  for (const Node* l = e->NextInTree(e); l && budget > 0; l = l->NextInTree(e), --budget) {
    if (!l->Is("dt") && !l->Is("th")) continue;
    ++labels;
    // A word joined to the next by "_" ("cat_thumb_Navy").
    const Node* text = firstText(l);
    if (!text) continue;
    const std::string& t = text->data;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 1; i + 1 < t.size(); ++i)
      if (t[i] == '_' && word(t[i - 1]) && word(t[i + 1])) {
        ++identifiers;
        break;
      }
  }
  return labels >= kHiddenCopies.field_labels &&
         identifiers >= kHiddenCopies.identifier_share * labels;
}

// The class-hidden blocks of the whole page (and the hover cards, which a
// class shows on hover), for a strategy that reads only inline styles and
// attributes as hiding. A page none of whose class
// values hides (the document's census of them) is not walked; the word
// tallies are counted before the first block goes.
void pruner::dropClassHidden() {
  dropHoverCards();
  auto hides = [](std::string_view c) {
    auto [srOnly, hiding] = hiddenClasses(c);
    return hiding && !srOnly && !wideScreenShown(c);
  };
  if (!doc->TakeCensus().AnyClassValue("hidden-class:hides", hides)) return;
  for (Node* e : find(QUARN_SEL("[class]"))) {
    if (!hides(*e->Attr("class"))) continue;
    if (!word_tallies.built()) tally();
    if (ctx->Done()) return;  // the tallies may be part counted
    if (!isCollapsedContent(e, "", false, controlled, foldouts) && classHiddenGoes(e))
      drop(reason::hidden_class, e);
  }
}

// Whether the aria-hidden e is one of the parts a link shows of a label
// that sums them up: the link's aria-label reads e's words and more
// ("4.4 out of 5 stars, 272 ratings" over a star icon's text and a
// count). Readers of the page see the parts; only a screen reader takes
// the label instead. A label that only repeats e (a menu's links) does
// not keep it.
bool pruner::shownLabelPart(const Node* e) {
  const Node* a = html::Closest(e->parent, QUARN_SEL("a[aria-label]"));
  if (!a) return false;
  std::string text = normalizeText(e->Text());
  std::string label = normalizeText(a->AttrOr("aria-label"));
  int words = wordsIn(text);
  return words > 0 && wordsIn(label) > words && base::Contains(label, text);
}

// "sr-figure-keep": whether the screen-reader-only e is the spoken form
// of a changed figure beside it that the page hides from screen readers:
// a struck old value and its new one (`del`, `ins`), each aria-hidden,
// with "Original price was: $30.00." after it, as a shop's grid writes its
// sale prices. The hidden form goes as aria-hidden, so without e the
// figure is lost to every reader of the extract; e holds a figure too.
// Other hidden twins (a star rating's glyphs, a filter's chosen value)
// are the page's furniture and their spoken forms go as before. On a
// product page the buy box states its price in the page's own text.
bool pruner::figureTwin(const Node* e) {
  auto figure = [](const Node* n) {
    std::string t = n->Text();
    return std::any_of(t.begin(), t.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  if (!figure(e)) return false;
  for (const Node* s : {e->PrevElementSibling(), e->NextElementSibling()})
    if (s && s->AttrOr("aria-hidden") == "true" && html::Is(s, QUARN_SEL("del, ins")) && figure(s))
      return true;
  return false;
}

// "card-link-twin-keep": whether the screen-reader-hidden link e is a
// card's second way to its own address. A card links its thumbnail and
// its blurb to the page its headline link opens, and hides those from
// screen readers and from the tab order (aria-hidden, tabindex -1) so
// that they hear the address once: sighted readers see the blurb, and
// it is the card's text. e holds kFewWords or more, and a link shown to
// screen readers, to the same address, stands within kCardTwinDepth
// levels of it. A menu's hidden copy gives its addresses in another
// block, far from e.
bool pruner::cardLinkTwin(const Node* e,
                          const std::unordered_multimap<std::string, const Node*>& shown) const {
  if (count(e) < kFewWords) return false;
  auto [from, to] = shown.equal_range(e->AttrOr("href"));
  for (auto it = from; it != to; ++it)
    if (meetWithin(e, it->second, kCardTwinDepth)) return true;
  return false;
}

void pruner::dropHidden() {
  // The page's class values (its census) tell whether any class is read by
  // screen readers alone, or hides: an element of no such class and
  // without a style or a hidden attribute is no case of hiddenRule's.
  const html::Census& names = doc->TakeCensus();
  bool sr_class = !product && names.AnyClassValue("hidden:sr-only", [](std::string_view c) {
    return hiddenClasses(c).first;
  });
  bool hiding_class =
      sr_class || names.AnyClassValue("hidden:sr-only-or-hiding", [](std::string_view c) {
        auto [srOnly, hiding] = hiddenClasses(c);
        return srOnly || hiding;
      });
  // Read before the aria-hidden blocks go.
  if (sr_class)
    for (Node* e : find(QUARN_SEL("[class]")))
      if (hiddenClasses(*e->Attr("class")).first && figureTwin(e)) figure_twins.insert(e);
  std::vector<Node*> hidden = find(QUARN_SEL("[aria-hidden=true]"));
  // The shown links to the addresses that hidden, untabbable links give.
  std::unordered_set<std::string> twin_hrefs;
  for (const Node* e : hidden)
    if (e->Is("a") && e->AttrOr("tabindex") == "-1" && !e->AttrOr("href").empty())
      twin_hrefs.insert(e->AttrOr("href"));
  std::unordered_multimap<std::string, const Node*> shown;
  if (!twin_hrefs.empty())
    for (const Node* a : find(QUARN_SEL("a[href]")))
      if (twin_hrefs.contains(a->AttrOr("href")) &&
          !html::Closest(a, QUARN_SEL("[aria-hidden=true]")))
        shown.emplace(a->AttrOr("href"), a);
  for (Node* e : hidden) {
    if (isCollapsedContent(e, "", false, controlled, foldouts)) continue;
    if (shownLabelPart(e))
      report(reason::aria_hidden_label_keep, e);
    else if (on(ruleId::card_link_twin_keep) && e->Is("a") && e->AttrOr("tabindex") == "-1" &&
             cardLinkTwin(e, shown))
      report(reason::card_link_twin_keep, e);
    else
      drop(reason::aria_hidden, e);
  }
  for (Node* e : hiding_class ? find(QUARN_SEL("[hidden], [style], [class]"))
                              : find(QUARN_SEL("[hidden], [style]")))
    hiddenRule(e);
  dropCloakedTemplates();
  dropHoverCards();
}

namespace {

// The most words of the name a hover card is set beside.
constexpr int kHoverNameWords = 6;
// The most inline boxes a card is set in, one in another.
constexpr int kHoverBoxDepth = 4;
// The fewest words a card holds beyond the name's, and the fewest element
// parts it is made of (the name, a role, links).
constexpr int kHoverCardWords = 2;
constexpr int kHoverCardParts = 2;

bool inlineBox(const Node* e) {
  return e->Is("a") || e->Is("span") || e->Is("em") || e->Is("strong") || e->Is("b") ||
         e->Is("i") || e->Is("small") || e->Is("cite") || e->Is("abbr") || e->Is("label") ||
         e->Is("font");
}

// The text of top outside the subtree of skip (null: all of it), a space
// between its text nodes (the parts of a card set side by side), runs of
// white space made one space and trimmed.
std::string textBesides(const Node* top, const Node* skip) {
  std::string out;
  for (const Node* n = top->first_child; n;) {
    if (n == skip) {
      n = n->NextSkippingChildren(top);
      continue;
    }
    if (n->IsText()) (out += n->data) += ' ';
    n = n->NextInTree(top);
  }
  return std::string(base::TrimSpace(collapseSpace(out)));
}

// Whether line holds words before box and words after it.
bool wordsAround(const Node* line, const Node* box) {
  bool before = false;
  for (const Node* n = line->first_child; n;) {
    if (n == box) {
      if (!before) return false;
      n = n->NextSkippingChildren(line);
      for (; n; n = n->NextInTree(line))
        if (n->IsText() && wordsIn(n->data) > 0) return true;
      return false;
    }
    if (n->IsText() && wordsIn(n->data) > 0) before = true;
    n = n->NextInTree(line);
  }
  return false;
}

}  // namespace

// A card a script shows while the pointer rests on a name (an author's,
// a person's a story mentions) is set in the markup inside the name's
// link or span, in the middle of the sentence: an element under an inline
// box whose line runs on around the box, made of parts, whose text opens
// with the name the box shows and goes on (the person's role, their latest
// headlines).
// Read as text it puts the name twice and a list of headlines in the
// middle of a line; it goes.
void pruner::dropHoverCards() {
  std::vector<Node*> cards;
  for (Node* e = root; e && !ctx->Done(); e = e->NextTowardElements(root)) {
    if (!e->IsElement() || !e->parent || !inlineBox(e->parent)) continue;
    if (!word_tallies.built()) tally();
    if (ctx->Done()) return;  // the tallies may be part counted
    const Node* box = e->parent;
    int depth = 0;
    while (box->parent && box->parent != root && inlineBox(box->parent) && ++depth < kHoverBoxDepth)
      box = box->parent;
    const Node* line = box->parent;
    if (!line || inlineBox(line)) continue;
    int name_words = count(box) - count(e);
    if (name_words <= 0 || name_words > kHoverNameWords ||
        count(e) < name_words + kHoverCardWords || count(line) - count(box) <= 0)
      continue;
    // A card of parts (the name, a role, links), not a longer wording of
    // the name for screen readers.
    int parts = 0;
    for (const Node* k = e->first_child; k && parts < kHoverCardParts; k = k->next_sibling)
      parts += k->IsElement();
    if (parts < kHoverCardParts) continue;
    // The card opens with the name, a word of letters at least.
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::string name = base::ToLower(textBesides(box, e));
    std::string card = base::ToLower(textBesides(e, nullptr));
    if (!card.starts_with(name) || (card.size() > name.size() && alnum(card[name.size()])) ||
        std::ranges::none_of(name,
                             [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      continue;
    // The line runs on around it: words of its own before the box and
    // after it (a teaser's link with a date under it is a card of a list).
    if (!wordsAround(line, box)) continue;
    cards.push_back(e);
  }
  // A card inside another goes with it.
  std::unordered_set<const Node*> going(cards.begin(), cards.end());
  for (Node* e : cards) {
    bool inner = false;
    for (const Node* a = e->parent; a && a != root && !inner; a = a->parent)
      inner = going.contains(a);
    if (!inner) drop(reason::hover_card, e);
  }
}

// A script framework hides the blocks it has still to fill in under a
// "cloak" attribute (`ng-cloak`, `v-cloak`, `x-cloak`) and shows them
// once it has put its values in: read from the HTML, such a block is its
// template, placeholders in double braces ("{{ upvoteCount }}") no
// reader sees. A cloaked block of kCloakedWords words or fewer holding a
// placeholder goes; a longer one is the page's text under a cloak, shown
// as soon as the scripts have run.
void pruner::dropCloakedTemplates() {
  for (Node* e : find(QUARN_SEL("[ng-cloak], [data-ng-cloak], [v-cloak], [x-cloak], .ng-cloak")))
    if (count(e) <= kCloakedWords && base::Contains(e->Text(), "{{"))
      drop(reason::cloaked_template, e);
}

// A wrapper of 15 words or more that repeats the text of an earlier
// sibling word for word is another layout's copy of it (a page that
// writes its introduction once for each screen size, under names of its
// own): the first copy is read, the others go. Paragraphs, list items,
// rows and quotes may repeat on purpose (a refrain, a repeated answer),
// and so may code examples: they stay, as do lists of links, which the
// link passes judge. Text is compared only between siblings of one word
// count. A copy with a line changed or left out goes too (nearCopies).
void pruner::dropRepeatedSiblings() {
  std::vector<Node*> repeats, near;
  // Only an element with elements below has element children to compare:
  // the nodes with elements below, in document order (a node's are its
  // ancestors' too), each child read once, as its parent's.
  std::vector<Node*> open;
  if (root->MayHaveElementsBelow()) open.push_back(root);
  std::vector<Node*> below;  // p's children with elements below
  while (!open.empty()) {
    Node* p = open.back();
    open.pop_back();
    below.clear();
    if (!p->IsElement()) {
      for (Node* c = p->first_child; c; c = c->next_sibling)
        if (c->MayHaveElementsBelow()) below.push_back(c);
      open.insert(open.end(), below.rbegin(), below.rend());
      continue;
    }
    std::unordered_map<int, std::vector<Node*>> byCount;
    std::vector<Node*> kept;  // in their order; the exact copies leave it below
    for (Node* c = p->FirstElementChild(); c; c = c->NextElementSibling()) {
      if (c->MayHaveElementsBelow()) below.push_back(c);
      int w = count(c);
      if (w >= kProseWords && density(c) <= kLinkHeavy &&
          !html::Is(c, QUARN_SEL("p, li, tr, td, th, dd, dt, blockquote, pre, h1, "
                                 "h2, h3, h4, h5, h6, table, ul, ol"))) {
        byCount[w].push_back(c);
        kept.push_back(c);
      }
    }
    open.insert(open.end(), below.rbegin(), below.rend());
    if (kept.size() < 2) continue;
    size_t before = repeats.size();
    for (auto& [w, same] : byCount) {
      // Copies that make up half the root or more are no layout's spare:
      // the page is made of them.
      if (same.size() < 2 || copiesAreBulk(w, same.size(), root_words)) continue;
      std::unordered_set<std::string> seen;
      for (Node* c : same)
        if (!seen.insert(collapseSpace(c->Text())).second && !html::Has(c, QUARN_SEL("pre, code")))
          repeats.push_back(c);
    }
    std::unordered_set<const Node*> exact(repeats.begin() + before, repeats.end());
    std::erase_if(kept, [&](const Node* c) { return exact.contains(c); });
    if (kept.size() >= 2) nearCopies(kept, near);
  }
  for (Node* e : repeats) drop(reason::repeated_copy, e);
  for (Node* e : near) drop(reason::near_copy, e);
}

// Among the children of one parent (of kProseWords words or more each,
// in their order), the later ones that open with the same text as an
// earlier one, their word counts within kNearCopySpread of each other,
// and whose word 4-grams that earlier one holds for kNearCopyShare of
// theirs: the copies a page writes once for each layout with a line
// changed or left out (a hero written for three widths, one of them with
// an extra link). Cards of one row open apart (each its own plan or
// title) and are not compared. Copies that make up half the root stay.
void pruner::nearCopies(const std::vector<Node*>& children, std::vector<Node*>& out) const {
  std::unordered_map<std::string, std::vector<Node*>> byOpening;
  for (Node* c : children)
    if (const Node* first = firstText(c)) byOpening[collapseSpace(first->data)].push_back(c);
  struct Grams {
    long words = 0;
    std::unordered_set<size_t> set;
  };
  auto grams = [](const Node* c) {
    std::vector<size_t> words;
    for (const std::string& w : base::Fields(c->Text()))
      words.push_back(std::hash<std::string>{}(w));
    Grams g{static_cast<long>(words.size()), {}};
    const size_t n = kHiddenCopies.gram_words;
    for (size_t i = 0; i + n <= words.size(); ++i) {
      size_t h = words[i];
      for (size_t k = 1; k < n; ++k) h = h * 1000003u ^ words[i + k];
      g.set.insert(h);
    }
    return g;
  };
  for (auto& [opening, same] : byOpening) {
    if (same.size() < 2) continue;
    std::vector<Grams> earlier;
    for (Node* c : same) {
      Grams g = grams(c);
      bool copy = false;
      // A copy stands near what it copies: the last kNearCopiesMost blocks
      // before it are read, which bounds the work on a long list.
      size_t from = earlier.size() > static_cast<size_t>(kNearCopiesMost)
                        ? earlier.size() - kNearCopiesMost
                        : 0;
      for (size_t k = from; k < earlier.size(); ++k) {
        const Grams& e = earlier[k];
        if (g.set.empty() ||
            static_cast<double>(e.words + g.words) >= kHiddenCopies.copies_root_share * root_words)
          continue;
        long lo = std::min(e.words, g.words), hi = std::max(e.words, g.words);
        if (lo < (1.0 - kNearCopySpread) * static_cast<double>(hi)) continue;
        long again = 0;
        for (size_t h : g.set) again += e.set.contains(h);
        if (again >= kNearCopyShare * static_cast<double>(g.set.size()) &&
            !html::Has(c, QUARN_SEL("pre, code"))) {
          copy = true;
          break;
        }
      }
      if (copy)
        out.push_back(c);
      else
        earlier.push_back(std::move(g));
    }
  }
}

// Whether the link a is a line of its own: no words of the text around
// it share its parent, and no paragraph holds it.
bool pruner::standsAlone(const Node* a) const {
  for (const Node* s = a->parent->first_child; s; s = s->next_sibling)
    if (s != a && s->IsText() && wordsIn(s->data) > 0) return false;
  return !html::Closest(a, QUARN_SEL("p, blockquote"));
}

// "card-title-copy": a card that writes its linked title twice, to the
// same address, is two layouts of one card (a copy for cards without a
// picture, a whole-card click target over the picture) of which a
// reader sees one. Two links of kCopiedTitleWords words or more, of one
// address and one text, each a line of its own, one of them in a
// heading, meeting within kTitleCopyDepth levels of each in a card of at
// most kCardWords words, are such a title. The earlier copy goes with
// the wrappers that hold nothing else, unless it alone is in a heading,
// when the later one goes. A sentence's link said twice is no line of
// its own, and a button said twice (a table's call to act above and
// under it) is no title: they stay.
void pruner::dropCardTitleCopies() {
  std::unordered_map<std::string, Node*> seen;
  std::vector<Node*> copies;
  // Whether a heading below the card holds n.
  auto headed = [](const Node* n, const Node* card) {
    for (const Node* t = n; t && t != card; t = t->parent)
      if (html::Is(t, QUARN_SEL("h1, h2, h3, h4, h5, h6"))) return true;
    return false;
  };
  for (Node* a : find(QUARN_SEL("a[href]"))) {
    std::string text = collapseSpace(a->Text());
    if (wordsIn(text) < kCopiedTitleWords || !a->parent || !standsAlone(a)) continue;
    auto [it, fresh] = seen.try_emplace(a->AttrOr("href") + '\n' + text, a);
    if (fresh) continue;
    Node* first = it->second;
    it->second = a;
    const Node* card = meetWithin(first, a, kTitleCopyDepth);
    if (!card || first->Contains(a) || count(card) > kCardWords) continue;
    bool first_headed = headed(first, card), later_headed = headed(a, card);
    if (!first_headed && !later_headed) continue;  // no title: a button said twice
    Node* copy = first_headed && !later_headed ? a : first;
    while (copy->parent && copy->parent != card && count(copy->parent) == count(copy))
      copy = copy->parent;
    copies.push_back(copy);
  }
  for (Node* e : copies) drop(reason::card_title_copy, e);
}

// On a product page a wrapper, list or table of 15 words or more whose
// text repeats an earlier one's word for word, anywhere in the root, is
// another place the page shows the same description or specifications
// (a summary beside the gallery and again in a tab, a quick view): the
// first copy is read. A block holding just one child of its own word
// count is judged as that child. Text is compared only between blocks
// of one word count, and copies that make up half the root stay.
void pruner::dropRepeatedProductCopies() {
  if (!product) return;
  std::unordered_map<int, std::vector<Node*>> byCount;
  for (Node* e : find(QUARN_SEL("div, section, article, aside, ul, ol, dl, table"))) {
    int w = count(e);
    if (w < kProseWords || e == root || density(e) > kLinkHeavy) continue;
    if (e->parent && e->parent != root && count(e->parent) == w) continue;
    byCount[w].push_back(e);
  }
  std::vector<Node*> repeats;
  for (auto& [w, same] : byCount) {
    if (same.size() < 2 || copiesAreBulk(w, same.size(), root_words)) continue;
    std::unordered_map<std::string, Node*> seen;
    for (Node* c : same) {
      auto [it, fresh] = seen.try_emplace(collapseSpace(c->Text()), c);
      if (!fresh && !it->second->Contains(c) && !c->Contains(it->second) &&
          !html::Has(c, QUARN_SEL("pre, code")))
        repeats.push_back(c);
    }
  }
  for (Node* e : repeats) drop(reason::repeated_copy, e);
}

// On a product page, a block whose children are single letters and
// identifiers (UUIDs), one a child, is a label scrambled for its style
// sheet to show ("Sponsored" over a strip of other products, its letters
// among hidden identifiers): without the style sheet it reads as a line
// of identifiers. It goes when kMachineTokens identifiers or more and
// the letters make nine tenths of its words.
void pruner::dropMachineTokens() {
  if (!product) return;
  std::vector<Node*> blocks;
  std::unordered_set<const Node*> seen;
  base::ContextPoll stop(*ctx);
  for (Node* n = root; n && !stop.Done(); n = n->NextInTree(root)) {
    if (!n->IsText() || !machineToken().MatchString(n->data)) continue;
    Node* item = n->parent;
    Node* block = item && item != root ? item->parent : nullptr;
    if (block && block->IsElement() && seen.insert(block).second) blocks.push_back(block);
  }
  for (Node* b : blocks) {
    int tokens = 0, letters = 0;
    for (const Node* c = b->first_child; c; c = c->next_sibling) {
      const Node* t = c->IsElement() ? c->first_child : nullptr;
      if (!t || !t->IsText() || t->next_sibling) continue;
      if (machineToken().MatchString(t->data))
        ++tokens;
      else if (base::TrimSpace(t->data).size() <= 2 && wordsIn(t->data) == 1)
        ++letters;
    }
    if (tokens >= kMachineTokens &&
        10 * (tokens + letters) >= kHiddenCopies.machine_tenths * count(b))
      drop(reason::machine_tokens, b);
  }
}

// A block shown on narrow screens only whose text the root holds again
// elsewhere is the phone layout's copy of it (a product's title, price
// and options written once for each layout): it goes, so that the text
// is read once. A block shown on narrow screens only with nothing like
// it elsewhere stays. Word 4-grams of the root, counted in one walk,
// tell the copies; a copy dropped no longer counts for the next one.
void pruner::dropNarrowScreenCopies() {
  std::vector<Node*> narrow;  // the outermost ones, in document order
  for (Node* e : findByClass("narrow-screen-only", narrowScreenOnly))
    if (e != root && (narrow.empty() || !narrow.back()->Contains(e))) narrow.push_back(e);
  if (narrow.empty()) return;
  // The root's words in document order, and each block's range of them.
  std::vector<size_t> words;
  std::vector<std::pair<size_t, size_t>> ranges(narrow.size());
  size_t next = 0;
  const Node* open_end = nullptr;
  bool open = false;
  for (const Node* n = root->first_child; n; n = n->NextInTree(root)) {
    if (open && n == open_end) {
      ranges[next++].second = words.size();
      open = false;
    }
    if (!open && next < narrow.size() && n == narrow[next]) {
      ranges[next].first = words.size();
      open_end = n->NextSkippingChildren(root);
      open = true;
    }
    if (n->IsText())
      for (const std::string& w : base::Fields(n->data))
        words.push_back(std::hash<std::string>{}(w));
  }
  if (open) ranges[next++].second = words.size();
  const size_t n = kHiddenCopies.gram_words;
  auto gram = [&](size_t i) {
    size_t h = words[i];
    for (size_t k = 1; k < n; ++k) h = h * 1000003u ^ words[i + k];
    return h;
  };
  std::unordered_map<size_t, int> all;
  for (size_t i = 0; i + n <= words.size(); ++i) ++all[gram(i)];
  for (size_t b = 0; b < next; ++b) {
    auto [lo, hi] = ranges[b];
    if (hi < lo + kHiddenCopies.narrow_block_words) continue;
    std::unordered_map<size_t, int> own;
    for (size_t i = lo; i + n <= hi; ++i) ++own[gram(i)];
    long grams = static_cast<long>(hi - lo - (n - 1)), again = 0;
    for (auto& [g, k] : own) again += std::min(k, all[g] - k);
    if (again < kCopyShare * grams) continue;
    for (auto& [g, k] : own) all[g] -= k;
    drop(reason::narrow_screen_copy, narrow[b]);
  }
}

// A time written in two forms, one for each width of the layout (a
// `time` holding "June 14, 2024" in a child named `…__long` and "1 yr"
// in one named `…__short`): read without the style sheet the two run
// together ("June 14, 20241 yr"). The short form goes; the long one is
// the date.
void pruner::dropShortTimeForms() {
  auto form = [](const Node* c, std::string_view which) {
    for (const std::string& name : base::Fields(c->AttrOr("class"))) {
      std::string tok = base::ToLower(name);
      if (tok.size() <= which.size() + 1 || !tok.ends_with(which)) continue;
      char sep = tok[tok.size() - which.size() - 1];
      if (sep == '-' || sep == '_') return true;
    }
    return false;
  };
  for (Node* t : find(QUARN_SEL("time"))) {
    Node* shortForm = nullptr;
    bool longForm = false;
    for (Node* c = t->FirstElementChild(); c; c = c->NextElementSibling()) {
      if (form(c, "short")) shortForm = c;
      longForm = longForm || form(c, "long");
    }
    if (shortForm && longForm) drop(reason::short_time_form, shortForm);
  }
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::hidden_class, QUARN_RULE_NAMES(pruner::dropClassHidden),
     QUARN_RULE_NAMES(kHiddenCopies.field_labels)},
    {ruleId::hidden, QUARN_RULE_NAMES(pruner::dropHidden),
     QUARN_RULE_NAMES(kHiddenCopies.question_words, kHoverNameWords, kHoverBoxDepth,
                      kHoverCardWords, kHoverCardParts)},
    {ruleId::narrow_screen_copies, QUARN_RULE_NAMES(pruner::dropNarrowScreenCopies),
     QUARN_RULE_NAMES(kCopyShare, kHiddenCopies.gram_words, kHiddenCopies.narrow_block_words)},
    {ruleId::short_time_forms, QUARN_RULE_NAMES(pruner::dropShortTimeForms), ""},
    {ruleId::repeated_siblings, QUARN_RULE_NAMES(pruner::dropRepeatedSiblings),
     QUARN_RULE_NAMES(kLinkHeavy, kProseWords, kHiddenCopies.copies_root_share,
                      kHiddenCopies.gram_words)},
    {ruleId::repeated_product_copies, QUARN_RULE_NAMES(pruner::dropRepeatedProductCopies),
     QUARN_RULE_NAMES(kLinkHeavy, kProseWords, kHiddenCopies.copies_root_share)},
    {ruleId::machine_tokens, QUARN_RULE_NAMES(pruner::dropMachineTokens),
     QUARN_RULE_NAMES(kMachineTokens, kHiddenCopies.machine_tenths)},
    {ruleId::card_title_copies, QUARN_RULE_NAMES(pruner::dropCardTitleCopies),
     QUARN_RULE_NAMES(kCardWords, kCopiedTitleWords, kTitleCopyDepth)},
    {ruleId::card_link_twin_keep, QUARN_RULE_NAMES(pruner::cardLinkTwin), ""},
    {ruleId::sr_figure_keep, QUARN_RULE_NAMES(pruner::hiddenRule), ""},
};

std::span<const RuleSite> hiddenRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
