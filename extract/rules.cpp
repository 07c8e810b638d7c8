// The registry of the extractor's rules: one row per judgement, in the
// order of ruleId, with the quality fixtures (extract/testdata/quality)
// that show it. The functions and records of a row are named where they
// are defined (RuleSite) and joined to it in rule_rows.cpp.
#include "extract/rules.h"

#include <array>
#include <string>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace {

// name, phase, summary, fixtures
constexpr std::array kRules = std::to_array<RuleText>({
    // ---- prepare ----
    {"runaway-title", "prepare",
     "a <title> never closed ends at the end of its first line, not at the end of the page",
     "runaway-title"},
    // ---- root ----
    {"main-region", "root",
     "a main or role=main region of enough words is the root (of several, the one with the "
     "headline)",
     "cloaked-template forum-in-noscript menu-items models-price-grid product-details-panel "
     "rated-entries thread-posts-in-main trim-forms forum-topic-thread"},
    {"main-text-after", "root",
     "a main region whose text goes on right after it widens to hold that text",
     "guide-after-main"},
    {"main-grid-after", "root",
     "a main region that is a grid of cards widens to where its grid goes on", "grid-after-main"},
    {"main-article", "root",
     "in mode clean a main region narrows to the article it holds beside its other blocks",
     "main-beside-article"},
    {"article-modules", "root",
     "a main region whose articles before the longest hold much of its prose is a landing page",
     "landing-article-modules"},
    {"article-root", "root",
     "the wordiest article is the root when it holds enough of the body's words",
     "streamed-story-after cjk-single-contents product-verdicts-guide"},
    {"one-of-many", "root",
     "an article among comparable sibling articles is a listing's entry, not the page",
     "alike-articles-of-a-page"},
    {"thread-posts", "root",
     "an article beside other posts of its thread widens to the element holding the posts",
     "thread-two-posts"},
    {"outside-modal", "root", "a root inside a modal dialog is never the page's content",
     "modal-consent-panel"},
    {"uniform-sections", "root",
     "a container of three or more alike sections with headings is the root",
     "sections-with-own-ids forum-topic-thread product-verdicts-guide"},
    {"prose-descent", "root",
     "the root is where the descent through the blocks of most prose stops",
     "author-box-after-article forum-in-noscript introduced-grid-in-article "
     "landing-sections-under-body listing-with-a-line-of-prose popup-dialog-beside-course "
     "product-details-panel short-blurb-over-details sidebar-widgets thread-share-copy-links "
     "thread-share-menus trim-forms upsell-products column-first-names descent-past-masthead "
     "cjk-single-contents forum-topic-thread headlines-beside-short-story named-side-column "
     "product-columns product-verdicts-guide sidebar-widgets-beside-lyrics streamed-sections"},
    {"teaser-grid-after", "root",
     "a grid of teasers after the text does not draw the prose descent away from it",
     "related-grid"},
    {"consent-notice", "root",
     "a cookie or consent notice beside the content never holds the descent above it",
     "consent-banner-beside-content"},
    {"page-notice", "root",
     "a short notice set over, above or after the content never holds the descent above it",
     "bulletin-above-masthead notice-panel-after-story survey-overlay-beside-content"},
    {"entries-beside", "root",
     "the descent does not step past a list of alike entries to a shorter block of prose",
     "product-grid-beside-promos"},
    {"one-entry-of-many", "root",
     "the descent does not go into one entry of a list or one panel of a set of tabs",
     "results-after-related-links shop-tabs"},
    {"sections-at-body", "root",
     "a landing page of headed sections straight under the body is rooted at the body",
     "product-sections-under-body"},
    {"product-sections", "root",
     "a product page's sections under the body stay sections beside its long description",
     "product-sections-under-body"},
    {"entry-list-root", "root", "a page no other rule roots is rooted at its list of alike entries",
     "entry-list-in-framed-body entry-list-root sections-with-own-ids"},
    {"body-root", "root", "the body is the root of a page whose blocks share out its content",
     "content-shared-out-at-body"},
    {"table-root", "root", "a root inside a data table is one cell of it: the table is the root",
     "page-that-is-one-table"},
    {"only-page-title", "root",
     "a root left with the page's title and hardly a line besides is no root", "title-only-root"},
    {"rescue-title", "root",
     "the page's one h1 outside the root goes at the root's top; in mode clean the headline the "
     "answer's title carries leaves its text",
     "thread-posts-as-cousin-articles headline-in-title"},
    // ---- prune: the rows of kPasses, in their order ----
    {"hidden-class", "prune",
     "blocks a class hides (short, link-heavy, chrome-named, field dumps), also before readability",
     "hidden-field-list hover-card-in-sentence"},
    {"find-sign-ups", "prune", "finds a newsletter's sign-up forms before their fields go",
     "signup-in-article"},
    {"find-fill-in-forms", "prune", "finds forms of several fields and no prose before they go",
     "lead-form"},
    {"find-filter-panels", "prune", "finds a listing's panels of tick boxes before they go",
     "filter-panel-beside-grid"},
    {"find-paged-grids", "prune", "finds the listings a pagination pages through", "paged-grid"},
    {"find-author-sources", "prune", "reads the page's author names before its scripts go",
     "author-bio-given-name author-bio-joint-byline author-bio-structured-data "
     "author-card-by-name"},
    {"embeds", "prune",
     "scripts, styles, embeds, media, landmarks of chrome and formula fall-backs",
     "description-drawer menu-items"},
    {"forms", "prune", "short forms, sign-up forms, fill-in forms and tab strips",
     "short-form-in-story"},
    {"disclosure-buttons", "prune",
     "buttons that open no folded text, and those whose panel the root does not hold",
     "button-panel-elsewhere"},
    {"spacers", "prune", "images of one pixel or none, and short links that run a script",
     "script-link-buttons"},
    {"hidden", "prune", "blocks hidden by an attribute, an inline style or from screen readers",
     "cloaked-template collection-product-grid folded-answers folded-product-details "
     "hidden-until-scripts poster-card-dropdown rated-entries story-in-slides "
     "tab-and-answer-panels hover-card-in-sentence"},
    {"narrow-screen-copies", "prune", "a narrow screen's copy of a block shown on wide ones",
     "narrow-screen-copy"},
    {"short-time-forms", "prune", "a date's short form written beside its long one",
     "time-in-two-forms"},
    {"repeated-siblings", "prune", "another layout's word-for-word or near copy of a block",
     "layout-copies layout-variants-near-copies"},
    {"repeated-product-copies", "prune", "a product card's copies for other layouts",
     "offcanvas-drawers product-description-twice"},
    {"machine-tokens", "prune", "blocks of machine tokens (identifiers, hashes) with no words",
     "scrambled-label"},
    {"recount", "prune", "tallies the words again once the hidden text and copies are gone",
     "menu-items"},
    {"card-title-copies", "prune", "a card's linked title written again for another layout",
     "card-title-twice"},
    {"asides", "prune", "short, chrome-named or link-only asides and boxes for other pages",
     "aside-story-card link-preview-in-post"},
    {"author-boxes", "prune", "author boxes and author bios under the story",
     "marked-up-author-card"},
    {"about-author", "prune", "a section headed as about the author (mode clean)",
     "about-the-author bare-author-label"},
    {"name-led-bios", "prune", "a short bio that opens with the byline's name",
     "author-bio-given-name author-bio-joint-byline author-bio-structured-data "
     "author-card-by-name"},
    {"hub-test", "prune", "decides whether the page is a hub whose listings the link passes keep",
     "section-front-headed"},
    {"grid-sidebars", "prune", "a narrow grid column beside a wide one (mode clean)",
     "narrow-grid-column"},
    {"quoted-copies", "prune", "a post's quoted copy of an earlier post of its thread",
     "reply-preview-of-answered-post reply-quoting-earlier-post"},
    {"reply-subjects", "prune", "a reply's subject line that repeats the thread's",
     "reply-subject-lines"},
    {"poster-fields", "prune", "a poster's fields beside a post (joined, posts, location)",
     "poster-card-fields"},
    {"post-actions", "prune", "a post's action links (reply, quote, report)",
     "post-controls post-numbers-and-initials"},
    {"post-badges", "prune", "a post's badges, numbers and avatar initials",
     "avatar-initials poster-card-marks"},
    {"comments", "prune", "comment sections and threads under a story (mode clean)",
     "comment-names-abroad comment-thread story-with-comment-articles"},
    {"named", "prune", "blocks whose class or id names chrome or a listing (mode clean)",
     "add-to-cart-form-id add-to-cart-reviews bulk-buyer-reviews buyer-feedback-comments "
     "carousel-dots-related feature-columns-row landing-promo-cards listing-header "
     "named-recommendations own-list-named-as-listing player-controls poster-card-name "
     "product-reviews ranked-chart related-box-see-also related-card-row related-story-box "
     "share-and-like-buttons thread-like-counts thread-post-menus thread-poster-cards "
     "thread-quote-toggles thread-user-stats unprinted-and-login utility-class-variants "
     "landing-promos-beside-questions paywall-offer-after-story"},
    {"slide-counters", "prune", "a slide show's counters and live feeds' stamps",
     "age-stamped-feed live-feed slide-gallery"},
    {"skip-links", "prune", "links that skip to the content or the menu", "skip-links"},
    {"loading-labels", "prune", "labels shown while the page's scripts load", "loading-labels"},
    {"phrases", "prune",
     "feedback, subscription, sharing and advertising lines known by their phrase (mode clean)",
     "ad-slot-labels affiliate-disclosure list-item-sign-up support-appeal tags-line"},
    {"policy-sections", "prune", "a site's policy and disclosure sections (mode clean)",
     "policy-sections"},
    {"sign-in-prompts", "prune", "prompts to sign in or register (mode clean)",
     "thread-sign-in-heading thread-sign-in-prompt"},
    {"post-navigation", "prune", "links to the previous and next post (mode clean)",
     "post-next-prev next-article-card"},
    {"tocs", "prune", "a table of contents whose links stay in the page",
     "contents-list-of-headings"},
    {"link-blocks", "prune", "teaser grids and blocks of menu links, unless the page is a hub",
     "featured-and-recent featured-heading feed-beside-story further-videos-beside-story "
     "kicker-cards labelled-recommendations link-widgets-beside-story more-on-this-story "
     "other-columns paged-grid-before-guide ranked-headlines-box read-more-from-author "
     "section-link-heading short-story-more-stories tabbed-box-beside-story tagged-cards "
     "thread-similar-heading trailing-latest trailing-recommended-stream trailing-timeline "
     "widget-categories landing-promos-beside-questions"},
    {"filter-panels", "prune", "a listing's filter panels", "filter-panel-beside-grid"},
    {"other-products", "prune", "a product page's grids of other products (mode clean)",
     "carousel-dots-related other-products-grid"},
    {"story-tail", "prune", "what follows the story's container, and its lead (mode clean)",
     "bare-author-label feature-columns-row list-item-sign-up post-next-prev "
     "story-then-lead-furniture story-then-site-sections tags-line "
     "landing-promos-beside-questions byline-over-standfirst"},
    {"permalinks", "prune", "permalink anchors in headings", "heading-permalink-signs"},
    {"layout-tables", "prune", "layout tables turned into plain blocks", "story-in-layout-table"},
    {"orphan-headings", "prune",
     "headings and trailing labels no content follows, in the root and at the answer's end",
     "heading-over-share-buttons heading-run-after-teasers answer-comment-box-heading"},
    {"side-by-side-items", "prune", "a space between side-by-side items of a row",
     "named-fields-run-together side-by-side-items"},
    // ---- prune: judgements inside the passes ----
    {"card-link-twin-keep", "prune",
     "a card's second link to its own address, hidden from screen readers, stays (hidden)",
     "card-blurb-link-twin"},
    {"sr-figure-keep", "prune",
     "the screen-reader words of a figure whose shown form is hidden from them stay (hidden)",
     "sale-price-screen-reader"},
    {"thread-keep", "prune",
     "a thread whose opening post is laid out as its replies is the page's content (comments)",
     "thread-opening-post-shaped"},
    {"thread-alone-keep", "prune",
     "a thread is judged alone by the prose a reader sees beside it, not hidden menus (comments)",
     "thread-beside-jump-menu"},
    {"entry-rating-keep", "prune", "an entry's rating named as chrome stays with its entry (named)",
     "rated-posts"},
    {"last-entry-heading-keep", "prune",
     "a heading that closes a list's last entry is no orphan (orphan-headings)",
     "last-entry-heading story-extent-listed-posts"},
    // ---- weigh ----
    {"article-over-landmark", "weigh",
     "readability's article over a landmark root that holds it and other pages after it",
     "related-card-row story-then-explore-more"},
    {"article-over-root", "weigh",
     "readability's article over a classic layout's root that holds it and much else",
     "sidebar-widgets byline-before-article link-lines-in-article menu-words-around-story "
     "notice-above-teasers "
     "notice-apart-from-story ranked-headlines-box related-box-see-also related-story-box "
     "reply-quoting-story short-story-more-stories sidebar-table-after-story skip-links "
     "small-table-beside-story story-beside-text-column ticker-table-after-story "
     "trailing-recommended-stream trailing-timeline"},
    {"lead-headings-only", "weigh",
     "of the root's short lead only its headings go in front of the article taken over it",
     "byline-before-article"},
    {"article-one-item", "weigh",
     "readability's article that is one of the root's like items is no better answer",
     "reply-picked-from-thread"},
    {"thread-in-root", "weigh",
     "the article taken over the root ends before the readers' thread the root shows",
     "thread-in-root"},
    {"raw-table-fallback", "weigh",
     "the whole page when readability's article lost a data table in its span",
     "page-table-after-story"},
    // ---- extent ----
    {"story-extent", "extent",
     "the answer runs from its first paragraph of prose to its last (mode clean)",
     "break-lines-in-cell break-lines-story signed-thread-after-story "
     "story-caption-repeats-picture story-extent-cut-off-teasers story-extent-headed-lead "
     "story-extent-in-container story-extent-introduced-list story-extent-linked-picture "
     "story-extent-opening-sentence read-also-inside-story section-links-repeated "
     "story-extent-readability-alone story-extent-standing-root story-framed-by-link-lists "
     "thread-label-after-story bare-author-label list-item-sign-up named-recommendations "
     "landing-promo-cards landing-promos-beside-questions story-extent-lead-above-headline "
     "thread-similar-heading widget-categories dateline-under-standfirst"},
    {"break-lines", "extent", "a story set as line breaks is read as blocks for its extent",
     "break-lines-in-cell break-lines-story"},
    {"thread-cut", "extent", "the story ends before the readers' thread under it",
     "signed-thread-after-story thread-label-after-story"},
    {"readability-extent", "extent",
     "readability's own answer on a classic page is cut to the story's extent too",
     "story-extent-readability-alone"},
    {"repeated-caption", "extent",
     "a block after a picture that says again its alternative text, or a credit line, goes",
     "story-caption-repeats-picture caption-credit-under-picture"},
    // ---- markdown ----
    {"repeated-paragraph", "markdown",
     "a later word-for-word copy of a stretch of the answer goes (mode clean)",
     "repeated-section-copy slide-statement-copies repeated-card-copies"},
    {"tidy-markdown", "markdown",
     "the semantic answer's Markdown tidied: empty links, stray markers, blank runs",
     "icon-only-link-in-story"},
});
// A rule has no stored id: the row at index i belongs to the ruleId with value i, so runaway-title
// is row 0, hidden-class row 24 and tidy-markdown row 89. This check stops the build when a row or
// an enumerator is added or removed on one side only. It compares counts alone, so two rows
// swapped here still compile, and each would then answer to the other's switch. Move a row and its
// enumerator together. With the header's own check it also keeps each row index below kMaxRules,
// which the bitset calls below depend on.
static_assert(kRules.size() == kRuleCount);

}  // namespace

// Hands out a view of the constant table, so the call copies no row and the span stays valid for
// as long as the program runs. A caller may index it with a ruleId cast to size_t, since the
// position in the span is the rule's value. The function and list names are not here, because
// RuleText has no place for them; they are joined to these rows elsewhere.
std::span<const RuleText> RuleTexts() {
  // The array converts to a span that carries its length, 90 rows, so callers need no separate
  // count. The elements are const on both sides, which leaves callers no way to change a row
  // through the view.
  return kRules;
}

// Turns names into switches, all or nothing: the first unknown name ends the call with an error,
// and the bits set for the names before it are dropped with the local object. No names at all is a
// success that leaves every rule on. The order of the names and any repeats make no difference to
// the result, since each name only sets the bit of its row. An empty name matches no row and so
// fails; Parse removes those before it calls here.
Result<RulesOff> RulesOff::Named(std::span<const std::string_view> names) {
  // Starts with all bits clear, which means every rule runs. A set bit means a rule is left out,
  // so the sense is the reverse of what ruleOn returns.
  RulesOff off;
  // Each name is looked up by a plain walk over the table, at most 90 comparisons for each name.
  // Names are matched in the order given, so when several are unknown the error speaks of the
  // first of them.
  for (std::string_view name : names) {
    // The index is declared outside the loop because its final value is the answer: the matching
    // row, or the table's size when none matched. The size test must stand before the name test,
    // or the walk would read one row past the end. Whole names are compared, with case and
    // hyphens, so "filter-panels" passes over find-filter-panels at 27 and stops at 64, and
    // "Named" matches nothing.
    size_t at = 0;
    while (at < kRules.size() && kRules[at].name != name) ++at;
    // This must come before the bit is set. An index of 90 still fits in the 128 bits, so set
    // would accept it without complaint and leave a switch that belongs to no rule: empty() would
    // then be false while Names() listed nothing. The %q puts the name in double quotes, so the
    // name "nope" gives the message: no extraction rule is named "nope". Tests compare that text
    // word for word, so change both together.
    if (at == kRules.size()) return Fail(lib::base::Errorf("no extraction rule is named %q", name));
    // The row index is the bit index, and the same number is what ruleOn gets by casting a ruleId.
    // For "named" the walk stops at 54, bit 54 is set, and ruleOn for ruleId::named turns false.
    // The index is below 90 here, so set cannot throw for being out of range. Setting a bit twice
    // changes nothing, which is why a repeated name is harmless.
    off.off_.set(at);
  }
  // Reached only when every name was found. The object converts to a successful Result, and it
  // holds bits alone, so the caller may free the names afterwards.
  return off;
}

// Splits at commas, trims each piece, drops the empty ones and leaves the lookup and the errors to
// Named. For " story-extent,named ,," the pieces are " story-extent", "named " and two empty ones;
// two names remain, and bits 83 and 54 are set. A list that is empty, or only commas and spaces,
// leaves no rule out and is no error.
Result<RulesOff> RulesOff::Parse(std::string_view list) {
  // The pieces are kept in a named variable because they own the text that the views below point
  // into. They have to live until Named has returned, so the split must not be moved into the
  // loop's body or into a helper that returns views.
  std::vector<std::string> pieces = lib::base::Split(list, ",");
  // Views, not copies: this vector is valid only while the pieces are alive and unchanged.
  std::vector<std::string_view> names;
  // The pieces are walked by reference on purpose. A copy made for each round would die at the end
  // of that round and leave the stored view dangling. Empty pieces are skipped after trimming, not
  // before, so a piece of spaces alone is dropped as well. Without the skip, a trailing comma
  // would send an empty name to Named, and the whole list would be refused.
  for (const std::string& piece : pieces)
    if (std::string_view name = lib::base::TrimSpace(piece); !name.empty()) names.push_back(name);
  // The vector passes as a span, and an error from Named goes to the caller as it is. Nothing in
  // the result refers to the list or the pieces: the switches are bits, and the unknown name has
  // been written into the message. That is what lets the pieces go at the end of this function.
  return Named(names);
}

// The way back from bits to names. It walks the table and not the order in which the names were
// given, so "story-extent,named" comes back as named (row 54), then story-extent (row 83), and a
// name given twice comes back once. Joined with commas the result can go to Parse again and gives
// the same switches, because no rule's name holds a comma or a space.
std::vector<std::string_view> RulesOff::Names() const {
  // The views point at the names in the constant table, not into this object, so the list may be
  // kept after the RulesOff it came from is gone.
  std::vector<std::string_view> out;
  // The bound is the number of rows and not kMaxRules. Bits 90 to 127 have no row behind them, and
  // indexing the table with them would read past its end. No name can set those bits, so stopping
  // at 90 loses nothing.
  for (size_t i = 0; i < kRules.size(); ++i)
    if (off_.test(i)) out.push_back(kRules[i].name);
  // Empty exactly when empty() is true, since each bit that can be set has a row whose name is
  // added above.
  return out;
}

}  // namespace quarn::extract
