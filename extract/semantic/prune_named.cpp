// Named chrome and comments: blocks whose class or id names them as page
// furniture, a listing or a comment thread.
#include "extract/semantic/prune_named.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

bool pruner::besideWideColumn(const Node* e) const {
  for (Node* s : html::Siblings(e))
    if (gridWidth(s->AttrOr("class")) > kWideColumn) return true;
  return false;
}

void pruner::dropGridSidebars() {
  auto narrow = [](std::string_view c) {
    int w = gridWidth(c);
    return w >= 1 && w <= kSidebarColumns;
  };
  for (Node* e : findByClass("grid-sidebar-width", narrow)) {
    if (bulk(e) || !besideWideColumn(e)) continue;
    if (count(e) < kSidebarWords || density(e) >= kLinkHeavy) drop(reason::grid_sidebar, e);
  }
}

// Whether a comment-named element sits in a block named for reviews or
// buyer feedback: on a product page that is what buyers wrote about the
// product (a review's "comment" part), not a discussion beside it.
bool pruner::underReviews(const Node* e) const {
  for (const Node* a = e; a && a != root->parent; a = a->parent) {
    if (!a->IsElement()) continue;
    std::string name = base::ToLower(a->AttrOr("class") + " " + a->AttrOr("id"));
    for (const std::string& t : nameTokens(name))
      if (t.starts_with("review") || t.ends_with("reviews") || t == "feedback") return true;
  }
  return false;
}

void pruner::dropComments() {
  comments.emplace();
  std::vector<candidate> cands;
  // An element with no class and no id (or empty ones) is named " ",
  // asked once; on a page whose elements never had either, every name
  // is that one and the walk is not made when it is no comment's.
  const bool blankIsComment = commentName().MatchString(" ");
  const html::Census& census = doc->TakeCensus();
  bool mayBeNamed = census.MayHaveAttr("class") || census.MayHaveAttr("id");
  std::vector<Node*> blocks;
  if (mayBeNamed || blankIsComment)
    blocks = find(QUARN_SEL("div, section, ol, ul, li, article, aside, table"));
  for (Node* e : blocks) {
    const std::string* cls = e->Attr("class");
    const std::string* id = e->Attr("id");
    if ((!cls || cls->empty()) && (!id || id->empty())) {
      if (!blankIsComment) continue;
    } else if (!commentName().MatchString(e->AttrOr("class") + " " + e->AttrOr("id"))) {
      continue;
    }
    if (product && underReviews(e)) continue;
    comments->insert(e);
    if (!bulk(e)) cands.push_back({reason::comments, e});
  }
  if (comments->size() == cands.size() && hubShare(cands, root_words) < kHubShare) {
    for (auto& c : cands) drop(c.why, c.sel);
    comments.reset();
    return;
  }
  // A thread longer than the article beside it goes too, when it is
  // made of repeated comment items and the article keeps its own text.
  std::vector<Node*> outer;
  for (Node* e : find(QUARN_SEL("div, section, ol, ul, li, article, aside, table")))
    if (comments->contains(e) && !insideAny(e, comments)) outer.push_back(e);
  if (outer.empty()) return;
  // Comment-named elements per parent and tag.
  std::unordered_map<const Node*, std::unordered_map<std::string, int>> perParent;
  for (const Node* c : *comments)
    if (c->parent) ++perParent[c->parent][c->Tag()];
  auto repeated = [&](const Node* d) {
    auto it = perParent.find(d->parent);
    if (it == perParent.end()) return false;
    auto jt = it->second.find(d->Tag());
    return jt != it->second.end() && jt->second >= kNamedChrome.item_repeats;
  };
  long inComments = 0, notThread = 0;
  for (Node* e : outer) {
    if (html::Has(e, QUARN_SEL("h1"))) return;
    inComments += count(e);
    if (threadLike(e, repeated)) continue;
    if (bulk(e)) return;
    notThread += count(e);
  }
  if (root_words - inComments < kProseBesideWords || notThread >= kHubShare * root_words) return;
  // A thread with no article apart from it (a forum topic: the first post
  // opens the thread) is the page's content. The prose beside is what a
  // reader sees: a jump menu's tree of forums that a class hides until it
  // opens holds words but no article (traced when it alone was beside).
  if (!proseBeside(outer, kProseBesideWords, on(ruleId::thread_alone_keep))) {
    if (proseBeside(outer, kProseBesideWords))
      for (Node* e : outer) report(reason::thread_alone_keep, e);
    return;
  }
  // Nor when the prose beside is the opening post itself, laid out as the
  // replies are: without the blocks shaped as a reply's parts, no prose of
  // an article is left.
  std::vector<Node*> shaped = postsLikeReplies(outer, repeated);
  if (!shaped.empty() && on(ruleId::thread_keep)) {
    std::vector<Node*> thread = outer;
    thread.insert(thread.end(), shaped.begin(), shaped.end());
    if (!proseBeside(thread, kProseBesideWords, true)) {
      for (Node* e : outer) report(reason::thread_keep, e);
      comments.reset();
      return;
    }
  }
  for (Node* e : outer) drop(reason::comment_thread, e);
  comments.reset();
}

template <class Repeated>
bool pruner::threadLike(const Node* e, const Repeated& repeated) const {
  long covered = 0;
  for (const Node* d = e->NextInTree(e); d;) {
    if (d->IsElement() && comments->contains(d) && repeated(d)) {
      covered += count(d);
      d = d->NextSkippingChildren(e);
      continue;
    }
    d = d->NextInTree(e);
  }
  int w = count(e);
  return w > 0 && covered >= kThreadShare * w;
}

// The blocks outside the thread whose class is that of a part repeated
// in the thread's comment items (a post's body, its author line): the
// opening post of a topic, laid out as its replies are. Outermost blocks
// only.
template <class Repeated>
std::vector<Node*> pruner::postsLikeReplies(const std::vector<Node*>& outer,
                                            const Repeated& repeated) const {
  std::unordered_map<std::string, int> parts;
  for (const Node* t : outer)
    for (const Node* d = t->NextInTree(t); d;) {
      if (!d->IsElement() || !comments->contains(d) || !repeated(d)) {
        d = d->NextInTree(t);
        continue;
      }
      for (const Node* p = d->NextInTree(d); p; p = p->NextInTree(d))
        if (p->IsElement() && !p->AttrOr("class").empty()) ++parts[p->AttrOr("class")];
      d = d->NextSkippingChildren(t);
    }
  NodeSet thread(outer.begin(), outer.end());
  std::vector<Node*> shaped;
  for (Node* d = root->first_child; d;) {
    if (d->IsElement() && thread.contains(d)) {
      d = d->NextSkippingChildren(root);
      continue;
    }
    if (d->IsElement()) {
      auto it = parts.find(d->AttrOr("class"));
      if (it != parts.end() && it->second >= kNamedChrome.post_part_repeats &&
          count(d) >= kProseBesideWords) {
        shaped.push_back(d);
        d = d->NextSkippingChildren(root);
        continue;
      }
    }
    d = d->NextInTree(root);
  }
  return shaped;
}

// A part of a named block (class "block__part") under that block, which
// stayed for its size, is judged by what its own name adds: the block's
// name already had its say. Read on product pages, where the details of
// the product sit in a block named as a panel; elsewhere the parts of a
// large author box or banner still go one by one.
bool pruner::partOfKeptBlock(const Node* e) const {
  std::string rest = e->AttrOr("id");
  bool part = false;
  for (const std::string& c : base::Fields(e->AttrOr("class"))) {
    size_t cut = c.find("__");
    if (cut == std::string::npos || cut == 0) {
      rest += " " + c;
      continue;
    }
    std::string block = c.substr(0, cut);
    bool under = false;
    for (const Node* p = e->parent; p && !under; p = p == root ? nullptr : p->parent)
      for (const std::string& pc : base::Fields(p->AttrOr("class")))
        if (pc == block) {
          under = true;
          break;
        }
    if (!under) {
      rest += " " + c;
      continue;
    }
    part = true;
    rest += " " + c.substr(cut + 2);
  }
  return part && nameKind(rest).empty() && !tagIsChrome(e->Tag());
}

// Whether e, named as a rating, is the score of one entry of a list
// ("9.3 (3.2M)", "4.5 out of 5 stars"): at most 12 words, a figure among
// them, inside a list item or one of three or more alike siblings. A
// "rate this" widget beside an article sits in no such entry. Siblings are
// alike by tag and first class: a blog's entries go on to classes of their
// own post's id, categories and tags.
bool pruner::entryRating(const Node* e) const {
  if (count(e) > kEntryRatingWords) return false;
  bool rating = false;
  for (const std::string& t : nameTokens(base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id"))))
    if (ratingTokens().contains(t)) rating = true;
  if (!rating) return false;
  const std::string text = e->Text();
  if (text.find_first_of("0123456789") == std::string::npos) return false;
  for (const Node* p = e->parent; p && p != root; p = p->parent) {
    if (p->Is("li")) return true;
    const std::string cls = firstClass(p);
    // The first siblings tell an entry of a list: a bounded look, as
    // every rating-named block of the page asks it at every level.
    int alike = 0, seen = 0;
    for (const Node* s = p->parent ? p->parent->FirstElementChild() : nullptr;
         s && alike < kAlikeEntries && seen < kSiblingLook; s = s->NextElementSibling(), ++seen)
      if (s->data == p->data && firstClass(s) == cls) ++alike;
    if (alike >= kAlikeEntries) return true;
  }
  return false;
}

// Whether e, named only for reviews or ratings on a product page, is its
// buyers' reviews (their list, its filters, sort and score histogram, the
// stars line under the title): what buyers wrote about the product, not
// the product's description and details, however long it runs. The
// blocks of a page that reviews several products (a buyer's guide, each
// product's verdict named as a review: three or more alike siblings
// holding half the root) are its text, as are testimonials the seller
// picked to quote.
bool pruner::buyerReviews(const Node* e) const {
  if (html::Has(e, QUARN_SEL("h1"))) return false;
  for (const Node* a = e; a && a != root->parent; a = a->parent)
    if (a->IsElement() &&
        base::Contains(base::ToLower(a->AttrOr("class") + " " + a->AttrOr("id")), "testimonial"))
      return false;
  // Nor is a block whose name also calls it the seller's own text: the
  // press quotes set in the description, the publisher's "editorial
  // reviews" of a book with its excerpt.
  if (sellersReviewName(e)) return false;
  // The first siblings tell the items of a page of reviews, each named for
  // a review too (a page's widgets alike in class are no such items): a
  // bounded look.
  const std::string cls = e->AttrOr("class");
  int alike = 0, seen = 0;
  long words = 0;
  for (const Node* s = e->parent ? e->parent->FirstElementChild() : nullptr;
       s && seen < kSiblingLook; s = s->NextElementSibling(), ++seen)
    if (s->data == e->data && s->AttrOr("class") == cls && reviewNamedOnly(s)) {
      ++alike;
      words += count(s);
    }
  return alike < kReviewedItems || words < kBulkShare * root_words;
}

namespace {

// Whether e is named chrome or a listing only for presenting: without its
// name tokens that open with a presentation word the name is no chrome
// nor listing, and no token names something else ("cmp-promo__content",
// "swiper-slide carousel__slide"; not "cookie-banner", "product-card" or
// "ad-carousel").
bool presentationNamed(const Node* e) {
  std::string rest;
  bool presents = false;
  for (const std::string& t :
       nameTokens(base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id")))) {
    for (std::string_view w : notPresentingWords())
      if (t == w) return false;
    bool word = false;
    for (std::string_view w : presentationWords())
      if (t.starts_with(w)) word = true;
    if (word)
      presents = true;
    else
      rest += " " + t;
  }
  return presents && nameKind(rest).empty() && !tagIsChrome(e->Tag());
}

// Whether a name reads as chrome only through words for the column it
// is laid out in, a column word written in two ("column-left",
// "feature_column_left") counting as one.
bool placedNamedOnly(const Node* e) {
  const std::vector<std::string> tokens =
      nameTokens(base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id")));
  std::string rest;
  bool placed = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (columnTokens().contains(tokens[i])) {
      placed = true;
    } else if (i + 1 < tokens.size() && columnTokens().contains(tokens[i] + tokens[i + 1])) {
      placed = true;
      ++i;
    } else {
      rest += tokens[i] + " ";
    }
  }
  return placed && nameKind(rest).empty();
}

// Whether e, named only for the column it is laid out in, stands in a
// row of such columns: a sibling of it is named so too ("column-left"
// beside "column-right") or takes the same share of a grid row ("col-6"
// beside "col-6"), and no other sibling holds more words. The row is the
// page's own layout; a side column stands beside the story, whose block
// is named for what it holds and holds more words. Only column-named
// blocks ask, and each reads its siblings' text once.
bool layoutColumn(const Node* e) {
  const Node* parent = e->parent;
  if (parent == nullptr) return false;
  const int width = gridWidth(e->AttrOr("class"));
  const int words = wordsIn(e->Text());
  bool row = false;
  for (const Node* s : parent->Children()) {
    if (s == e) continue;
    if (placedNamedOnly(s) ||
        (width > 0 && width < kNamedChrome.grid_columns && gridWidth(s->AttrOr("class")) == width))
      row = true;
    else if (wordsIn(s->Text()) > words)
      return false;  // the story's own column, which e stands beside
  }
  return row;
}

}  // namespace

// The name a poster's card beside a post shows (`a.username` in
// `div.message-userDetails`): the card is named as chrome, and its title,
// badges and counts go, but the reader sees who wrote each post by the
// name. A card of kPosterCardWords words or fewer whose first element
// named for a user's name holds one to four words gives that element. A
// product page's reviews are judged by their own rules.
Node* pruner::posterName(const Node* e) const {
  if (product || count(e) > kPosterCardWords) return nullptr;
  Node* name = html::FindFirst(e, QUARN_SEL("[class*=username]"));
  if (!name || name == e) return nullptr;
  int w = count(name);
  return w >= 1 && w <= kPosterNameWords ? name : nullptr;
}

// "card-row": whether e is a row of other pages' cards, each an element
// holding one heading and a link, at most kCardWords words, beside
// kFewestCards or more siblings of its tag that are cards too, and
// holding kCardRowShare of e's words between them. A teaser's headline
// need not be its link ("Learn more" under it), and its blurb keeps the
// row's links few: that is why the length that keeps a named block does
// not keep it. Each link and heading of e climbs to e once.
bool pruner::cardRow(const Node* e) const {
  auto* top = const_cast<Node*>(e);
  // The elements below e that hold a link, each marked once, and the
  // headings each element below e holds: climbs that stop at e.
  std::unordered_set<const Node*> linked;
  for (Node* a : html::Find(top, QUARN_SEL("a[href]")))
    for (const Node* n = a; n && n != e && linked.insert(n).second;) n = n->parent;
  std::vector<Node*> headings = html::Find(top, QUARN_SEL("h2, h3, h4, h5"));
  std::unordered_map<const Node*, int> headed;
  for (const Node* h : headings)
    for (const Node* n = h; n && n != e; n = n->parent) ++headed[n];
  std::unordered_map<const Node*, std::pair<int, int>> rows;  // parent: cards, words
  std::unordered_set<const Node*> seen;
  for (const Node* h : headings) {
    const Node* card = h;
    while (card != e && !linked.contains(card) && !card->Is("a")) card = card->parent;
    if (card == e || card == h || !seen.insert(card).second) continue;
    if (headed[card] != 1) continue;
    int w = count(card);
    if (w > kCardWords) continue;
    auto& row = rows[card->parent];
    ++row.first;
    row.second += w;
  }
  int total = count(e);
  for (const auto& [parent, row] : rows) {
    if (row.first < kFewestCards || row.second < kCardRowShare * total) continue;
    size_t alike = 0, children = 0;
    for (const Node* c = parent->FirstElementChild(); c; c = c->NextElementSibling(), ++children)
      if (seen.contains(c)) ++alike;
    if (static_cast<double>(alike) >= kNamedChrome.card_row_alike_share * children) return true;
  }
  return false;
}

// Drops what e holds but the element name and the elements holding it.
void pruner::dropAroundName(Node* e, Node* name) {
  std::vector<Node*> others;
  for (Node* x = e; x && x != name;) {
    Node* next = nullptr;
    for (Node* c = x->FirstElementChild(); c; c = c->NextElementSibling())
      if (c == name || c->Contains(name))
        next = c;
      else
        others.push_back(c);
    x = next;
  }
  for (Node* c : others) drop(reason::named, c);
  report(reason::poster_name_keep, name);
}

namespace {

// What find("[class], [id]") gives, without the selector's matcher: the
// elements below root with a class or id attribute, in document order
// (part of them once ctx ends).
std::vector<Node*> classedOrIded(const Node* root, const Context& ctx) {
  std::vector<Node*> out;
  base::ContextPoll stop(ctx);
  for (Node* n = root->first_child; n && !stop.Done(); n = n->NextTowardElements(root)) {
    if (!n->IsElement()) continue;
    for (const auto& a : n->attrs)
      if (lib::base::EqualsLowerASCII(a.name, "class") ||
          lib::base::EqualsLowerASCII(a.name, "id")) {
        out.push_back(n);
        break;
      }
  }
  return out;
}

}  // namespace

void pruner::dropNamed() {
  std::vector<candidate> listings;
  // Named only for presenting, and whether the name is a listing's.
  std::vector<std::pair<candidate, bool>> features;
  namedKinds names;
  // The page's tags repeat from element to element: the last answer serves
  // the next element of the same tag.
  std::string last_tag;
  bool last_protected = false;
  for (Node* e : classedOrIded(root, *ctx)) {
    if (e->Tag() != last_tag) {
      last_tag = e->Tag();
      last_protected = protectedTags().contains(last_tag);
    }
    if (last_protected) continue;
    if (bulk(e) && !(product && reviewNamedOnly(e))) continue;
    std::string kind = names.of(e, page_url);
    if (kind.empty() || html::Has(e, QUARN_SEL("h1"))) continue;
    if (product && reviewNamedOnly(e)) {
      if (buyerReviews(e)) drop(reason::buyer_reviews, e);
      continue;
    }
    if (product && columnNamedOnly(e)) continue;
    if (product && kind == "chrome" && partOfKeptBlock(e)) continue;
    if (kind == "chrome" && on(ruleId::entry_rating_keep) && entryRating(e)) {
      report(reason::entry_rating_keep, e);
      continue;
    }
    if (textClass(e)) {
      report(reason::text_class_keep, e);
      continue;
    }
    double d = density(e);
    // A headed block of prose in a row of layout columns is a section of
    // the page (a landing page's features side by side), not a side column.
    if (d <= kLinkHeavy && placedNamedOnly(e) && html::Has(e, QUARN_SEL("h2, h3, h4")) &&
        layoutColumn(e)) {
      report(reason::layout_column, e);
      continue;
    }
    if (d <= kLinkHeavy && holdsFoldout(e)) continue;
    if (count(e) >= kNamedKeepWords && d <= kLinkHeavy) {
      if (kind == "listing" && cardRow(e)) drop(reason::card_row, e);
      continue;
    }
    if (presentationNamed(e)) {
      features.push_back({{reason::named, e}, kind == "listing"});
      continue;
    }
    if (kind == "chrome" && posterName(e))
      dropAroundName(e, posterName(e));
    else if (kind == "chrome")
      drop(reason::named, e);
    else
      listings.push_back({reason::named, e});
  }
  // Presentation blocks that make a quarter of the root or more are a
  // landing page's sections (its services as promo cards, its features as
  // carousel slides), not furniture beside an article; fewer go as named.
  // Those named as listings are judged with the listings first: when the
  // listings are the page, they stay as listings.
  std::vector<candidate> listed = listings;
  std::vector<candidate> presenting;
  for (auto& [c, listing] : features) {
    if (listing) listed.push_back(c);
    presenting.push_back(c);
  }
  bool listingsArePage = hubShare(listed, root_words) >= kHubShare && !articleBeside(listed);
  const double featureShare = hubShare(presenting, root_words);
  bool featuresArePage = featureShare >= kFeatureShare;
  // Fewer, from a tenth of the root, on a page that is no product page
  // and holds no story (a block of prose of a story's length beside
  // them): those of them that are text (a service's offers, its clients'
  // words beside its questions) stay; those that are links (a carousel of
  // other pages) and a list's entries go.
  bool textKept = !product && featureShare >= kFeatureTextShare &&
                  proseBlockBeside(presenting).first < kStoryBlockWords;
  for (auto& [c, listing] : features) {
    if (listing && (listingsArePage || !featuresArePage))
      listings.push_back(c);
    else if (featuresArePage)
      report(reason::features_keep, c.sel);
    else if (textKept && presentedText(c.sel))
      report(reason::presented_text, c.sel);
    else
      drop(c.why, c.sel);
  }
  if (listingsArePage) {
    for (auto& c : listings) report(reason::listing_keep, c.sel);
  } else {
    for (auto& c : listings) {
      if (ownMatter(c.sel)) continue;
      if (Node* h = listingHeader(c.sel)) drop(reason::listing_header, h);
      drop(c.why, c.sel);
    }
  }
}

// Whether e, a paragraph or a list item, carries a class that the
// paragraphs and list items beside it share (its parent's children, and the
// items of the lists among them) and that holds kNamedKeepWords words or
// more, at most kLinkHeavy of them link text: a layout that names every
// paragraph of its text after the column it stands in ("left_col_body"),
// not a box beside the text. A parent's classes are tallied in one look at
// its children, the first time one of them is asked about.
bool pruner::textClass(const Node* e) {
  if (!e->Is("p") && !e->Is("li")) return false;
  const Node* at = e->parent;
  if (at && e->Is("li") && (at->Is("ul") || at->Is("ol"))) at = at->parent;
  std::string cls = e->AttrOr("class");
  if (!at || cls.empty()) return false;
  auto [tally, fresh] = text_classes.try_emplace(at);
  if (fresh) {
    std::unordered_map<std::string, std::pair<long, long>> sums;  // words, link words
    auto add = [&](const Node* n) {
      if (!n->Is("p") && !n->Is("li")) return;
      std::string c = n->AttrOr("class");
      if (c.empty()) return;
      auto& [words, links] = sums[c];
      words += count(n);
      links += word_tallies.linkCount(n);
    };
    for (const Node* c = at->first_child; c; c = c->next_sibling) {
      if (!c->IsElement()) continue;
      add(c);
      if (c->Is("ul") || c->Is("ol"))
        for (const Node* li = c->first_child; li; li = li->next_sibling)
          if (li->IsElement()) add(li);
    }
    for (const auto& [c, sum] : sums)
      tally->second[c] =
          sum.first >= kNamedKeepWords && sum.second <= kLinkHeavy * double(sum.first);
  }
  auto it = tally->second.find(cls);
  return it != tally->second.end() && it->second;
}

// Whether e, named as a listing, is the page's own matter: no link in it
// and kNamedChrome.own_matter_words words or more outside its headings.
bool pruner::ownMatter(const Node* e) const {
  if (product || html::Has(e, QUARN_SEL("a[href]"))) return false;
  long words = count(e);
  for (const Node* h : html::Find(e, headings())) words -= count(h);
  if (words < kNamedChrome.own_matter_words) return false;
  auto linkList = [this](const Node* s) {
    return density(s) > kLinkHeavy && html::Find(s, QUARN_SEL("a[href]")).size() >=
                                          static_cast<size_t>(kNamedChrome.own_matter_links);
  };
  for (const Node* at : {e, static_cast<const Node*>(e->parent)}) {
    if (!at || at == root) break;
    for (const Node* s : html::Siblings(at))
      if (s != at && s->IsElement() && linkList(s)) return false;
  }
  return true;
}

// "presented-text": whether e, a presentation block, is text the page
// presents: kFeatureTextWords words or more, at most kFeatureTextLinks of
// them in links, and no entry of a list (a shop's carousel of products).
bool pruner::presentedText(const Node* e) const {
  return count(e) >= kFeatureTextWords && density(e) <= kFeatureTextLinks && !e->Is("li");
}

// The header a listing opens with when it sits in a block of its own
// beside it: the element just before e, of at most 12 words, holding a
// recirculation heading ("More to explore") and besides it only links
// ("View all posts"). It names the listing and goes with it.
Node* pruner::listingHeader(const Node* e) const {
  Node* q = e->PrevElementSibling();
  if (!q || count(q) > kListingHeaderWords || count(q) == 0) return nullptr;
  const Node* h = isHeading(q) ? q : html::FindFirst(q, headings());
  if (!h || !recircHeading(h, mode)) return nullptr;
  return count(q) - count(h) <= word_tallies.linkCount(q) ? q : nullptr;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::grid_sidebars, QUARN_RULE_NAMES(pruner::dropGridSidebars),
     QUARN_RULE_NAMES(kLinkHeavy, kSidebarColumns, kSidebarWords)},
    {ruleId::comments, QUARN_RULE_NAMES(pruner::dropComments),
     QUARN_RULE_NAMES(kHubShare, kProseBesideWords, kNamedChrome.item_repeats,
                      kNamedChrome.post_part_repeats)},
    {ruleId::named, QUARN_RULE_NAMES(pruner::dropNamed),
     QUARN_RULE_NAMES(kFeatureShare, kFeatureTextShare, kHubShare, kLinkHeavy, kNamedKeepWords,
                      kStoryBlockWords, kNamedChrome, protectedTags)},
    {ruleId::thread_keep, QUARN_RULE_NAMES(pruner::dropComments),
     QUARN_RULE_NAMES(kProseBesideWords)},
    {ruleId::thread_alone_keep, QUARN_RULE_NAMES(pruner::dropComments, pruner::proseBeside),
     QUARN_RULE_NAMES(kProseBesideWords)},
    {ruleId::entry_rating_keep, QUARN_RULE_NAMES(pruner::entryRating), ""},
};

std::span<const RuleSite> namedRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
