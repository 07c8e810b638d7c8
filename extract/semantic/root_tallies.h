// The page's word tallies as the root rules read them (Tallies, taken in
// one walk of the unchanged tree), the thresholds of the root rules that
// have no record of their own (kRootRules), and the tests of a node they
// share: the wordiest of a set, a thread's posts beside an article, one
// article of many alike, a teaser grid, the page's frame and chrome
// landmarks, a consent notice (kConsentNotice).
// Thread safety: a Tallies is read by the thread that took it; the
// records are constants.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extract/rules.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_words.h"
#include "lib/base/context.h"
#include "lib/html/dom.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace semantic_detail {

namespace html = lib::html;
using lib::html::Node;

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

// The wordiest of nodes by the tallies (null when none holds words).
Node* wordiestOf(const std::vector<Node*>& nodes, const Tallies& t);
// Whether the article a stands beside more posts of a thread, and the
// list of posts around it (thread-posts).
bool threadPostBeside(const Node* a, const Tallies& t);
Node* threadListAround(const Node* a, const Tallies& t);
// Whether the article a of w words is one of many alike (one-of-many).
bool oneOfMany(const Node* a, int w, const Tallies& t);
// Whether e has a heading among its children.
bool hasHeadingChild(const Node* e);
// Whether e holds a data table.
bool hasDataTable(const Node* e);
// Whether e holds a grid of teaser cards (teaser-grid-after).
bool holdsTeaserGrid(const Node* e, const Tallies& t);
// Whether e is one of the page's chrome landmarks, or its frame.
bool chromeLandmark(const Node* e);
bool pageFrame(const Node* e);
// Whether e is a cookie or consent notice (consent-notice).
bool consentNotice(const Node* e, const Tallies& t);

}  // namespace semantic_detail

// The registry's rows whose functions and records root_tallies.cpp defines (rules.h).
std::span<const RuleSite> rootTalliesRuleSites();

}  // namespace quarn::extract
