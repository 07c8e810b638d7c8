// The tests the pruning passes share: how a block is introduced (a
// heading over it, a label before it), teaser cards and their headlines,
// hiding classes and breakpoints, collapsed panels and permalinks; grid
// widths and video links; the pass kit every family calls.
#include "extract/semantic/prune_shared.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/mode.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_grid.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_removal.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;

namespace semantic_detail {

namespace {

// The thresholds of the tests the passes share, each named for the test
// that reads it.
struct SharedTests {
  // kickerBefore: the linked headline holds kicker_headline_words or
  // more, the kicker before it kicker_words or fewer.
  int kicker_headline_words = 2;
  int kicker_words = 3;
  // cardHeadline: a first heading of card_label_words or fewer with no
  // link is a label over the headline.
  int card_label_words = 3;
  // opensWithTime: a time label is at most time_label_bytes long, a clock
  // time at most clock_bytes.
  size_t time_label_bytes = 20;
  size_t clock_bytes = 5;
  // introducer: the levels walked up for the block before an element.
  int introducer_levels = 8;
  // introducingHeading: the most words beside its headings a block that
  // amounts to them holds.
  int heading_block_rest_words = 2;
  // recircLabel: the most words of a paragraph that labels other stories.
  int recirc_label_words = 15;
  // sectionLinkHeading: the most words of a heading that links a section.
  int section_heading_words = 6;
  // introduced: a paragraph of intro_paragraph_words or more (or ending
  // with a colon) introduces what follows.
  int intro_paragraph_words = 3;
  // isPermalink: a link its label calls a permalink shows fewer than
  // permalink_text_bytes of its own.
  size_t permalink_text_bytes = 3;
  // addToCartName: the longest name read as an add-to-cart control's.
  size_t add_to_cart_name_bytes = 24;
  // trailingLabel: a label ending with a colon is under
  // trailing_label_words.
  int trailing_label_words = 4;
};
constexpr SharedTests kSharedTests;

}  // namespace

const Node* meetWithin(const Node* a, const Node* b, int depth) {
  int i = 0;
  for (const Node* up = b->parent; up && i < depth; up = up->parent, ++i) {
    int j = 0;
    for (const Node* t = a->parent; t && j < depth; t = t->parent, ++j)
      if (t == up) return up;
  }
  return nullptr;
}

// Whether heading h reads as a short kicker ("Editorial", "True liberal")
// before its linked headline a, which ends the heading.
bool kickerBefore(const Node* h, const Node* a) {
  std::string ht = normalizeText(h->Text()), at = normalizeText(a->Text());
  int all = wordsIn(ht), linked = wordsIn(at);
  return linked >= kSharedTests.kicker_headline_words &&
         all - linked <= kSharedTests.kicker_words && ht.ends_with(" " + at);
}

// The headline of card e: its first heading, or the next one when the
// first is a short label of three words or fewer with no link of its own
// (a category tag, "Taxes", set as a heading above the headline).
// One walk that stops at the headline, as the card tests run on every
// child of every block.
const Node* cardHeadline(const Node* e) {
  const Node* first = nullptr;
  const Node* h = e->NextInTree(e);
  while (h) {
    if (!isHeading(h)) {
      h = h->NextInTree(e);
      continue;
    }
    if (first) return h;
    first = h;
    if (wordsIn(h->Text()) > kSharedTests.card_label_words || html::Has(h, QUARN_SEL("a[href]")) ||
        html::Closest(h, QUARN_SEL("a[href]")))
      return h;
    h = h->NextSkippingChildren(e);  // a heading nested in the label is part of it
  }
  return first;
}

// Whether every word of heading h lies in links to the address of its
// first link a: a headline written once per screen size ("full", "medium"
// and "small" copies side by side), each copy linked to the same story.
bool linkedCopiesOnly(const Node* h, const Node* a) {
  std::string href = a->AttrOr("href");
  bool copies = false;
  for (const Node* n = h->NextInTree(h); n; n = n->NextInTree(h)) {
    if (n->IsElement() && n->Is("a") && n != a) {
      if (n->AttrOr("href") != href) return false;
      copies = true;
    }
    if (!n->IsText() || wordsIn(n->data) == 0) continue;
    // The link around this text, looked for within the heading only.
    const Node* l = n->parent;
    while (!(l->Is("a") && l->Attr("href"))) {
      if (l == h) return false;
      l = l->parent;
    }
    if (l->AttrOr("href") != href) return false;
  }
  return copies;
}

bool teaserHeadingLinked(const Node* e) {
  const Node* h = cardHeadline(e);
  if (!h) return false;
  const Node* link = nullptr;
  if (html::Is(e, QUARN_SEL("a[href]"))) {
    link = e;
  } else {
    const Node* a = html::FindFirst(h, QUARN_SEL("a[href]"));
    if (a && (normalizeText(a->Text()) == normalizeText(h->Text()) || kickerBefore(h, a) ||
              linkedCopiesOnly(h, a))) {
      link = a;
    } else {
      for (const Node* p = h->parent; p; p = p->parent) {
        if (p->Is("a")) {
          link = p;
          break;
        }
        if (p == e) break;
      }
    }
  }
  if (!link) return false;
  std::string href = link->AttrOr("href");
  return !href.empty() && !href.starts_with("#");
}

// The widest screen class ("sm" 1 to "2xl" 5) a breakpoint prefix names,
// or 0.
static int breakpointOf(std::string_view bp) {
  static constexpr std::string_view kNames[] = {"sm", "md", "lg", "xl", "2xl"};
  for (int i = 0; i < 5; ++i)
    if (bp == kNames[i]) return i + 1;
  return 0;
}

// The widest breakpoints from which a class list's utility classes hide
// its element ("md:hidden", "d-lg-none", "hidden-lg", "mobile-only") and
// show it ("lg:block", "d-md-flex"); 0 where none does.
struct BreakpointDisplay {
  int hide_from = 0;
  int show_from = 0;
};

static BreakpointDisplay breakpointDisplay(std::string_view c) {
  static const std::unordered_set<std::string> markers = {
      "hidden-md",       "hidden-lg",    "hidden-desktop", "hide-desktop",   "hide-for-large",
      "hide-for-medium", "mobile-only",  "show-mobile",    "visible-mobile", "show-for-small-only",
      "hidden-md-up",    "hidden-lg-up", "hidden-up-md",   "hidden-up-lg"};
  static const std::unordered_set<std::string> shows = {
      "block", "flex", "grid", "inline", "inline-block", "inline-flex", "table", "contents"};
  int hideFrom = 0, showFrom = 0;
  for (auto& piece : base::Fields(c)) {
    std::string_view p = piece;
    if (p.starts_with("!")) p.remove_prefix(1);
    std::string t = base::ToLower(p);
    if (markers.contains(t)) {
      hideFrom = std::max(hideFrom, 3);
      continue;
    }
    // Tailwind: "md:hidden", "lg:block".
    if (size_t colon = t.find(':'); colon != std::string::npos && colon + 1 < t.size()) {
      int bp = breakpointOf(std::string_view(t).substr(0, colon));
      std::string_view what = std::string_view(t).substr(colon + 1);
      if (bp == 0) continue;
      if (what == "hidden") hideFrom = std::max(hideFrom, bp);
      if (shows.contains(std::string(what))) showFrom = std::max(showFrom, bp);
      continue;
    }
    // Bootstrap: "d-md-none", "d-xl-block".
    if (t.starts_with("d-")) {
      size_t dash = t.find('-', 2);
      if (dash == std::string::npos) continue;
      int bp = breakpointOf(std::string_view(t).substr(2, dash - 2));
      std::string_view what = std::string_view(t).substr(dash + 1);
      if (bp == 0) continue;
      if (what == "none") hideFrom = std::max(hideFrom, bp);
      if (shows.contains(std::string(what))) showFrom = std::max(showFrom, bp);
    }
  }
  return {hideFrom, showFrom};
}

bool narrowScreenOnly(std::string_view c) {
  auto d = breakpointDisplay(c);
  return d.hide_from > 0 && d.show_from < d.hide_from;
}

bool wideScreenShown(std::string_view c) {
  auto d = breakpointDisplay(c);
  return d.show_from > 0 && d.show_from > d.hide_from;
}

const html::Selector& headings() {
  return QUARN_SEL("h1, h2, h3, h4, h5, h6");
}

std::vector<Node*> pruner::findByClass(const std::string& key,
                                       bool (*test)(std::string_view)) const {
  std::vector<Node*> out;
  if (!doc->TakeCensus().AnyClassValue(key, test)) return out;
  for (Node* e : find(QUARN_SEL("[class]")))
    if (test(*e->Attr("class"))) out.push_back(e);
  return out;
}

void report(reason why, Node* n, const DropTraceFunc& trace) {
  if (trace) trace(std::string(reasonName(why)), html::Selection(n));
}

bool insideAny(const Node* n, const std::optional<NodeSet>& set) {
  if (!set || set->empty()) return false;
  for (const Node* p = n->parent; p; p = p->parent)
    if (set->contains(p)) return true;
  return false;
}

std::optional<std::string> shortText(const Node* e, int most) {
  std::string text;
  int nodes = 0;
  for (const Node* d = e->first_child; d; d = d->NextInTree(e)) {
    if (++nodes > most) return std::nullopt;
    if (d->IsText()) text += d->data;
  }
  return text;
}

// The slide counter "k/N" or "k of N" opening text as (k, N); (-1, -1)
// when the text does not open with one.
std::pair<long, long> slideCounter(std::string_view t) {
  t = base::TrimSpace(t);
  auto number = [&t]() -> long {
    size_t i = 0;
    long v = 0;
    while (i < t.size() && i < 6 && t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i++] - '0');
    if (i == 0) return -1;
    t.remove_prefix(i);
    return v;
  };
  constexpr std::pair<long, long> none{-1, -1};
  long k = number();
  if (k < 1) return none;
  t = base::TrimSpace(t);
  if (t.starts_with("/"))
    t.remove_prefix(1);
  else if (t.starts_with("of "))
    t.remove_prefix(3);
  else
    return none;
  t = base::TrimSpace(t);
  long n = number();
  if (n < k || (!t.empty() && t[0] >= '0' && t[0] <= '9')) return none;
  return {k, n};
}

// Whether the first text of e reads a time: a clock time ("14:44") as a
// link (each entry's permalink), or, linked or not, an age such as "52m",
// "1h" or "3 hours ago". A feed's entries open so.
bool opensWithTime(const Node* e) {
  const Node* t = e->NextInTree(e);
  while (t && !(t->IsText() && !base::TrimSpace(t->data).empty())) t = t->NextInTree(e);
  if (!t) return false;
  std::string_view v = base::TrimSpace(t->data);
  if (v.size() > kSharedTests.time_label_bytes || !timeLabel().MatchString(v)) return false;
  bool clock = v.find_first_of(":h") != std::string_view::npos &&
               v.size() <= kSharedTests.clock_bytes && v[0] >= '0' && v[0] <= '9' &&
               v.back() >= '0' && v.back() <= '9';
  if (!clock) return true;
  const Node* a = html::Closest(t->parent, QUARN_SEL("a"));
  return a && e->Contains(a);
}

bool nestedList(const Node* e) {
  return html::Closest(e->parent, QUARN_SEL("ul, ol, dl")) != nullptr;
}

bool inControlledPanel(const Node* e, const std::unordered_set<std::string>& set) {
  for (const Node* p = e; p && p->IsElement(); p = p->parent) {
    if (p->Is("body")) return false;
    if (const std::string* id = p->Attr("id"); id && set.contains(*id)) return true;
  }
  return false;
}

// In mode "complete" a "Related ..." heading still introduces its list
// (such a list is what that mode is for); the other recirculation
// headings ("Latest", "More from", "Most popular") mark what follows as
// other stories in both modes.
bool recircHeading(const Node* h, const Mode& mode) {
  const std::string full = h->Text();
  std::string_view text = base::TrimSpace(full);
  if (mode != kModeClean && relatedHeading().MatchString(text)) return false;
  return recircPhrase().MatchString(text);
}

// The first text node below n holding a word, depth first.
const Node* firstText(const Node* n) {
  for (const Node* c = n->NextInTree(n); c; c = c->NextInTree(n))
    if (c->IsText() && wordsIn(c->data) >= 1) return c;
  return nullptr;
}

// The last text node below n holding a word, walked from the end.
const Node* lastText(const Node* n) {
  const Node* c = n->last_child;
  while (c) {
    if (c->IsText() && wordsIn(c->data) >= 1) return c;
    if (c->last_child) {
      c = c->last_child;
      continue;
    }
    while (c != n && !c->prev_sibling) c = c->parent;
    if (c == n) return nullptr;
    c = c->prev_sibling;
  }
  return nullptr;
}

bool startsWithHeading(const Node* e, const Mode& mode) {
  const Node* t = firstText(e);
  if (!t) return false;
  for (const Node* p = t->parent; p; p = p->parent) {
    if (p == e) return false;
    if (isHeading(p)) return !recircHeading(p, mode);
  }
  return false;
}

bool ignorable(const Node* q) {
  if (html::Is(q, QUARN_SEL("a, button, hr, br, img, picture, figure, svg, span, script, style")))
    return true;
  return countWords(q) == 0 && !html::Has(q, headings());
}

// The block that introduces e: the nearest element before it that is not
// ignorable, walking up at most eight levels and stopping at body, main
// and article; null when there is none.
const Node* introducer(const Node* e) {
  const Node* cur = e;
  for (int level = 0; level < kSharedTests.introducer_levels; ++level) {
    if (!cur || !cur->IsElement() || html::Is(cur, QUARN_SEL("body, main, article")))
      return nullptr;
    const Node* q = cur->PrevElementSibling();
    while (q && ignorable(q)) q = q->PrevElementSibling();
    if (q) return q;
    cur = cur->parent;
  }
  return nullptr;
}

// The heading an introducing block amounts to: the block itself, or the
// headings of a block with at most two words besides them (the first or
// the last of them); null otherwise.
const Node* introducingHeading(const Node* q, bool last) {
  if (isHeading(q)) return q;
  auto hs = html::Find(q, headings());
  if (hs.empty()) return nullptr;
  int rest = countWords(q);
  for (Node* h : hs) rest -= countWords(h);
  return rest <= kSharedTests.heading_block_rest_words ? (last ? hs.back() : hs.front()) : nullptr;
}

// A short paragraph that labels the list after it as other stories
// ("If you liked this post you might also like:"), as a recirculation
// heading would.
bool recircLabel(const Node* q, const Mode& mode) {
  return q->Is("p") && countWords(q) <= kSharedTests.recirc_label_words && recircHeading(q, mode);
}

// A heading that is wholly a link to another page ("Diets" over a box of
// that section's stories) names a section of the site, not a part of the
// story.
bool sectionLinkHeading(const Node* h) {
  int w = countWords(h);
  if (w == 0 || w > kSharedTests.section_heading_words || linkWords(h) < w) return false;
  const Node* a = html::FindFirst(h, QUARN_SEL("a[href]"));
  return a && !a->AttrOr("href").starts_with("#");
}

// The one p a div holds with nothing beside it (a generator's
// div.paragraph around each paragraph); null otherwise.
const Node* wrappedParagraph(const Node* q) {
  if (!q->Is("div")) return nullptr;
  const Node* p = q->FirstElementChild();
  if (!p || !p->Is("p") || p->NextElementSibling()) return nullptr;
  for (const Node* c = q->first_child; c; c = c->next_sibling)
    if (c->IsText() && wordsIn(c->data) > 0) return nullptr;
  return p;
}

bool introduced(const Node* e, const Mode& mode) {
  const Node* q = introducer(e);
  if (!q) return false;
  if (recircLabel(q, mode)) return false;
  // A wrapped paragraph that leads into the list with a colon introduces
  // it as the bare one does ("Many patches were sent for review:").
  if (const Node* p = wrappedParagraph(q);
      p && !recircLabel(p, mode) && base::TrimSpace(p->Text()).ends_with(":"))
    return true;
  if (!isHeading(q) && q->Is("p") &&
      (countWords(q) >= kSharedTests.intro_paragraph_words ||
       base::TrimSpace(q->Text()).ends_with(":")))
    return true;
  const Node* h = introducingHeading(q, false);
  return h && !recircHeading(h, mode) && !sectionLinkHeading(h);
}

// Whether a "related", "latest" or "more from" heading introduces e:
// a heading child e starts with, or the one before it (as introduced
// finds it).
bool recircIntroduced(const Node* e, const Mode& mode) {
  if (const Node* t = firstText(e))
    for (const Node* p = t->parent; p && p != e; p = p->parent)
      if (isHeading(p) && p->parent == e) return recircHeading(p, mode);
  const Node* q = introducer(e);
  if (q && recircLabel(q, mode)) return true;
  const Node* h = q ? introducingHeading(q, true) : nullptr;
  return h && recircHeading(h, mode);
}

bool isPermalink(const Node* a) {
  const std::string full = a->Text();
  std::string_view text = base::TrimSpace(full);
  if (permalinkSymbols().MatchString(text) || permalinkWords().MatchString(text)) return true;
  if (permalinkLabel().MatchString(a->AttrOr("aria-label")) ||
      permalinkLabel().MatchString(a->AttrOr("title")))
    return text.size() < kSharedTests.permalink_text_bytes;
  return false;
}

// A framework's own hiding class: a short lower-case prefix and "Hide" or
// "Hidden" ("ipsHide", "jsHidden"), as the plain "hide" and "hidden" are.
bool prefixedHideClass(std::string_view c) {
  std::string_view rest = afterShortPrefix(c);
  return rest == "Hide" || rest == "Hidden";
}

std::pair<bool, bool> hiddenClasses(std::string_view c) {
  bool sr = false, hiding = false;
  for (auto& piece : base::Fields(c)) {
    std::string_view p = piece;
    if (p.starts_with("!")) p.remove_prefix(1);
    std::string lower = base::ToLower(p);
    if (srOnlyTokens().contains(lower)) sr = true;
    if (hiddenTokens().contains(lower) || prefixedHideClass(p)) hiding = true;
  }
  return {sr, hiding};
}

// Whether a class names its element as the panel of a tab, an accordion
// or a question and answer list ("tab-pane", "tabs__panel",
// "accordion-body", "faq__answer"): text the page shows on a click.
bool panelNamed(std::string_view classes) {
  for (auto& c : base::Fields(classes)) {
    std::string joined;
    for (const std::string& t : nameTokens(base::ToLower(c))) joined += t;
    for (std::string_view k : panelWords())
      if (base::Contains(joined, k)) return true;
  }
  return false;
}

bool isCollapsedContent(const Node* e, std::string_view v, bool h,
                        const std::unordered_set<std::string>& set, const NodeSet& foldouts) {
  if (h && base::EqualFold(v, "until-found")) return true;
  if (const std::string* id = e->Attr("id"); id && set.contains(*id)) return true;
  if (e->AttrOr("role") == "tabpanel" || panelNamed(e->AttrOr("class")) || tabbedPanel(e))
    return true;
  return html::Closest(e, QUARN_SEL("details")) != nullptr || inFoldout(e, foldouts);
}

bool inFoldout(const Node* e, const NodeSet& foldouts) {
  if (foldouts.empty()) return false;
  for (; e; e = e->parent)
    if (foldouts.contains(e)) return true;
  return false;
}

std::unordered_set<std::string> controlledIDs(const html::Document& doc, const Context& ctx) {
  std::unordered_set<std::string> set;
  for (Node* e : html::Find(doc.Root(), QUARN_SEL("[aria-controls]"), ctx))
    for (auto& id : base::Fields(e->AttrOr("aria-controls"))) set.insert(id);
  return set;
}

namespace {

// "add-to-cart-control": an id or field name that calls its element the
// page's add-to-cart control, however the page spells it ("add-to-cart",
// "addToCart", "AddToCart", "add_to_cart_button"): case and the
// separators set aside, "addtocart" with or without "button".
bool addToCartName(std::string_view name) {
  if (name.size() > kSharedTests.add_to_cart_name_bytes) return false;
  std::string bare;
  for (char c : name)
    if (c != '-' && c != '_')
      bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return bare == "addtocart" || bare == "addtocartbutton";
}

}  // namespace

// Whether the page sells one product: it describes a product for sale in
// its structured data (JSON-LD, microdata or Open Graph), or it holds the
// page's one add-to-cart control (named by its id or field name, which a
// page has once; a grid's cards carry classes).
bool productPage(const html::Document& doc) {
  for (Node* s : html::Find(doc.Root(), QUARN_SEL("script[type='application/ld+json']")))
    if (productData().MatchString(s->Text())) return true;
  if (html::FindFirst(doc.Root(), QUARN_SEL("[itemtype$='schema.org/Product'], "
                                            "meta[property='og:type'][content=product]")))
    return true;
  for (Node* e : html::Find(doc.Root(), QUARN_SEL("[id], [name]")))
    if (addToCartName(e->AttrOr("id")) || addToCartName(e->AttrOr("name"))) return true;
  return false;
}

// Whether e's name reads as chrome only through the name tokens that
// `through` picks: without them no kind is left, and one of them is there.
template <class Pick>
bool namedOnlyThrough(const Node* e, const Pick& through) {
  std::string name = base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id"));
  std::string rest;
  bool picked = false;
  for (const std::string& t : nameTokens(name)) {
    if (through(t))
      picked = true;
    else
      rest += t + " ";
  }
  return picked && nameKind(rest).empty();
}

// Whether a name reads as chrome only through its review and rating words.
bool reviewNamedOnly(const Node* e) {
  return namedOnlyThrough(e, [](const std::string& t) {
    return base::Contains(t, "review") || base::Contains(t, "rating");
  });
}

namespace {

// Words that, in the name of a block also named for reviews, call it the
// seller's own text rather than what buyers wrote.
struct sellersReviewRow {
  std::string_view name;
  std::string_view word;
};
constexpr sellersReviewRow kSellersReviewWords[] = {
    // Press quotes the seller sets in the product's description
    // ("game_area_description#game_area_reviews").
    {"description", "description"},
    // The publisher's reviews of a book and its excerpt ("editorialReviews").
    {"editorial", "editorial"},
};

}  // namespace

bool sellersReviewName(const Node* e) {
  const std::string name = base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id"));
  for (const sellersReviewRow& row : kSellersReviewWords)
    if (base::Contains(name, row.word)) return true;
  return false;
}

// Whether a name reads as chrome only through a word for the column it is
// laid out in ("leftcol", "game_area_rightCol"): where a block sits says
// nothing of what it holds, and on a product page the columns beside the
// gallery hold the summary and the specifications.
bool columnNamedOnly(const Node* e) {
  return namedOnlyThrough(e, [](const std::string& t) { return columnTokens().contains(t); });
}

std::string firstClass(const Node* e) {
  const std::string* c = e->Attr("class");
  if (!c) return {};
  auto fields = base::Fields(*c);
  return fields.empty() ? std::string{} : std::move(fields.front());
}

bool trailingLabel(const Node* n) {
  if (!n->Is("b") && !n->Is("strong") && !n->Is("p")) return false;
  const std::string full = n->Text();
  std::string_view t = base::TrimSpace(full);
  return !t.empty() && t.ends_with(":") && wordsIn(t) < kSharedTests.trailing_label_words;
}

// ---- the pass kit every family calls: bulk, the removal by a phrase
// row, the keep report, prose and teaser tests ----

bool mayOpenText(std::string_view data, const phraseRule& rule) {
  if (data.empty()) return true;
  const auto b = static_cast<unsigned char>(data[0]);
  return b >= 0x80 || base::IsSpace(b) || rule.MayOpenWith(b);
}

std::array<bool, 256> openingBytes(std::initializer_list<const phraseRule*> rules) {
  std::array<bool, 256> out{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string_view one(&c, 1);
    for (const phraseRule* rule : rules) out[b] = out[b] || mayOpenText(one, *rule);
  }
  return out;
}

int asciiLead(const Node* e, int most) {
  int nodes = 0;
  for (const Node* d = e->first_child; d; d = d->NextInTree(e)) {
    if (++nodes > most) return -1;
    if (!d->IsText()) continue;
    for (const char c : d->data) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x80) return -1;
      if (b >= 'A' && b <= 'Z') return b - 'A' + 'a';
      if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return b;
    }
  }
  return -1;
}

bool pruner::bulk(const Node* e) const {
  if (e == root) return true;
  return root_words >= 1 && static_cast<double>(count(e)) / root_words >= kBulkShare;
}

void pruner::dropByRule(reason why, Node* e, const phraseRule& rule, std::string_view text) const {
  if (!*trace) {
    extract::drop(std::string(reasonName(why)), e, *trace);
    return;
  }
  extract::drop(TraceReason(std::string(reasonName(why)), std::string(rule.RowOf(text))), e,
                *trace);
}

void pruner::reportKept(reason keep, reason of, Node* e) const {
  if (*trace)
    (*trace)(std::string(reasonName(keep)) + ":" + std::string(reasonName(of)), html::Selection(e));
}

bool pruner::hasProse(const Node* e, int n) const {
  for (Node* p : html::Find(e, QUARN_SEL("p, li, dd, blockquote")))
    if (word_tallies.count(p) - word_tallies.linkCount(p) >= n) return true;
  return false;
}

// own: the most words besides links a card may hold.
bool pruner::isTeaser(const Node* e, int own) const {
  if (count(e) - word_tallies.linkCount(e) >= own) return false;
  return teaserHeadingLinked(e);
}

bool pruner::holdsFoldout(const Node* e) const {
  if (foldouts.empty()) return false;
  for (const Node* n = e; n; n = n->NextInTree(e))
    if (foldouts.contains(n)) return true;
  return false;
}

}  // namespace semantic_detail

using namespace semantic_detail;

int gridWidth(std::string_view cls) {
  int bestRank = -1, width = 0;
  for (auto& piece : base::Fields(cls)) {
    if (piece.size() < 5) continue;
    char f = static_cast<char>(piece[0] | 0x20);
    if (f != 'c' && f != 's' && f != 'm' && f != 'l' && f != 'x') continue;
    auto m = gridClass().FindStringSubmatch(piece);
    if (m.empty()) continue;
    std::string digits, name;
    if (m[2]) {
      digits = *m[2];
      name = m[1].value_or("");
    } else if (m[3]) {
      digits = *m[3];
    } else if (m[5]) {
      digits = *m[5];
      name = m[4].value_or("");
    }
    int number = std::stoi(digits);
    int rank = breakpointRank(base::ToLower(name));
    if (number >= 1 && number <= 12 && rank > bestRank) {
      bestRank = rank;
      width = number;
    }
  }
  return width;
}

std::optional<std::string> videoLink(const Node* iframe) {
  auto m = videoEmbed().FindStringSubmatch(iframe->AttrOr("src"));
  if (m.empty()) return std::nullopt;
  if (m[1]) return "https://www.youtube.com/watch?v=" + *m[1];
  if (m[2]) return "https://vimeo.com/" + *m[2];
  return std::nullopt;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::product_sections, QUARN_RULE_NAMES(productPage), ""},
    {ruleId::named, "", QUARN_RULE_NAMES(kSharedTests)},
    {ruleId::link_blocks, "", QUARN_RULE_NAMES(kSharedTests)},
    {ruleId::permalinks, "", QUARN_RULE_NAMES(kSharedTests.permalink_text_bytes)},
    {ruleId::orphan_headings, "", QUARN_RULE_NAMES(kSharedTests.trailing_label_words)},
};

std::span<const RuleSite> sharedRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
