// The semantic extractor's driver and its root rules.
#include "extract/semantic/semantic.h"

#include <algorithm>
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
#include "extract/semantic/pruner.h"
#include "extract/semantic/root_entries.h"
#include "extract/semantic/root_tallies.h"
#include "extract/semantic/semantic_grid.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_math.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/semantic/semantic_tidy.h"
#include "extract/semantic/semantic_title.h"
#include "extract/semantic/semantic_words.h"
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
    {ruleId::page_notice, QUARN_RULE_NAMES(pageNotice), QUARN_RULE_NAMES(kPageNotice)},
    {ruleId::entries_beside, QUARN_RULE_NAMES(proseStep, entryListIn),
     QUARN_RULE_NAMES(kEntryList, kStoryWords, kLinkHeavy)},
    {ruleId::sections_at_body, QUARN_RULE_NAMES(sectionsAtBody),
     QUARN_RULE_NAMES(kBodySections, kBodySectionProse, kBodySectionShare)},
    {ruleId::product_sections, QUARN_RULE_NAMES(sectionsAtBody), ""},
    {ruleId::body_root, QUARN_RULE_NAMES(sharedOut, shownShare, semanticChooseRoot),
     QUARN_RULE_NAMES(kBodyRoot)},
    {ruleId::table_root, QUARN_RULE_NAMES(semanticChooseRoot), ""},
};

std::span<const RuleSite> rootRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
