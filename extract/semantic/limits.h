// The semantic pruner's tuning limits, in one place: each bounds one
// judgement of the passes, named where it is read. Words are counted as
// wordsIn counts them; a density is a block's link words over its words.
//
// Thread safety: constants only.
#pragma once

#include <cstddef>

namespace quarn::extract::semantic_detail {

// Share of the root's words that makes a block the bulk of the page,
// which no pass removes as chrome.
inline constexpr double kBulkShare = 0.5;
// Link density above which a block reads as links rather than text.
inline constexpr double kLinkHeavy = 0.5;
// Words of the article's own text a trailing block must follow (an
// author's card, the next-post links) or stand beside (a slide show, a
// sign-up form) before it goes.
inline constexpr int kStoryWords = 150;
// Root words below which the link passes keep all but the lists marked
// as other stories, and no hub is judged.
inline constexpr int kShortStoryWords = 200;
// Share of the root's words listings must hold for the page to be a hub
// of them (or for named listings and comments to be the page).
inline constexpr double kHubShare = 0.4;
// Words of one paragraph that make a block hold prose of its own.
inline constexpr int kProseWords = 15;
// Words below which a block is too short to be text of its own (an
// aside, a class-hidden block).
inline constexpr int kFewWords = 8;
// Fewest words outside headings a pruned root must keep to be more than
// the page's title.
inline constexpr int kRootTextWords = 8;
// Headed sections straight under the body, each of this much prose, that
// make the body a landing page's root when the prose descent stays there.
inline constexpr int kBodySections = 3;
inline constexpr int kBodySectionProse = 30;
// The most of the body's prose one of its children may hold for them to
// be a landing page's sections.
inline constexpr double kBodySectionShare = 0.5;
// Articles before the wordiest one in a main region, and the share of the
// region's prose they hold, that make them a landing page's modules and
// the region the root.
inline constexpr int kFewestModules = 3;
inline constexpr double kModulesBeforeShare = 0.25;
// Most words of a short screen-reader-only text that goes.
inline constexpr int kScreenReaderWords = 14;
// A block a script framework cloaks, of at most this many words, holding
// a "{{ }}" placeholder, is its template (no reader sees it).
inline constexpr int kCloakedWords = 20;
// Levels above a screen-reader-hidden link within which its card gives
// the same address in a link of its own ("card-link-twin-keep").
inline constexpr int kCardTwinDepth = 3;
// A card's title written twice ("card-title-copies"): the fewest words of
// the title, and the levels above each copy within which the two meet.
inline constexpr int kCopiedTitleWords = 3;
inline constexpr int kTitleCopyDepth = 6;
// A grid column of 1 to kSidebarColumns of twelve is a sidebar beside a
// sibling wider than kWideColumn ("grid-sidebars").
inline constexpr int kSidebarColumns = 4;
inline constexpr int kWideColumn = 5;
// A poster's field label is at most kFieldLabelBytes long; the root shows
// kPosterFieldLabels or more kinds of them ("poster-fields").
inline constexpr size_t kFieldLabelBytes = 80;
inline constexpr int kPosterFieldLabels = 2;
// Most words of a post's control ("post-actions") and of a badge
// ("post-badges").
inline constexpr int kPostActionWords = 6;
inline constexpr int kBadgeWords = 3;
// The longest short text whose badge row "post-badges" keeps for the
// elements after it that show the same text.
inline constexpr size_t kBadgeMemoBytes = 64;
// Most words of an entry's rating ("entry-rating-keep") and of a
// listing's header ("listing-header").
inline constexpr int kEntryRatingWords = 12;
inline constexpr int kListingHeaderWords = 12;
// Siblings alike in tag and first class that make an entry of a list, and
// how many of the first siblings are looked at for them.
inline constexpr int kAlikeEntries = 3;
inline constexpr int kSiblingLook = 64;
// Words of a poster's name inside a poster card.
inline constexpr int kPosterNameWords = 4;
// Most words of a block read for a phrase (a feedback prompt, a sign-in
// prompt, the next-post links).
inline constexpr int kPhraseBlockWords = 60;
// Most words of a phrase block that holds a subheading, or of a line of
// tags.
inline constexpr int kHeadedPhraseWords = 30;
// Most words of an ad slot's label.
inline constexpr int kAdLabelWords = 6;
// The most words of a script's stand-in text ("Chargement en cours...").
inline constexpr int kLoadingLabelWords = 3;
// "policy-section": the longest heading of a shop's terms of sale, and
// the most words of the part it heads.
inline constexpr int kPolicyHeadingWords = 6;
inline constexpr int kPolicyWords = 300;
// The most nodes under an element whose text a label's test reads
// (shortText).
inline constexpr int kShortTextNodes = 64;
// Most words besides links of a teaser card; of one under a "related"
// heading; of one set in the story as an aside.
inline constexpr int kTeaserOwnWords = 60;
inline constexpr int kRecircTeaserOwnWords = 150;
inline constexpr int kAsideTeaserOwnWords = 30;
// A button's label of at most this many words names a control ("Author
// stats", "Menu"); a longer one is a tab's headline.
inline constexpr int kControlLabelWords = 3;
// A box previewing another site's page holds fewer words of its own
// (beside its links): the start of the page's description.
inline constexpr int kLinkPreviewOwnWords = 80;
// Fewest tick boxes (checkboxes, radio buttons) of a listing's filter
// panel, and the most words it holds per tick box: each a label of a
// few words (a brand, a size, a price band) and a count.
inline constexpr int kFilterTicks = 8;
inline constexpr int kFilterWordsPerTick = 4;
// The panels filter a listing beside them: where the root outside the
// block holding them all has fewer words than kFilterBesideShare times
// theirs, there is no listing beside them (its entries are drawn by a
// script) and the panels are the page's text (a ranking's areas to pick
// from); beside a listing the rest holds three to a hundred times
// their words.
inline constexpr double kFilterBesideShare = 2.0;
// Fewest cards of a teaser grid, and fewest menu links of a link block.
inline constexpr int kFewestCards = 3;
// The fewest identifiers (UUIDs), each a child of its own, that make a
// run of them beside single letters the style sheet's scrambled label.
inline constexpr int kMachineTokens = 3;
// The most words of a card of another product on a product page (its
// name, price, rating and delivery line): more is a description.
inline constexpr int kProductCardWords = 40;
// The most words of the heading block over such a grid that goes with it.
inline constexpr int kGridHeadingWords = 12;
inline constexpr int kFewestMenuLinks = 3;
// The share of a block's element children with a menu item's role that
// makes it a menu of controls.
inline constexpr double kMenuItemShare = 0.5;
// The fewest fields a visitor fills in (no hidden field, no button) that
// make a form a fill-in form.
inline constexpr int kFillInFields = 3;
// The most words a block around a sign-up form may hold beyond the form's
// (its heading and blurb) to go with it.
inline constexpr int kSignUpBlockWords = 40;
// The fewest words of a button's text that asks a question (the question
// of a question and answer list).
inline constexpr int kQuestionWords = 3;
// The most words of a script link ("javascript:") that goes; a longer one
// keeps its text.
inline constexpr int kScriptLinkWords = 2;
// The fewest words of the headline of an aside that is one card for
// another story; a poster's or author's box is headed by a shorter name.
inline constexpr int kAsideHeadlineWords = 4;
// A slide show's counters ("3/12"): a total of at least kSlideTotal, and at
// least kFewestSlides items counting up one by one under it, which hold
// kSlideShare of the list's items or more. A live feed's list: at least
// kFewestTimedItems items opening with a time, kLiveFeedShare of its items
// or more.
inline constexpr int kSlideTotal = 3;
inline constexpr int kFewestSlides = 3;
inline constexpr double kSlideShare = 0.5;
inline constexpr int kFewestTimedItems = 5;
inline constexpr double kLiveFeedShare = 0.5;
// The most bytes of a text that may be a policy section's heading (its
// words are counted only below it).
inline constexpr size_t kPolicyLabelBytes = 80;
// The fewest links of a block of post navigation ("Previous post").
inline constexpr int kPostNavLinks = 2;
// Link density from which a block of menu links goes.
inline constexpr double kLinkBlockDensity = 0.8;
// Link density of a headline list under a "related" heading or of a
// numbered headline box.
inline constexpr double kRecircLinkDensity = 0.3;
// Prose outside listings that makes an article of its own beside them,
// in words and as a share of the listings' words.
inline constexpr int kArticleBesideWords = 100;
inline constexpr double kArticleBesideShare = 0.25;
// A block of prose of a story's length: beside it a feed of teasers is
// no hub.
inline constexpr int kStoryBlockWords = 300;
// Words from which a named block that is not link-heavy stays.
inline constexpr int kNamedKeepWords = 150;
// "card-row": a block named as a listing stays by its length unless it is
// a row of kFewestCards or more alike cards (a heading and a link each, at
// most kCardWords words) that hold kCardRowShare of its words or more.
inline constexpr int kCardWords = 80;
inline constexpr double kCardRowShare = 0.8;
// Alike siblings from which blocks named for reviews, holding half the
// root between them, are the entries of a page that reviews several
// products, not its buyers' reviews of one.
inline constexpr int kReviewedItems = 3;
// Share of the root in blocks named only for presenting (promos, banners,
// carousels, cards) from which they are a landing page's own sections.
inline constexpr double kFeatureShare = 0.25;
// Below it, from this share on a page that is no product page and holds
// no story, the presentation blocks of text stay: this many words or
// more, at most this link density.
inline constexpr double kFeatureTextShare = 0.1;
inline constexpr int kFeatureTextWords = 10;
inline constexpr double kFeatureTextLinks = 0.25;
// Prose outside a comment thread or a shop's grid that makes an article
// beside it.
inline constexpr int kProseBesideWords = 50;
// Share of a block's words in repeated comment items that makes it a
// thread.
inline constexpr double kThreadShare = 0.6;
// How many levels above a post's article its wrapper (the list item of
// the thread's list, beside the author's card) may sit.
inline constexpr int kPostWrapLevels = 4;
// A quote in a reply of at least this many words, this share of whose
// word 4-grams the page showed before it, is a copy of an earlier post.
inline constexpr int kQuoteCopyWords = 8;
inline constexpr double kQuoteCopyShare = 0.8;
// A field of a poster's card ("Posts: 1,077") holds at most this many
// words, its label's among them; a thread's cards show each of at least
// two labels this many times.
inline constexpr int kPosterFieldWords = 8;
inline constexpr int kPosterFieldRepeats = 2;
// A post's control (a "Reply" link) that the root shows this many times
// is one a post, the thread's furniture.
inline constexpr int kPostActionRepeats = 3;
// A poster's card beside a post (name, title, badges) holds at most this
// many words; a longer block named so is no card.
inline constexpr int kPosterCardWords = 30;
// Share of a narrow-screen block's word 4-grams found again elsewhere
// that makes it a copy.
inline constexpr double kCopyShare = 0.8;
// The most words of a question whose folded answer follows it.
inline constexpr int kFoldedQuestionWords = 40;
// Share of a block's word 4-grams an earlier sibling holds, and the most
// its word count may differ from that sibling's (as a share of the larger),
// that make it another layout's copy of that sibling.
inline constexpr double kNearCopyShare = 0.9;
inline constexpr double kNearCopySpread = 0.25;
// The most earlier siblings opening alike a block is compared with.
inline constexpr int kNearCopiesMost = 8;
// Words under which a narrow grid column goes as a sidebar.
inline constexpr int kSidebarWords = 20;
// Words after a teaser grid under which it closes the root.
inline constexpr int kTrailingWords = 20;

// The blocks after the story's container in the root (story-tail, mode
// "clean"). The container is the lowest element holding container_share
// of the root's prose, when the root holds least_prose words of it or
// more; it reads as a story when it holds story_paragraphs paragraphs of
// paragraph_words words or more. What stands after it in the root, outside
// it, is the template's: a site's questions and answers, its service
// cards, a sign-up box, a disclaimer, other stories. A paragraph of
// paragraph_after_words or more standing after it as a sibling of the
// container or of its wrappers says the story goes on there, and the
// tail stays. The same container bounds the lead (story-lead): what stands
// before it in the root but the title heading and wordless pictures goes,
// unless a paragraph of paragraph_after_words or a block holding
// paragraph_words of prose stands there (the story begins before it).
struct StoryTail {
  double container_share = 0.6;
  int least_prose = 150;
  int story_paragraphs = 4;
  int paragraph_words = 20;
  int paragraph_after_words = 8;
  // The most words of a line of the lead above a standfirst.
  int lead_line_words = 12;
};
inline constexpr StoryTail kStoryTail;

}  // namespace quarn::extract::semantic_detail
