// Link blocks and the hub test: teaser grids, menu-link blocks, tables
// of contents and permalinks, and whether the page is a hub of listings.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/mode.h"
#include "extract/semantic/limits.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_grid.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_removal.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "extract/tables.h"
#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"

namespace quarn::extract::semantic_detail {

namespace base = lib::base;
namespace html = lib::html;

namespace {

// The thresholds of the link passes beside limits.h's.
struct LinkBlocks {
  // A "related" list that holds most of the root goes when the prose
  // beside it is recirc_beside_share of its words; on a short story the
  // marked lists go when the prose outweighs them (short_story_share).
  double recirc_beside_share = 0.1;
  double short_story_share = 1.0;
  // A grid: at least grid_teaser_share of its children are teasers (or,
  // of a shop's grid, product cards).
  double grid_teaser_share = 0.5;
  // A tab's grid is the page's content when the set of tabs holds
  // tabs_root_share of the root or more.
  double tabs_root_share = 0.5;
  // A ranked box of headlines: ranked_fewest to ranked_most entries of at
  // most ranked_entry_words each.
  int ranked_fewest = 3;
  int ranked_most = 50;
  int ranked_entry_words = 30;
  // "tocs": toc_links or more links, no paragraph of toc_prose_words, and
  // toc_heading_tenths tenths of the links or more naming a heading.
  size_t toc_links = 3;
  int toc_prose_words = 10;
  size_t toc_heading_tenths = 6;
  // A pagination's page number is at most page_number_bytes long.
  size_t page_number_bytes = 4;
  // A list under a "more from" label is one of sources, not of headlines,
  // when cited_entry_share of its entries or more open with words of
  // their own before the link (an author, a title, a publisher).
  double cited_entry_share = 0.5;
};
constexpr LinkBlocks kLinkBlocks;

// Whether part of all makes the given share of it or more.
bool shareOf(size_t part, size_t all, double share) {
  return static_cast<double>(part) >= share * static_cast<double>(all);
}

// Whether the list e's entries are sources rather than headlines: a
// headline list opens each entry with its link, a list of works cited
// opens most with words of their own ("Cerra, J. (2015). <a>Making
// change</a>"). Lists of other kinds are not judged here.
bool citedEntries(const Node* e) {
  if (!e->Is("ul") && !e->Is("ol")) return false;
  size_t entries = 0, cited = 0;
  for (const Node* c = e->FirstElementChild(); c; c = c->NextElementSibling()) {
    if (!c->Is("li")) continue;
    ++entries;
    const Node* t = firstText(c);
    bool linked = false;
    for (const Node* p = t ? t->parent : nullptr; p && p != c && !linked; p = p->parent)
      linked = p->Is("a") && p->HasAttr("href");
    if (t && !linked) ++cited;
  }
  return entries > 0 && shareOf(cited, entries, kLinkBlocks.cited_entry_share);
}

}  // namespace

double pruner::hubShare(const std::vector<candidate>& cands, int w) const {
  if (w == 0) return 0;
  NodeSet set;
  for (auto& c : cands) set.insert(c.sel);
  long sum = 0;
  for (auto& c : cands) {
    bool nested = false;
    for (const Node* p = c.sel->parent; p && !nested; p = p->parent)
      if (set.contains(p)) nested = true;
    if (!nested) sum += count(c.sel);
  }
  return static_cast<double>(sum) / w;
}

// Whether the root keeps an article of its own beside the candidates:
// prose outside them of at least 100 words and a share of their words
// (a quarter by default). A hub page's listings have little beside them.
// With bareLinks, the candidates must also be bare link lists (their own
// prose under a quarter of their words), as menus and link widgets are
// and teasers with blurbs are not.
bool pruner::articleBeside(const std::vector<candidate>& cands, double share,
                           bool bareLinks) const {
  if (cands.empty()) return false;
  StatsTable m;
  tallyTree(root, m);
  auto stats = [&](const Node* n) {
    const Stats* st = m.find(n);
    return st ? *st : Stats{};
  };
  NodeSet set;
  for (auto& c : cands) set.insert(c.sel);
  long insideProse = 0, insideWords = 0;
  for (auto& c : cands) {
    bool nested = false;
    for (const Node* p = c.sel->parent; p && !nested; p = p->parent)
      if (set.contains(p)) nested = true;
    if (nested) continue;
    insideProse += stats(c.sel).prose;
    insideWords += stats(c.sel).words;
  }
  if (bareLinks && insideProse >= kArticleBesideShare * insideWords) return false;
  long outside = stats(root).prose - insideProse;
  return outside >= kArticleBesideWords && outside >= share * insideWords;
}

// Whether the root holds at least n words of prose outside the nodes and
// outside blocks named as chrome or listings (which go in a later pass);
// with shownOnly, also outside blocks a class hides (a jump menu's tree
// of forums that the scripts open on a click).
bool pruner::proseBeside(const std::vector<Node*>& nodes, long n, bool shownOnly) const {
  StatsTable m;
  tallyTree(root, m);
  auto prose = [&](const Node* e) {
    const Stats* st = m.find(e);
    return st ? st->prose : 0;
  };
  auto classHidden = [](const std::string& c) {
    return hiddenClasses(c).second && !wideScreenShown(c);
  };
  NodeSet skip(nodes.begin(), nodes.end());
  long outside = prose(root);
  for (const Node* d = root->first_child; d;) {
    if (d->IsElement() && (skip.contains(d) || !namedKind(d, page_url).empty() ||
                           (shownOnly && classHidden(d->AttrOr("class"))))) {
      outside -= prose(d);
      d = d->NextSkippingChildren(root);
      continue;
    }
    d = d->NextInTree(root);
  }
  return outside >= n;
}

// Whether e, though it holds most of the root, is a list of other
// stories under a "related" or "latest" heading beside an article of
// the root's own. hubPage does not count such lists.
bool pruner::recircBeside(const Node* e, const listingView& v) const {
  if (v.judging_hub || e == root || !recircIntroduced(e, v.mode)) return false;
  return articleBeside({candidate{reason::teasers, const_cast<Node*>(e)}},
                       kLinkBlocks.recirc_beside_share);
}

// Whether the teaser grid e closes the root after an article of the
// root's own: fewer than 20 words follow it and at least 150 precede it.
// A heading over such a grid names the stories it lists ("Just in",
// "Právě se děje"); it does not make them part of the article. A
// "Related ..." list in mode "complete" stays.
bool pruner::trailingGrid(const Node* e, const listingView& v) const {
  if (v.judging_hub) return false;
  if (v.mode != kModeClean) {
    const Node* q = introducer(e);
    const Node* h = q ? introducingHeading(q, true) : nullptr;
    if (h && relatedHeading().MatchString(base::TrimSpace(h->Text()))) return false;
  }
  int after = 0;
  for (const Node* n = e->NextSkippingChildren(root); n && after < kTrailingWords;
       n = n->NextInTree(root))
    if (n->IsText()) after += wordsIn(n->data);
  return after < kTrailingWords && count(root) - count(e) - after >= kStoryWords;
}

// A grid in one tab of a set of tabs that makes up half the root or
// more is the page's content, shown a tab at a time, not teasers beside
// it (a tabbed "popular / latest" box beside an article is a small part).
bool pruner::inPageTabs(const Node* e) const {
  for (const Node* p = e; p && p != root; p = p->parent)
    if (tabbedPanel(p)) return count(p->parent) >= kLinkBlocks.tabs_root_share * root_words;
  return false;
}

std::vector<candidate> pruner::teaserGrids(const listingView& v) const {
  std::vector<candidate> out;
  for (Node* e : find(QUARN_SEL("div, section, ul, ol"))) {
    if (bulk(e) && !recircBeside(e, v)) continue;
    auto children = e->Children();
    if (children.size() < kFewestCards) continue;
    size_t teasers = 0;
    for (Node* c : children)
      if (isTeaser(c)) ++teasers;
    if (teasers >= kFewestCards &&
        shareOf(teasers, children.size(), kLinkBlocks.grid_teaser_share)) {
      if (inPageTabs(e)) continue;
      bool headed = introduced(e, v.mode) && !trailingGrid(e, v);
      // A grid under a heading of its own stays, but it is listings all
      // the same: a section front whose every section is headed is a hub.
      if (!headed || v.judging_hub)
        out.push_back({headed ? reason::headed_teasers : reason::teasers, e});
      continue;
    }
    // Under a "related" or "latest" heading the cards may carry longer
    // blurbs.
    if (v.judging_hub) continue;
    teasers = 0;
    for (Node* c : children)
      if (isTeaser(c, kRecircTeaserOwnWords)) ++teasers;
    if (teasers >= kFewestCards &&
        shareOf(teasers, children.size(), kLinkBlocks.grid_teaser_share) &&
        recircIntroduced(e, v.mode))
      out.push_back({reason::teasers, e});
  }
  return out;
}

void pruner::fillNonMenuLinks() {
  if (non_menu_links) return;
  non_menu_links.emplace();
  // A page that never had a link has none to list (its census).
  if (!doc->TakeCensus().MayHaveTag("a")) return;
  for (Node* a : find(QUARN_SEL("figcaption a[href], dt a[href], dd a[href]")))
    non_menu_links->insert(a);
  // A table's verdict is asked only of a table that holds a link.
  for (Node* t : find(QUARN_SEL("table"))) {
    std::vector<Node*> links = html::Find(t, QUARN_SEL("a[href]"));
    if (!links.empty() && isDataTable(t)) non_menu_links->insert(links.begin(), links.end());
  }
}

// Menu links below every element of the root, from one walk of the
// tree as it stands.
std::unordered_map<const Node*, int> pruner::menuLinkCounts() {
  fillNonMenuLinks();
  // A page that never had a link has no menu links (its census).
  if (!doc->TakeCensus().MayHaveTag("a")) return {};
  std::vector<const Node*> order;
  base::ContextPoll stop(*ctx);
  for (const Node* n = root; n && !stop.Done(); n = n->NextTowardElements(root))
    if (n->IsElement()) order.push_back(n);
  // Only the elements with menu links below them are kept: a missing one
  // has none.
  std::unordered_map<const Node*, int> below;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Node* n = *it;
    int sum = 0;
    for (const Node* c = n->first_child; c; c = c->next_sibling) {
      if (!c->IsElement()) continue;
      if (c->Is("a") && c->HasAttr("href") && !non_menu_links->contains(c)) ++sum;
      auto f = below.find(c);
      if (f != below.end()) sum += f->second;
    }
    if (sum) below[n] = sum;
  }
  return below;
}

// Whether e is a numbered box of headlines ("most read", "top 5"): three
// or more entries, each opening with its rank written out as a text of
// its own (1, 2, 3, ... in order), each holding a link and at most 30
// words, to another page (a numbered contents list links within this
// one). A list the page numbers itself (ol) carries no such text.
bool pruner::rankedHeadlines(const Node* e) const {
  int rank = 0;
  for (const Node* c = e->FirstElementChild(); c; c = c->NextElementSibling()) {
    if (count(c) > kLinkBlocks.ranked_entry_words) return false;
    const Node* a = html::FindFirst(c, QUARN_SEL("a[href]"));
    if (!a || inPageLink(a->AttrOr("href"), page_url)) return false;
    const Node* t = firstText(c);
    if (!t || t->parent == c || base::TrimSpace(t->data) != std::to_string(++rank)) return false;
    if (rank > kLinkBlocks.ranked_most) return false;
  }
  return rank >= kLinkBlocks.ranked_fewest;
}

std::vector<candidate> pruner::linkBlocks(const listingView& v) {
  std::vector<candidate> out;
  auto menu = menuLinkCounts();
  for (Node* e : find(QUARN_SEL("div, section, ul, ol"))) {
    if ((bulk(e) && !recircBeside(e, v)) || menu[e] < kFewestMenuLinks) continue;
    // Under a "related" or "latest" heading, headline lists with their
    // bylines, dates and blurbs go as well, as do numbered headline boxes.
    bool ranked = !v.judging_hub && density(e) >= kRecircLinkDensity && rankedHeadlines(e);
    if (density(e) < kLinkBlockDensity && !ranked &&
        (density(e) < kRecircLinkDensity || v.judging_hub || !recircIntroduced(e, v.mode) ||
         citedEntries(e)))
      continue;
    if (html::Has(e, QUARN_SEL("pre, table")) || (!ranked && introduced(e, v.mode))) continue;
    if ((e->Is("ul") || e->Is("ol")) && nestedList(e)) continue;
    if ((e->Is("div") || e->Is("section")) && startsWithHeading(e, v.mode)) continue;
    if (insideAny(e, comments) || inFoldout(e, foldouts) || inControlledPanel(e, controlled))
      continue;
    out.push_back({reason::link_block, e});
  }
  return out;
}

// Whether the listings are all the page holds: they make 40% of the
// root as the hidden pass left it (a shop's filter panels and hidden
// variant pickers no longer count) and no 50 words of prose stand
// beside them outside blocks named as chrome. A collection's product
// grid is then its text, not teasers around one.
bool pruner::entriesAreThePage(const std::vector<candidate>& cands) const {
  if (cands.empty() || hubShare(cands, count(root)) < kHubShare) return false;
  std::vector<Node*> nodes;
  for (auto& c : cands) nodes.push_back(c.sel);
  return !proseBeside(nodes, kProseBesideWords);
}

bool pruner::hubPage() {
  if (root_words < kShortStoryWords) return false;
  // The listings as mode "clean" reads them, every grid counted.
  const Mode clean(kModeClean);
  const listingView judging{clean, true};
  auto cands = teaserGrids(judging);
  auto blocks = ctx->Done() ? std::vector<candidate>{} : linkBlocks(judging);
  cands.insert(cands.end(), blocks.begin(), blocks.end());
  entries_page = entriesAreThePage(cands);
  // Link widgets around an article (headline lists, partner links) can
  // outweigh a short article; a hub's listings carry blurbs of their own.
  if (hubShare(cands, root_words) < kHubShare || articleBeside(cands, kArticleBesideShare, true))
    return false;
  // Nor does a long feed of teasers beside a story: a block of prose of
  // a story's length (300 words) is the page's subject, however many
  // posts the feed lists; a hub's own introduction is shorter.
  auto [block, inside] = proseBlockBeside(cands);
  return block < kStoryBlockWords || block < kArticleBesideShare * inside;
}

// The largest block of prose outside the candidates (the words besides
// links of the paragraphs under one parent), and the words inside them:
// one walk that steps over the candidates' subtrees.
std::pair<long, long> pruner::proseBlockBeside(const std::vector<candidate>& cands) const {
  NodeSet set;
  for (auto& c : cands) set.insert(c.sel);
  long insideWords = 0, best = 0;
  std::unordered_map<const Node*, long> perParent;
  for (const Node* d = root->first_child; d;) {
    if (!d->IsElement()) {
      d = d->NextInTree(root);
      continue;
    }
    if (set.contains(d)) {
      insideWords += count(d);
      d = d->NextSkippingChildren(root);
      continue;
    }
    if (d->Is("p")) {
      long own = count(d) - word_tallies.linkCount(d);
      if (own > 0) best = std::max(best, perParent[d->parent] += own);
    }
    d = d->NextInTree(root);
  }
  return {best, insideWords};
}

// Before the link blocks, on a page of 200 words or more.
void pruner::dropTOCs() {
  if (root_words < kShortStoryWords) return;
  std::unordered_set<std::string> heads;
  for (Node* h : find(headings())) heads.insert(normalizeText(h->Text()));
  for (Node* e : find(QUARN_SEL("ul, ol, dl"))) {
    if (bulk(e) || nestedList(e)) continue;
    auto links = html::Find(e, QUARN_SEL("a[href]"));
    if (links.size() < kLinkBlocks.toc_links || hasProse(e, kLinkBlocks.toc_prose_words)) continue;
    size_t inPage = 0, matched = 0;
    for (Node* a : links) {
      if (inPageLink(a->AttrOr("href"), page_url)) ++inPage;
      if (heads.contains(normalizeText(a->Text()))) ++matched;
    }
    if (inPage == links.size() && matched * 10 >= links.size() * kLinkBlocks.toc_heading_tenths)
      drop(reason::toc, e);
  }
}

// After the link blocks, on a page of 200 words or more that is no hub.
void pruner::dropPermalinks() {
  if (root_words < kShortStoryWords || hub) return;
  std::vector<Node*> anchors;
  for (Node* h : find(headings()))
    for (Node* a : html::Find(h, QUARN_SEL("a"))) anchors.push_back(a);
  for (Node* a : anchors) {
    if (isPermalink(a)) {
      drop(reason::permalink, a);
      continue;
    }
    const std::string* href = a->Attr("href");
    if (!href || href->empty() || href->starts_with("#")) unwrap(a);
  }
}

namespace {

// Whether a name (a class list, an id, a label) holds a pagination token.
bool paginationName(std::string_view name) {
  for (const std::string& t : nameTokens(base::ToLower(name)))
    if (paginationTokens().contains(t)) return true;
  return false;
}

// Whether e is a listing's pagination: named for it by class, id or label
// (a carousel's dots are named so too, but link to no page) and holding a
// link to another page by its number.
bool paginationBlock(const Node* e) {
  auto named = [e](std::string_view attr) {
    const std::string* v = e->Attr(attr);
    return v && paginationName(*v);
  };
  if (!named("class") && !named("id") && !named("aria-label")) return false;
  for (const Node* a : html::Find(e, QUARN_SEL("a[href]"))) {
    const std::string t(base::TrimSpace(a->Text()));
    if (!t.empty() && t.size() <= kLinkBlocks.page_number_bytes &&
        std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }))
      return true;
  }
  return false;
}

}  // namespace

// Before the landmarks go. A grid of cards that the page's pagination
// follows or closes is the listing itself, shown a page at a time: no
// story's "related" grid goes on to page 2 (dropLinkBlocks keeps it unless
// prose of a story's length follows it). The pagination's wrappers (no
// more words than it) are climbed; the block they close is marked, and so
// is the block before them: found going up to the first ancestor with an
// earlier sibling that holds words, that sibling and its last children down.
void pruner::findPagedGrids() {
  paged.emplace();
  // The tokens of a class list, an id and a label are read apart: with
  // no class or id value of the page naming pagination (its census), only
  // a label can.
  const html::Census& names = doc->TakeCensus();
  bool by_name = names.AnyClassValue("pagination-name", paginationName) ||
                 names.AnyIdValue("pagination-name", paginationName);
  for (Node* e :
       by_name ? find(QUARN_SEL("[class], [id], [aria-label]")) : find(QUARN_SEL("[aria-label]"))) {
    if (!paginationBlock(e)) continue;
    const Node* top = e;
    while (top->parent && top->parent != root && count(top->parent) == count(top))
      top = top->parent;
    if (top->parent) paged->insert(top->parent);
    for (const Node* q = top; q && q != root; q = q->parent) {
      const Node* s = q->PrevElementSibling();
      while (s && count(s) == 0) s = s->PrevElementSibling();
      if (!s) continue;
      for (const Node* n = s; n; n = n->LastElementChild()) paged->insert(n);
      break;
    }
  }
}

void pruner::dropLinkBlocks() {
  if (root_words < kShortStoryWords) {
    // A short story keeps its link lists but those a "related" or "see
    // more" heading marks as other stories, when the story's own prose
    // outweighs them.
    std::vector<candidate> other;
    for (auto& c : linkBlocks(plain()))
      if (recircIntroduced(c.sel, mode)) other.push_back(c);
    if (articleBeside(other, kLinkBlocks.short_story_share))
      for (auto& c : other) drop(c.why, c.sel);
    return;
  }
  auto cands = teaserGrids(plain());
  auto blocks = linkBlocks(plain());
  cands.insert(cands.end(), blocks.begin(), blocks.end());
  if (hub) {
    for (auto& c : cands) reportKept(reason::hub_keep, c.why, c.sel);
    return;
  }
  // A paged grid followed by prose of a story's length (a shop's buying
  // guide under its grid) is no listing that the page is: its text goes on
  // after the listing ends, as a story's does after its "related" grid.
  auto pagedListing = [&](const candidate& c) {
    if (c.why != reason::teasers || !paged || !paged->contains(c.sel)) return false;
    long after = 0;
    for (const Node* n = c.sel->NextSkippingChildren(root); n && after < kStoryBlockWords;
         n = n->NextInTree(root))
      if (n->IsElement() && n->Is("p")) after += count(n) - word_tallies.linkCount(n);
    return after < kStoryBlockWords;
  };
  // "grid-continued-keep": teaser cards whose card titles (of one
  // signature, kFewestCards or more) stand as often again in the root
  // outside every candidate, with other titles (a menu's second copy says
  // the same ones), and no heading there wears their signature without a
  // link, are a part of the grid the root reads as its content (a
  // listing's featured row above its feed), no teasers beside it.
  std::unordered_map<std::string, std::vector<std::string>> titlesOutside;
  std::unordered_set<std::string> notTitles;  // signatures a heading without a link wears
  bool titlesRead = false;
  auto gridContinued = [&](const candidate& c) {
    if (c.why != reason::teasers) return false;
    std::string sig = cardTitleSignature(c.sel, kFewestCards);
    if (sig.empty()) return false;
    if (!titlesRead) {
      titlesRead = true;
      NodeSet in;
      for (auto& o : cands) in.insert(o.sel);
      for (const Node* d = root->first_child; d;) {
        if (in.contains(d)) {
          d = d->NextSkippingChildren(root);
          continue;
        }
        if (d->IsElement())
          if (std::string s = titleSignature(d); !s.empty()) {
            if (linkedHeading(d))
              titlesOutside[s].push_back(d->Text());
            else
              notTitles.insert(s);
          }
        d = d->NextInTree(root);
      }
    }
    if (notTitles.contains(sig)) return false;
    std::unordered_set<std::string> own;
    for (const Node* h : html::Find(c.sel, QUARN_SEL("h2, h3, h4")))
      if (titleSignature(h) == sig) own.insert(h->Text());
    int others = 0;
    for (const std::string& title : titlesOutside[sig]) others += own.contains(title) ? 0 : 1;
    return others >= std::max<int>(kFewestCards, own.size());
  };
  for (auto& c : cands) {
    if (entries_page && c.why == reason::teasers)
      report(reason::entries_keep, c.sel);
    else if (pagedListing(c))
      report(reason::paged_grid_keep, c.sel);
    else if (gridContinued(c))
      report(reason::grid_continued_keep, c.sel);
    else
      drop(c.why, c.sel);
  }
}

// On a product page, a grid of other products (bought together, viewed
// instead, more from the maker, the seller's other items): three or more
// of its children, and half of those holding words, are cards of at most
// kProductCardWords words that hold a price and a link to another page.
// The product's own buy box links nowhere else, or holds the title. The
// hub test does not stand in the way (a page of one product with three
// strips of others reads as a hub of them); the page's own price does:
// with no price outside the grids, they are the page's listing.
void pruner::dropOtherProducts() {
  if (!product || entries_page) return;
  // What holds a price and what a link to another page, from one walk
  // of the tree as it stands, leaves before their parents.
  std::vector<const Node*> order;
  base::ContextPoll stop(*ctx);
  for (const Node* n = root; n && !stop.Done(); n = n->NextInTree(root)) order.push_back(n);
  enum : unsigned char { kPrice = 1, kLink = 2 };
  std::unordered_map<const Node*, unsigned char> marks;
  marks.reserve(order.size());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Node* n = *it;
    unsigned char m = 0;
    if (n->IsText()) {
      if (priceText().MatchString(n->data)) m |= kPrice;
    } else if (n->IsElement()) {
      if (n->Is("a")) {
        const std::string href = n->AttrOr("href");
        if (!href.empty() && !href.starts_with("#") && !href.starts_with("javascript:") &&
            !inPageLink(href, page_url))
          m |= kLink;
      }
      for (const Node* c = n->first_child; c; c = c->next_sibling)
        if (auto f = marks.find(c); f != marks.end()) m |= f->second;
    }
    if (m) marks[n] = m;
  }
  auto card = [&](const Node* c) {
    auto f = marks.find(c);
    return f != marks.end() && f->second == (kPrice | kLink) && count(c) <= kProductCardWords;
  };
  std::vector<Node*> grids;
  std::optional<NodeSet> inGrid(std::in_place);
  for (Node* e : find(QUARN_SEL("div, section, ul, ol"))) {
    if (e == root || bulk(e)) continue;
    size_t cards = 0, worded = 0;
    for (const Node* c = e->first_child; c; c = c->next_sibling) {
      if (!c->IsElement() || count(c) == 0) continue;
      ++worded;
      if (card(c)) ++cards;
    }
    if (cards < kFewestCards || !shareOf(cards, worded, kLinkBlocks.grid_teaser_share)) continue;
    if (html::Has(e, QUARN_SEL("h1")) || insideAny(e, inGrid)) continue;
    grids.push_back(e);
    inGrid->insert(e);
  }
  // One product's page shows a price outside those grids (its own, by its
  // title or in its buy box); a shop's page of its models or a collection
  // has its prices in the grids alone, and they are its text.
  bool ownPrice = false;
  for (const Node* n = root; n && !ownPrice;) {
    if (n->IsElement() && inGrid->contains(n)) {
      n = n->NextSkippingChildren(root);
      continue;
    }
    ownPrice = n->IsText() && priceText().MatchString(n->data);
    n = n->NextInTree(root);
  }
  if (!ownPrice) return;
  for (Node* e : grids) {
    // The heading over the grid ("Customers also viewed") names it and
    // goes with it.
    if (Node* q = const_cast<Node*>(introducer(e));
        q && introducingHeading(q, true) && count(q) <= kGridHeadingWords)
      drop(reason::other_products, q);
    drop(reason::other_products, e);
  }
}

void pruner::judgeHub() {
  hub = hubPage();
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::find_paged_grids, QUARN_RULE_NAMES(pruner::findPagedGrids), ""},
    {ruleId::hub_test, QUARN_RULE_NAMES(pruner::judgeHub), ""},
    {ruleId::tocs, QUARN_RULE_NAMES(pruner::dropTOCs),
     QUARN_RULE_NAMES(kShortStoryWords, kLinkBlocks.toc_links, kLinkBlocks.toc_prose_words,
                      kLinkBlocks.toc_heading_tenths)},
    {ruleId::link_blocks, QUARN_RULE_NAMES(pruner::dropLinkBlocks),
     QUARN_RULE_NAMES(kFewestCards, kShortStoryWords, kStoryBlockWords, kLinkBlocks)},
    {ruleId::other_products, QUARN_RULE_NAMES(pruner::dropOtherProducts),
     QUARN_RULE_NAMES(kFewestCards, kGridHeadingWords, kProductCardWords,
                      kLinkBlocks.grid_teaser_share)},
    {ruleId::permalinks, QUARN_RULE_NAMES(pruner::dropPermalinks), ""},
};

std::span<const RuleSite> linksRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
