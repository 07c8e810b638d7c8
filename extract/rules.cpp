// The registry of the extractor's rules: one row per judgement, in the
// order of ruleId, with the record of its thresholds and the quality
// fixtures (extract/testdata/quality) that show it.
#include "extract/rules.h"

#include <array>
#include <string>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace {

// name, phase, summary, function, limits, fixtures
constexpr std::array kRules = std::to_array<RuleRow>({
    // ---- prepare ----
    {"runaway-title", "prepare",
     "a <title> never closed ends at the end of its first line, not at the end of the page",
     "closeRunawayTitle", "kSwallowedMarkup", ""},
    // ---- root ----
    {"main-region", "root", "a main or role=main region of enough words is the root",
     "semanticRootWith", "kRootRules.landmark_words", ""},
    {"main-text-after", "root",
     "a main region whose text goes on right after it widens to hold that text",
     "mainWithTextAfter", "kRootRules.text_after_words", ""},
    {"main-grid-after", "root",
     "a main region that is a grid of cards widens to where its grid goes on", "mainWithGridAfter",
     "kMainGridAfter", ""},
    {"main-article", "root",
     "in mode clean a main region narrows to the article it holds beside its other blocks",
     "articleIn", "kRootRules.article_in_main_share", ""},
    {"article-modules", "root",
     "a main region whose articles before the longest hold much of its prose is a landing page",
     "articleModulesBefore", "kFewestModules, kModulesBeforeShare", ""},
    {"article-root", "root",
     "the wordiest article is the root when it holds enough of the body's words",
     "semanticRootWith", "kRootRules.landmark_words, article_body_share", ""},
    {"one-of-many", "root",
     "an article among comparable sibling articles is a listing's entry, not the page", "oneOfMany",
     "kRootRules.landmark_words, one_of_many_share", ""},
    {"thread-posts", "root",
     "an article beside other posts of its thread widens to the element holding the posts",
     "threadPostBeside, threadListAround", "kPostWrapLevels, kRootRules.thread_post_words", ""},
    {"outside-modal", "root", "a root inside a modal dialog is never the page's content",
     "semanticChooseRoot", "", ""},
    {"uniform-sections", "root",
     "a container of three or more alike sections with headings is the root",
     "uniformSectionRootWith", "kRootRules.sections_*", ""},
    {"prose-descent", "root",
     "the root is where the descent through the blocks of most prose stops",
     "proseRootWith, proseStep, droppable", "kRootRules.prose_*", ""},
    {"teaser-grid-after", "root",
     "a grid of teasers after the text does not draw the prose descent away from it",
     "proseStep, droppable, holdsTeaserGrid", "kTeaserOwnWords", ""},
    {"consent-notice", "root",
     "a cookie or consent notice beside the content never holds the descent above it",
     "consentNotice", "kConsentNotice", ""},
    {"page-notice", "root",
     "a short notice set over or above the content never holds the descent above it", "pageNotice",
     "kPageNotice", ""},
    {"entries-beside", "root",
     "the descent does not step past a list of alike entries to a shorter block of prose",
     "proseStep, entryListIn", "kEntryList, kStoryWords, kLinkHeavy", ""},
    {"one-entry-of-many", "root",
     "the descent does not go into one entry of a list or one panel of a set of tabs",
     "oneEntryOfMany, oneTabOfMany", "kRootRules.one_entry_share", ""},
    {"sections-at-body", "root",
     "a landing page of headed sections straight under the body is rooted at the body",
     "sectionsAtBody", "kBodySections, kBodySectionProse, kBodySectionShare", ""},
    {"product-sections", "root",
     "a product page's sections under the body stay sections beside its long description",
     "sectionsAtBody, productPage", "", ""},
    {"entry-list-root", "root", "a page no other rule roots is rooted at its list of alike entries",
     "entryListRootWith", "kEntryList, kHubShare", ""},
    {"body-root", "root", "the body is the root of a page whose blocks share out its content",
     "sharedOut, semanticChooseRoot", "kBodyRoot", ""},
    {"table-root", "root", "a root inside a data table is one cell of it: the table is the root",
     "semanticChooseRoot", "", ""},
    {"only-page-title", "root",
     "a root left with the page's title and hardly a line besides is no root", "onlyThePageTitle",
     "", ""},
    {"rescue-title", "root", "the page's one h1 outside the root goes at the root's top",
     "rescueTitle", "kTitleWords", ""},
    // ---- prune: the rows of kPasses, in their order ----
    {"hidden-class", "prune",
     "blocks a class hides (short, link-heavy, chrome-named, field dumps), also before readability",
     "pruner::dropClassHidden", "limits.h", ""},
    {"find-sign-ups", "prune", "finds a newsletter's sign-up forms before their fields go",
     "pruner::findSignUps", "limits.h", ""},
    {"find-fill-in-forms", "prune", "finds forms of several fields and no prose before they go",
     "pruner::findFillInForms", "limits.h", ""},
    {"find-filter-panels", "prune", "finds a listing's panels of tick boxes before they go",
     "pruner::findFilterPanels", "limits.h", ""},
    {"find-paged-grids", "prune", "finds the listings a pagination pages through",
     "pruner::findPagedGrids", "limits.h", ""},
    {"find-author-sources", "prune", "reads the page's author names before its scripts go",
     "pruner::findAuthorSources", "", ""},
    {"embeds", "prune",
     "scripts, styles, embeds, media, landmarks of chrome and formula fall-backs",
     "pruner::dropEmbeds", "limits.h", ""},
    {"forms", "prune", "short forms, sign-up forms, fill-in forms and tab strips",
     "pruner::dropForms", "limits.h", ""},
    {"disclosure-buttons", "prune",
     "buttons that open no folded text, and those whose panel the root does not hold",
     "pruner::unwrapDisclosureButtons", "limits.h", ""},
    {"spacers", "prune", "images of one pixel or none, and short links that run a script",
     "pruner::dropSpacers", "", ""},
    {"hidden", "prune", "blocks hidden by an attribute, an inline style or from screen readers",
     "pruner::dropHidden", "limits.h", ""},
    {"narrow-screen-copies", "prune", "a narrow screen's copy of a block shown on wide ones",
     "pruner::dropNarrowScreenCopies", "limits.h", ""},
    {"short-time-forms", "prune", "a date's short form written beside its long one",
     "pruner::dropShortTimeForms", "", ""},
    {"repeated-siblings", "prune", "another layout's word-for-word or near copy of a block",
     "pruner::dropRepeatedSiblings", "limits.h", ""},
    {"repeated-product-copies", "prune", "a product card's copies for other layouts",
     "pruner::dropRepeatedProductCopies", "limits.h", ""},
    {"machine-tokens", "prune", "blocks of machine tokens (identifiers, hashes) with no words",
     "pruner::dropMachineTokens", "limits.h", ""},
    {"recount", "prune", "tallies the words again once the hidden text and copies are gone",
     "pruner::recount", "", ""},
    {"card-title-copies", "prune", "a card's linked title written again for another layout",
     "pruner::dropCardTitleCopies", "limits.h", ""},
    {"asides", "prune", "short, chrome-named or link-only asides and boxes for other pages",
     "pruner::dropAsides", "limits.h", ""},
    {"author-boxes", "prune", "author boxes and author bios under the story",
     "pruner::dropAuthorBoxes", "limits.h", ""},
    {"about-author", "prune", "a section headed as about the author (mode clean)",
     "pruner::dropAboutAuthor", "limits.h", ""},
    {"name-led-bios", "prune", "a short bio that opens with the byline's name",
     "pruner::dropNameLedBios", "limits.h", ""},
    {"hub-test", "prune", "decides whether the page is a hub whose listings the link passes keep",
     "pruner::judgeHub", "limits.h", ""},
    {"grid-sidebars", "prune", "a narrow grid column beside a wide one (mode clean)",
     "pruner::dropGridSidebars", "limits.h", ""},
    {"quoted-copies", "prune", "a post's quoted copy of an earlier post of its thread",
     "pruner::dropQuotedCopies", "limits.h", ""},
    {"reply-subjects", "prune", "a reply's subject line that repeats the thread's",
     "pruner::dropReplySubjects", "limits.h", ""},
    {"poster-fields", "prune", "a poster's fields beside a post (joined, posts, location)",
     "pruner::dropPosterFields", "limits.h", ""},
    {"post-actions", "prune", "a post's action links (reply, quote, report)",
     "pruner::dropPostActions", "limits.h", ""},
    {"post-badges", "prune", "a post's badges, numbers and avatar initials",
     "pruner::dropPostBadges", "limits.h", ""},
    {"comments", "prune", "comment sections and threads under a story (mode clean)",
     "pruner::dropComments", "limits.h", ""},
    {"named", "prune", "blocks whose class or id names chrome or a listing (mode clean)",
     "pruner::dropNamed", "limits.h, vocabulary", ""},
    {"slide-counters", "prune", "a slide show's counters and live feeds' stamps",
     "pruner::dropSlideCounters", "limits.h", ""},
    {"skip-links", "prune", "links that skip to the content or the menu", "pruner::dropSkipLinks",
     "", ""},
    {"loading-labels", "prune", "labels shown while the page's scripts load",
     "pruner::dropLoadingLabels", "limits.h", ""},
    {"phrases", "prune",
     "feedback, subscription, sharing and advertising lines known by their phrase (mode clean)",
     "pruner::dropPhrases", "limits.h, vocabulary", ""},
    {"policy-sections", "prune", "a site's policy and disclosure sections (mode clean)",
     "pruner::dropPolicySections", "limits.h, vocabulary", ""},
    {"sign-in-prompts", "prune", "prompts to sign in or register (mode clean)",
     "pruner::dropSignInPrompts", "limits.h, vocabulary", ""},
    {"post-navigation", "prune", "links to the previous and next post (mode clean)",
     "pruner::dropPostNavigation", "limits.h, vocabulary", ""},
    {"tocs", "prune", "a table of contents whose links stay in the page", "pruner::dropTOCs",
     "limits.h", ""},
    {"link-blocks", "prune", "teaser grids and blocks of menu links, unless the page is a hub",
     "pruner::dropLinkBlocks", "limits.h", ""},
    {"filter-panels", "prune", "a listing's filter panels", "pruner::dropFilterPanels", "limits.h",
     ""},
    {"other-products", "prune", "a product page's grids of other products (mode clean)",
     "pruner::dropOtherProducts", "limits.h", ""},
    {"story-tail", "prune", "what follows the story's container, and its lead (mode clean)",
     "pruner::dropStoryTail", "limits.h", ""},
    {"permalinks", "prune", "permalink anchors in headings", "pruner::dropPermalinks", "", ""},
    {"layout-tables", "prune", "layout tables turned into plain blocks", "pruner::unwrapTables", "",
     ""},
    {"orphan-headings", "prune", "headings and trailing labels no content follows",
     "pruner::dropOrphans", "", ""},
    {"side-by-side-items", "prune", "a space between side-by-side items of a row",
     "pruner::spaceItems", "", ""},
    // ---- prune: judgements inside the passes ----
    {"card-link-twin-keep", "prune",
     "a card's second link to its own address, hidden from screen readers, stays (hidden)",
     "pruner::cardLinkTwin", "", ""},
    {"sr-figure-keep", "prune",
     "the screen-reader words of a figure whose shown form is hidden from them stay (hidden)",
     "pruner::hiddenRule", "", ""},
    {"thread-keep", "prune",
     "a thread whose opening post is laid out as its replies is the page's content (comments)",
     "pruner::dropComments, postsLikeReplies", "kProseBesideWords", ""},
    {"thread-alone-keep", "prune",
     "a thread is judged alone by the prose a reader sees beside it, not hidden menus (comments)",
     "pruner::dropComments, proseBeside", "kProseBesideWords", ""},
    {"entry-rating-keep", "prune", "an entry's rating named as chrome stays with its entry (named)",
     "pruner::entryRating", "", ""},
    {"last-entry-heading-keep", "prune",
     "a heading that closes a list's last entry is no orphan (orphan-headings)",
     "dropOrphanHeadings, closesLastEntry", "", ""},
    // ---- weigh ----
    {"article-over-landmark", "weigh",
     "readability's article over a landmark root that holds it and other pages after it",
     "articleOverLandmark", "kArticleOverLandmark", ""},
    {"article-over-root", "weigh",
     "readability's article over a classic layout's root that holds it and much else",
     "articleOverRoot", "kArticleOverRoot", ""},
    {"lead-headings-only", "weigh",
     "of the root's short lead only its headings go in front of the article taken over it",
     "articleOverRoot", "kArticleOverRoot.lead_words", ""},
    {"article-one-item", "weigh",
     "readability's article that is one of the root's like items is no better answer",
     "articleIsOneItem", "kItemSeries", ""},
    {"thread-in-root", "weigh",
     "the article taken over the root ends before the readers' thread the root shows",
     "articleBeforeRootThread", "kArticleOverRoot.thread_key_words", ""},
    {"raw-table-fallback", "weigh",
     "the whole page when readability's article lost a data table in its span",
     "tableInArticleSpan", "", ""},
    // ---- extent ----
    {"story-extent", "extent",
     "a classic page's answer runs from its first paragraph of prose to its last (mode clean)",
     "storyExtent", "kArticleOverRoot.prose_line_words, ...", ""},
    {"break-lines", "extent", "a story set as line breaks is read as blocks for its extent",
     "breakLinesAsBlocks", "kArticleOverRoot.break_*", ""},
    {"thread-cut", "extent", "the story ends before the readers' thread under it", "storyExtent",
     "kArticleOverRoot.thread_stamps", ""},
    {"readability-extent", "extent",
     "readability's own answer on a classic page is cut to the story's extent too", "storyExtent",
     "kArticleOverRoot.readability_paragraphs", ""},
    {"repeated-caption", "extent",
     "a block after a picture that says again its alternative text goes", "storyExtent",
     "kArticleOverRoot.closing_line_words", ""},
    // ---- markdown ----
    {"repeated-paragraph", "markdown",
     "a later word-for-word copy of a stretch of the answer goes (mode clean)",
     "withoutRepeatedParagraphs", "kRepeatedParagraphs", ""},
    {"tidy-markdown", "markdown",
     "the semantic answer's Markdown tidied: empty links, stray markers, blank runs",
     "tidyMarkdown", "", ""},
});
static_assert(kRules.size() == kRuleCount);

}  // namespace

std::span<const RuleRow> ExtractorRules() {
  return kRules;
}

Result<RulesOff> RulesOff::Named(std::span<const std::string_view> names) {
  RulesOff off;
  for (std::string_view name : names) {
    size_t at = 0;
    while (at < kRules.size() && kRules[at].name != name) ++at;
    if (at == kRules.size()) return Fail(lib::base::Errorf("no extraction rule is named %q", name));
    off.off_.set(at);
  }
  return off;
}

Result<RulesOff> RulesOff::Parse(std::string_view list) {
  std::vector<std::string> pieces = lib::base::Split(list, ",");
  std::vector<std::string_view> names;
  for (const std::string& piece : pieces)
    if (std::string_view name = lib::base::TrimSpace(piece); !name.empty()) names.push_back(name);
  return Named(names);
}

std::vector<std::string_view> RulesOff::Names() const {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < kRules.size(); ++i)
    if (off_.test(i)) out.push_back(kRules[i].name);
  return out;
}

}  // namespace quarn::extract
