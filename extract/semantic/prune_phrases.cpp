// Phrase passes: blocks told by what they say (a feedback prompt, an ad
// label, a sign-in prompt, the links to the next post) and feature lists
// (slide shows, live feeds).
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/semantic/limits.h"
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

// Lists that are a feature of the page, not its text: a slide show,
// whose items open with a counter "k/N" (or "k of N") of one total N,
// and a live feed, whose items open with a link reading a clock time
// (each entry's permalink) inside a sidebar. Either goes only beside an
// article of its own (150 words outside the list).
bool pruner::inSidebar(const Node* e) const {
  for (const Node* p = e->parent; p && p != root; p = p->parent)
    if (html::Is(p, QUARN_SEL("aside, [role=complementary]")) || chromeNamed(p, mode)) return true;
  return false;
}

void pruner::dropSlideCounters() {
  for (Node* e : find(QUARN_SEL("ul, ol, div, section, aside"))) {
    if (e == root || !root->Contains(e) || count(root) - count(e) < kStoryWords) continue;
    bool list = e->Is("ul") || e->Is("ol");
    int items = 0, counted = 0, timed = 0;
    long total = -1, last = 0;
    for (Node* c = e->FirstElementChild(); c; c = c->NextElementSibling()) {
      ++items;
      if (opensWithTime(c)) ++timed;
      if (!list) continue;
      // Slides count up one by one under one total; measures such as "1/4 cup",
      // "3/4 cup", "1/4 teaspoon" do not.
      auto [k, n] = slideCounter(c->Text());
      if (n < kSlideTotal) continue;
      if (total < 0) total = n;
      if (n == total && k == last + 1) ++counted;
      if (n == total) last = k;
    }
    if (counted >= kFewestSlides && counted >= kSlideShare * items)
      drop(reason::slides, e);
    else if (timed >= kFewestTimedItems && timed >= kLiveFeedShare * items &&
             (inSidebar(e) || html::Is(e, QUARN_SEL("aside, [role=complementary]"))))
      drop(reason::live_feed, e);
  }
}

namespace {

// The tags the phrase passes read, as bits of phraseBlock::tags.
enum phraseTags : uint16_t {
  kDiv = 1 << 0,
  kSection = 1 << 1,
  kP = 1 << 2,
  kAside = 1 << 3,
  kLi = 1 << 4,
  kSpan = 1 << 5,
  kH2 = 1 << 6,
  kH3 = 1 << 7,
  kH4 = 1 << 8,
};
// Each pass's tags: its selector's.
constexpr uint16_t kPhraseTags = kDiv | kSection | kP | kAside | kLi;     // "phrases"
constexpr uint16_t kLoadingTags = kDiv | kSpan | kP | kLi;                // "loading-labels"
constexpr uint16_t kSignInTags = kDiv | kSection | kP | kH2 | kH3 | kH4;  // "sign-in-prompts"

// The bit of element e's tag, 0 for a tag no phrase pass reads; a tag
// compares as a selector's type does, without regard to case.
uint16_t phraseTagOf(const Node* e) {
  static constexpr std::pair<std::string_view, uint16_t> kTags[] = {
      {"div", kDiv},   {"section", kSection}, {"p", kP},   {"aside", kAside}, {"li", kLi},
      {"span", kSpan}, {"h2", kH2},           {"h3", kH3}, {"h4", kH4}};
  const std::string& tag = e->Tag();
  if (tag.size() > 7) return 0;
  char lower[7];
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = tag[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;  // ASCII only
  }
  std::string_view t(lower, tag.size());
  for (const auto& [name, bit] : kTags)
    if (t == name) return bit;
  return 0;
}

// The text of e: its one text child's own, or built into own.
std::string_view textOf(const Node* e, std::string& own) {
  const Node* c = e->first_child;
  if (c && c == e->last_child && c->type == html::NodeType::Text) return c->data;
  own = e->Text();
  return own;
}

// Whether a block's text may hold a phrase of rule: its lead is one a
// match may open with, or unknown.
bool mayOpen(const phraseBlock& b, const phraseRule& rule) {
  return b.lead < 0 || rule.MayOpenWith(static_cast<unsigned char>(b.lead));
}

}  // namespace

// One walk in document order. The trimmed text of an element opens with
// the first byte of the first text node below it that is not all white
// space (its runes are whole, so the concatenation trims the same), so
// the blocks still waiting for a lead are the open ones: a text node
// settles every one of them, and one left without text settles as -1.
const std::vector<phraseBlock>& pruner::phraseBlocks() {
  const uint64_t now = root->owner()->Changes();
  if (phrase_blocks_at == now) return phrase_blocks;
  phrase_blocks.clear();
  phrase_blocks_at.reset();
  base::ContextPoll stop(*ctx);
  std::vector<size_t> open;  // waiting blocks, each inside the one before
  bool stopped = false;
  html::WalkDescendants(
      root,
      [&](Node* n) {
        if (stop.Done()) {
          stopped = true;
          return false;
        }
        if (n->type == html::NodeType::Text && !open.empty()) {
          std::string_view t = base::TrimSpace(n->data);
          if (!t.empty()) {
            const auto c = static_cast<unsigned char>(t[0]);
            for (size_t i : open) phrase_blocks[i].lead = c < 0x80 ? c : -1;
            open.clear();
          }
        } else if (n->IsElement()) {
          if (uint16_t tags = phraseTagOf(n)) {
            open.push_back(phrase_blocks.size());
            phrase_blocks.push_back({n, tags, -1});
          }
        }
        return true;
      },
      // A block still waiting when the walk leaves it has no text (its
      // lead stays -1).
      [&](Node* n) {
        if (!open.empty() && phrase_blocks[open.back()].e == n) open.pop_back();
      });
  if (stopped) return phrase_blocks;
  phrase_blocks_at = now;
  return phrase_blocks;
}

void pruner::dropPhrases() {
  // The rules a lead leaves to be asked, a bit each (kAllPhrases for a
  // lead of -1), read once for each lead met.
  enum : uint8_t { kFeedback = 1, kAppeal = 2, kAd = 4, kDisclosure = 8, kTaxonomy = 16 };
  constexpr int kAllPhrases = kFeedback | kAppeal | kAd | kDisclosure | kTaxonomy;
  std::array<int, 256> asks;
  asks.fill(-1);
  auto rulesFor = [&](int lead) {
    if (lead < 0) return kAllPhrases;
    int& m = asks[lead];
    if (m < 0) {
      const auto c = static_cast<unsigned char>(lead);
      m = (feedbackPhrase().MayOpenWith(c) ? kFeedback : 0) |
          (appealPhrase().MayOpenWith(c) ? kAppeal : 0) | (adLabel().MayOpenWith(c) ? kAd : 0) |
          (disclosurePhrase().MayOpenWith(c) ? kDisclosure : 0) |
          (taxonomyLabel().MayOpenWith(c) ? kTaxonomy : 0);
    }
    return m;
  };
  const phraseRule &feedbackRule = feedbackPhrase(), &appealRule = appealPhrase(),
                   &adRule = adLabel(), &disclosureRule = disclosurePhrase(),
                   &taxonomyRule = taxonomyLabel();
  // Has(e, sel), told at once of a block with no element below it.
  auto below = [](const Node* e, const html::Selector& sel) {
    return e->MayHaveElementsBelow() && html::Has(e, sel);
  };
  for (const phraseBlock& b : phraseBlocks()) {
    if (!(b.tags & kPhraseTags)) continue;
    Node* e = b.e;
    // A rule the text's lead refuses is not asked; a text no rule of the
    // pass may open with is passed over unread.
    const int rules = rulesFor(b.lead);
    const bool feedback = rules & kFeedback, appeal = rules & kAppeal, ad = rules & kAd,
               disclosure = rules & kDisclosure, taxonomy = rules & kTaxonomy;
    const bool li = e->Is("li");
    if (!appeal && (li || (!feedback && !ad && !disclosure && !taxonomy))) continue;
    if (bulk(e)) continue;
    // Every phrase has words: a block without any is passed over
    // before its subtree is read.
    int w = count(e);
    if (w == 0 || w >= kPhraseBlockWords || below(e, QUARN_SEL("pre, table, h1"))) continue;
    if (w >= kHeadedPhraseWords && below(e, QUARN_SEL("h2, h3"))) continue;
    std::string own;
    std::string_view t = base::TrimSpace(textOf(e, own));
    // A list item is read for a sign-up or support appeal alone ("Sign up
    // for our newsletter" among a site's follow links): the feedback
    // words ("Stay informed: ...") open many a list item of a story.
    if (li) {
      if (!below(e, QUARN_SEL("p, div, ul, ol")) && appealRule.MatchString(t))
        dropByRule(reason::phrase, e, appealRule, t);
      continue;
    }
    if (feedback && feedbackRule.MatchString(t))
      dropByRule(reason::phrase, e, feedbackRule, t);
    else if (appeal && appealRule.MatchString(t))
      dropByRule(reason::phrase, e, appealRule, t);
    else if (ad && w <= kAdLabelWords && adRule.MatchString(t))
      dropByRule(reason::ad_label, e, adRule, t);
    else if (disclosure && !below(e, QUARN_SEL("p, div, section, li, h2, h3, h4, blockquote")) &&
             disclosureRule.MatchString(t))
      dropByRule(reason::disclosure, e, disclosureRule, t);
    else if (taxonomy && w <= kHeadedPhraseWords && density(e) >= kLinkHeavy &&
             taxonomyRule.MatchString(t))
      dropByRule(reason::tags, e, taxonomyRule, t);
  }
}

// "loading-label": a block whose whole text is the stand-in a script
// replaces once it has fetched the part ("Loading...", a spinner's
// label) says nothing of the page; without the scripts it stays as it is.
void pruner::dropLoadingLabels() {
  for (const phraseBlock& b : phraseBlocks()) {
    if (!(b.tags & kLoadingTags) || !mayOpen(b, loadingLabel())) continue;
    Node* e = b.e;
    int w = count(e);
    if (w == 0 || w > kLoadingLabelWords || bulk(e)) continue;
    const std::optional<std::string> text = shortText(e);
    if (!text) continue;
    std::string_view t = base::TrimSpace(*text);
    if (loadingLabel().MatchString(t)) dropByRule(reason::loading_label, e, loadingLabel(), t);
  }
}

namespace {

const lib::html::Selector& partHeadTags() {
  return QUARN_SEL("h1, h2, h3, h4, h5, h6, summary, dt, [role=heading], [role=tab]");
}

// The elements that head a part of a page: headings, an accordion's
// summary or opened toggle (a foldout that opens with a short label, not a
// tooltip's text), a description list's term.
bool partHead(const Node* e, const NodeSet& foldouts) {
  if (html::Is(e, partHeadTags())) return true;
  if (!foldouts.contains(e)) return false;
  const Node* t = firstText(e);
  return t && wordsIn(t->data) <= kPolicyHeadingWords;
}

// How deep n sits below top.
int depthBelow(const Node* n, const Node* top) {
  int d = 0;
  for (; n && n != top; n = n->parent) ++d;
  return d;
}

// How many part heads top holds, top itself included, that head a part
// beside the one headed by own, which holds the heading's text t: those
// not holding t and set no deeper below top than own is. A head set deeper
// heads a part within the panel (a delivery estimate's own toggle).
int otherHeads(const Node* t, const Node* own, Node* top, const NodeSet& foldouts) {
  int n = partHead(top, foldouts) && !top->Contains(own) ? 1 : 0;
  const int depth = depthBelow(own, top);
  for (const Node* h = top->NextInTree(top); h; h = h->NextInTree(top)) {
    if (!h->IsElement() || !partHead(h, foldouts) || h->Contains(t)) continue;
    if (depthBelow(h, top) <= depth) ++n;
  }
  return n;
}

}  // namespace

// "policy-section": on a product page, a part headed as the shop's terms
// of sale ("Shipping & Returns", "30-Day Return Policy", "Warranty") holds
// the same text on every product the shop sells, not this product's. The
// part is the largest block that opens with the heading's text and holds
// no other part head, at most kPolicyWords words and no h1 (an
// accordion's item, a details element); when the heading's own block
// stands among other parts, the block after it, itself holding no part
// head, is its panel. A label in a table's cell is a row of the
// specifications ("Warranty | 2 years"), no heading. One walk over the text
// finds the headings, and each climbs only while the block stays small.
void pruner::dropPolicySections() {
  if (!product) return;
  std::vector<const Node*> labels;
  for (const Node* c = root->NextInTree(root); c; c = c->NextInTree(root)) {
    if (!c->IsText() || c->data.size() > kPolicyLabelBytes) continue;
    const int w = wordsIn(c->data);
    if (w < 1 || w > kPolicyHeadingWords) continue;
    if (policyHeading().MatchString(collapseSpace(c->data))) labels.push_back(c);
  }
  for (const Node* t : labels) {
    if (!root->Contains(t)) continue;  // went with an earlier part
    const int label = wordsIn(t->data);
    // The heading's own block: the elements that hold its text alone.
    Node* own = t->parent;
    while (own->parent && own->parent != root && count(own->parent) == label) own = own->parent;
    if (own == root || !own->IsElement() || html::Closest(own, QUARN_SEL("td, th"))) continue;
    auto fits = [&](const Node* a) {
      return count(a) <= kPolicyWords && !bulk(a) && !html::Has(a, QUARN_SEL("h1"));
    };
    Node* part = nullptr;
    for (Node* a = own->parent; a && a != root && firstText(a) == t && fits(a); a = a->parent) {
      if (otherHeads(t, own, a, foldouts) != 0) break;
      part = a;
    }
    if (part && count(part) > label) {
      dropByRule(reason::policy_section, part, policyHeading(), collapseSpace(t->data));
      continue;
    }
    Node* panel = own->NextElementSibling();
    if (panel == nullptr || !fits(panel) || count(panel) == 0 ||
        otherHeads(t, own, panel, foldouts) != 0)
      continue;
    dropByRule(reason::policy_section, panel, policyHeading(), collapseSpace(t->data));
    drop(reason::policy_section, own);
  }
}

// A prompt to sign in before replying goes with the headings and links
// of its own box (an account offer beside a sign-in button), which may
// hold headings, as long as the box stays under 60 words; a prompt
// written as a heading of its own goes too.
void pruner::dropSignInPrompts() {
  for (const phraseBlock& b : phraseBlocks()) {
    if (!(b.tags & kSignInTags) || !mayOpen(b, signInPhrase())) continue;
    Node* e = b.e;
    if (bulk(e) || count(e) == 0 || count(e) >= kPhraseBlockWords ||
        html::Has(e, QUARN_SEL("pre, table, h1")))
      continue;
    std::string own;
    std::string_view t = base::TrimSpace(textOf(e, own));
    if (signInPhrase().MatchString(t)) dropByRule(reason::sign_in, e, signInPhrase(), t);
  }
}

// Whether the first text of e (read alone, so that nested blocks do not
// read their text again) is a label such as "Previous article".
bool pruner::opensWithPostNavLabel(const Node* e) {
  const Node* t = firstText(e);
  return t && postNavLabel().MatchString(t->data);
}

// Whether the last text of e is such a label: a card for the next post
// (its picture and headline) with a "Next article" button under them.
bool pruner::closesWithPostNavLabel(const Node* e) {
  const Node* t = lastText(e);
  return t && postNavLabel().MatchString(t->data);
}

// Links to the posts before and after this one ("Previous article",
// "Next post" and the headline, date and blurb of that post) close a
// blog's or paper's story page: a block of fewer than 60 words that
// opens or ends with such a label and links on. It must follow the
// story (150 words before it).
void pruner::dropPostNavigation() {
  // Link words are those of an "a": a page that never had one (its
  // census) holds no block of two.
  if (!doc->TakeCensus().MayHaveTag("a")) return;
  long before = 0;
  std::vector<Node*> found;
  for (Node* n = root->first_child; n;) {
    // Only whether the words before reach kStoryWords is read: past
    // that they are not counted.
    if (n->IsText() && before < kStoryWords) before += wordsIn(n->data);
    if (n->IsElement() && before >= kStoryWords && word_tallies.linkCount(n) >= kPostNavLinks &&
        html::Is(n, QUARN_SEL("div, section, ul, li, p")) && !bulk(n) &&
        count(n) < kPhraseBlockWords && (opensWithPostNavLabel(n) || closesWithPostNavLabel(n))) {
      found.push_back(n);
      n = n->NextSkippingChildren(root);
      continue;
    }
    n = n->NextInTree(root);
  }
  for (Node* e : found) drop(reason::post_navigation, e);
}

// Skip links ("Jump to navigation", "Skip to content") point into the
// page's own furniture; the article never reads them.
void pruner::dropSkipLinks() {
  for (Node* a : find(QUARN_SEL("a[href]"))) {
    if (!a->parent || !inPageLink(a->AttrOr("href"), page_url)) continue;
    const std::string text = a->Text();
    std::string_view t = base::TrimSpace(text);
    if (skipLinkPhrase().MatchString(t)) dropByRule(reason::skip_link, a, skipLinkPhrase(), t);
  }
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::slide_counters, QUARN_RULE_NAMES(pruner::dropSlideCounters),
     QUARN_RULE_NAMES(kFewestSlides, kFewestTimedItems, kLiveFeedShare, kSlideShare, kSlideTotal,
                      kStoryWords)},
    {ruleId::skip_links, QUARN_RULE_NAMES(pruner::dropSkipLinks), ""},
    {ruleId::loading_labels, QUARN_RULE_NAMES(pruner::dropLoadingLabels),
     QUARN_RULE_NAMES(kLoadingLabelWords)},
    {ruleId::phrases, QUARN_RULE_NAMES(pruner::dropPhrases),
     QUARN_RULE_NAMES(kAdLabelWords, kHeadedPhraseWords, kLinkHeavy, kPhraseBlockWords, adLabel,
                      appealPhrase, disclosurePhrase, feedbackPhrase, taxonomyLabel)},
    {ruleId::policy_sections, QUARN_RULE_NAMES(pruner::dropPolicySections),
     QUARN_RULE_NAMES(kPolicyHeadingWords, kPolicyLabelBytes, kPolicyWords, policyHeading)},
    {ruleId::sign_in_prompts, QUARN_RULE_NAMES(pruner::dropSignInPrompts),
     QUARN_RULE_NAMES(kPhraseBlockWords, signInPhrase)},
    {ruleId::post_navigation, QUARN_RULE_NAMES(pruner::dropPostNavigation),
     QUARN_RULE_NAMES(kPhraseBlockWords, kPostNavLinks, kStoryWords)},
};

std::span<const RuleSite> phrasesRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
