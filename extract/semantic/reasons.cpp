/*
 * Maps the extractor's reasons to the names, pass families and descriptions they are traced with.
 * The data is one compile-time array whose position is the key: an enumerator's numeric value is
 * the index of its row, so a lookup is a plain array access with no search. That holds only while
 * the rows follow the declaration order in the header, which two static assertions test during
 * compilation. Adding, moving or removing a reason therefore means making the same change at the
 * same place in the enum and in the array. Callers reach the rows through two accessors, one
 * giving a view of the whole array and one the name of a single reason.
 */
#include "extract/semantic/reasons.h"

#include <array>

namespace quarn::extract::semantic_detail {

namespace {

using enum reason;

// A row is filled by position, as value, name, family and description. Name, family and
// description are all string views, so swapping two of them still compiles and shows only in the
// output. The trace name is written out and not derived: most are the enumerator with hyphens, but
// item_menu is traced as "menu-items". A description opening with "keeps:" or "rewrites:" marks a
// row that removes nothing, and the name alone does not tell this, since presented_text and
// layout_column keep blocks without a "-keep" suffix. Rows of one family need not be neighbours:
// grid_sidebar is "named" but stands before the comments rows, so code grouping by family cannot
// assume one run.
constexpr std::array kReasons = std::to_array<reasonRow>({
    {math_fallback, "math-fallback", "structure", "a formula's fallback image beside its text"},
    {non_content, "non-content", "structure",
     "scripts, styles, embeds, media and form fields: nothing a reader reads"},
    {landmark, "landmark", "structure",
     "navigation, footers, dialogs, banners, search and alert regions"},
    {item_menu, "menu-items", "structure",
     "a menu known by its items' role (a dropdown the scripts open): controls, not entries"},
    {fill_in_form, "fill-in-form", "structure",
     "a form of three fields or more without prose (a lead form)"},
    {filter_panel, "filter-panel", "structure",
     "a listing's panel of tick boxes, a few words each, that narrows it (brand, size, price)"},
    {tablist, "tablist", "structure", "a tab strip that switches no panel of the text"},
    {sign_up, "sign-up", "structure",
     "a newsletter's e-mail form with its heading and blurb, beside an article"},
    {form, "form", "structure", "a form of fewer than 15 words"},
    {button, "button", "structure", "a button that opens no folded text"},
    {panel_elsewhere, "panel-elsewhere", "structure",
     "a button whose panel the root does not hold, or holds empty (filled on a click)"},
    {spacer, "spacer", "structure", "an image of one pixel or none"},
    {script_link, "script-link", "structure", "a short link that runs a script"},
    {aside_teaser, "aside-teaser", "structure", "a box in the story that is one card for another"},
    {link_preview, "link-preview", "structure",
     "a box previewing a page of another site that a post links (its title and description)"},
    {aside, "aside", "structure", "a short or chrome-named aside"},
    {aside_links, "aside-links", "structure", "an aside of links without prose"},
    {description_drawer_keep, "description-drawer-keep", "structure",
     "keeps: a product page's drawer headed as the product's description"},
    {sr_only, "sr-only", "hidden", "short or link-heavy text for screen readers only"},
    {hidden, "hidden", "hidden", "a block hidden by an attribute or its inline style"},
    {hidden_bulk_keep, "hidden-bulk-keep", "hidden",
     "keeps: half the root's words hidden inline, which the page's scripts show"},
    {folded_text_keep, "folded-text-keep", "hidden",
     "keeps: a hidden block of prose right after its heading, which a click shows"},
    {hidden_class, "hidden-class", "hidden",
     "a block a class hides: short, link-heavy, chrome-named or a field dump"},
    {hidden_in_chrome, "hidden-in-chrome", "hidden",
     "a block a class hides in small chrome-named furniture (a poster card's dropdown)"},
    {aria_hidden, "aria-hidden", "hidden", "a block hidden from screen readers"},
    {aria_hidden_label_keep, "aria-hidden-label-keep", "hidden",
     "keeps: the shown parts of a link's summing label"},
    {sr_figure_keep, "sr-figure-keep", "hidden",
     "keeps: the screen-reader words of a figure whose shown form is hidden from them"},
    {repeated_copy, "repeated-copy", "hidden", "another layout's word-for-word copy of a block"},
    {narrow_screen_copy, "narrow-screen-copy", "hidden",
     "the phone layout's copy of text the root holds again"},
    {short_time_form, "short-time-form", "hidden",
     "the short form of a time written in a long and a short form (\"1 yr\")"},
    {cloaked_template, "cloaked-template", "hidden",
     "a script framework's cloaked template, its placeholders not yet filled in"},
    {machine_tokens, "machine-tokens", "hidden",
     "a product page's run of identifiers between single letters: text its style sheet hides"},
    {author_box, "author-box", "authors", "the author's marked-up card after the article"},
    {about_author, "about-author", "authors",
     "a card labelled \"About the author\" after the story"},
    {author_bio, "author-bio", "authors", "a short biography that opens with the author's name"},
    {grid_sidebar, "grid-sidebar", "named", "a narrow grid column beside a wide one"},
    {comments, "comments", "comments", "comment-named blocks"},
    {comment_thread, "comment-thread", "comments",
     "a thread of comment items longer than the article beside it"},
    {thread_keep, "thread-keep", "comments",
     "keeps: a thread whose prose beside it is a post shaped as its replies"},
    {thread_alone_keep, "thread-alone-keep", "comments",
     "keeps: a thread beside which only class-hidden text stands"},
    {quoted_copy, "quoted-copy", "comments",
     "a reply's quote of text the page showed before it (an earlier post)"},
    {reply_preview, "reply-preview", "comments",
     "a reply's preview, clamped to a line or a few, of the post it answers"},
    {reply_subject, "reply-subject", "comments",
     "a reply's subject line: the topic's title behind \"Re:\""},
    {poster_fields, "poster-fields", "comments",
     "the labelled fields of a poster's card beside each post (posts, join date)"},
    {post_action, "post-action", "comments",
     "a control each post of a thread carries (\"Reply with quote\", \"Report\")"},
    {post_badge, "post-badge", "comments",
     "a mark each poster's card shows (\"Members\", \"Original Poster\", \"Offline\")"},
    {post_number, "post-number", "comments",
     "a post's number standing alone as its permalink (\"#12\"), once a post"},
    {avatar_initial, "avatar-initial", "comments",
     "the letter a default avatar draws (an image stand-in labelled with the poster's name)"},
    {named, "named", "named", "a block named as chrome or as a listing"},
    {card_row, "card-row", "named",
     "a block named as a listing that is a row of alike cards (an image, a headline, a "
     "blurb, a link each), of any length"},
    {poster_name_keep, "poster-name-keep", "named",
     "keeps: the poster's name out of a poster's card named as chrome"},
    {buyer_reviews, "buyer-reviews", "named",
     "a product page's reviews by its buyers, of any length"},
    {listing_header, "listing-header", "named", "the header a dropped listing opens with"},
    {listing_keep, "listing-keep", "named", "keeps: listings that are the page"},
    {features_keep, "features-keep", "named",
     "keeps: presentation blocks (promos, carousels, cards) that make the page"},
    {presented_text, "presented-text", "named",
     "keeps: a presentation block of text on a page of a few such blocks"},
    {layout_column, "layout-column", "named",
     "keeps: a block named for its column in a row of such columns"},
    {entry_rating_keep, "entry-rating-keep", "named",
     "keeps: a rating-named score of one entry of a list"},
    {slides, "slides", "feeds", "a slide show's list, its items counted k/N"},
    {live_feed, "live-feed", "feeds", "a live feed of timed entries in a sidebar"},
    {phrase, "phrase", "phrases", "a feedback, sign-up or support appeal"},
    {ad_label, "ad-label", "phrases", "an ad slot's label"},
    {loading_label, "loading-label", "phrases",
     "the stand-in text of a part the page's scripts fill in (\"Loading...\")"},
    {disclosure, "disclosure", "phrases", "an affiliate or views disclosure"},
    {tags, "tags", "phrases", "a story's tags or sections after a label"},
    {sign_in, "sign-in", "phrases", "an invitation to sign in before taking part"},
    {post_navigation, "post-navigation", "phrases", "links to the posts before and after this one"},
    {skip_link, "skip-link", "phrases", "a link that skips to the page's furniture"},
    {toc, "toc", "link-blocks", "a table of contents of in-page links"},
    {teasers, "teasers", "link-blocks", "a grid of cards for other pages"},
    {headed_teasers, "headed-teasers", "link-blocks",
     "a grid of cards under its own heading (counted by the hub test)"},
    {link_block, "link-block", "link-blocks", "a block made mostly of menu links"},
    {other_products, "other-products", "links",
     "a product page's grid of other products, each card a price and a link"},
    {hub_keep, "hub-keep", "link-blocks",
     "keeps: the listings of a hub page (traced as hub-keep:<reason>)"},
    {entries_keep, "entries-keep", "link-blocks", "keeps: teaser grids that are the page"},
    {paged_grid_keep, "paged-grid-keep", "link-blocks",
     "keeps: a grid of cards the page's pagination follows, the listing itself"},
    {permalink, "permalink", "link-blocks", "a heading's permalink anchor"},
    {layout_table, "layout-table", "clean-up", "rewrites: a layout table into blocks"},
    {last_entry_heading_keep, "last-entry-heading-keep", "clean-up",
     "keeps: the title that closes the last entry of a list, as each entry's does"},
    {orphan_heading, "orphan-heading", "clean-up",
     "a heading or trailing label with no content after it"},
});

// Compares each row's enumerator, converted to a number, with the row's index. The enumerators
// have no explicit values, so they count up from 0: math_fallback is 0, non_content 1, landmark 2.
// If the non_content and landmark rows were swapped, index 1 would hold the value 2 and the result
// would be false. A row left out in the middle fails too, because the row after it then sits one
// place too early, and so does a repeated row, because one value cannot equal two indexes. The
// cast is needed because a scoped enum does not convert to an integer by itself.
constexpr bool inEnumOrder() {
  for (size_t i = 0; i < kReasons.size(); ++i)
    if (static_cast<size_t>(kReasons[i].value) != i) return false;
  // Getting here proves the order of the rows present, not that the last ones are there: a table
  // cut short after landmark would still match at 0, 1 and 2. The length is tested separately for
  // that reason.
  return true;
}
// Evaluated by the compiler, so the test costs nothing at run time and a row out of place stops
// the build instead of giving a reason another one's name.
static_assert(inEnumOrder(), "the reason table follows the enum");
// Takes the number of reasons from the last enumerator, plus one because counting starts at 0.
// This relies on orphan_heading staying last in the enum: a reason declared after it would not be
// counted here, and its value would index past the end of the array. Put new reasons before it, or
// name the new last one here.
static_assert(kReasons.size() == static_cast<size_t>(orphan_heading) + 1);

}  // namespace

// The span points at the constant array itself, which lives as long as the program, so nothing is
// copied and a caller may hold on to it. As the array is local to this source file, this is how
// other code walks the rows.
std::span<const reasonRow> reasonTable() {
  return kReasons;
}

// The index is not checked at run time, so the argument must be a declared enumerator that has its
// row; a number cast to the enum from elsewhere could read outside the array. For landmark the
// index is 2 and the result "landmark". The view returned refers to a string literal and stays
// valid for the whole run.
std::string_view reasonName(reason why) {
  return kReasons[static_cast<size_t>(why)].name;
}

}  // namespace quarn::extract::semantic_detail
