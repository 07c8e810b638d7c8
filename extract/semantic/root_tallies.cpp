// The page's tallies the root rules read, and the tests of a node they share.
#include "extract/semantic/root_tallies.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "extract/rules.h"
#include "extract/semantic/limits.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "extract/tables.h"
#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace semantic_detail {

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

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::one_of_many, QUARN_RULE_NAMES(oneOfMany),
     QUARN_RULE_NAMES(kRootRules.many_article_words, kRootRules.one_of_many_share)},
    {ruleId::thread_posts, QUARN_RULE_NAMES(threadPostBeside, threadListAround),
     QUARN_RULE_NAMES(kPostWrapLevels, kRootRules.thread_post_words), "post-names, post-signs"},
    {ruleId::consent_notice, QUARN_RULE_NAMES(consentNotice), QUARN_RULE_NAMES(kConsentNotice),
     "consent-names, consent-terms"},
};

}  // namespace semantic_detail

std::span<const RuleSite> rootTalliesRuleSites() {
  return semantic_detail::kRuleSites;
}

}  // namespace quarn::extract
