// The thresholds of the named-chrome passes and of the thread passes
// (kNamedChrome), which prune_named.cpp and prune_posts.cpp read beside
// limits.h's.
// Constants only: any thread may read them.
#pragma once

#include <cstddef>

namespace quarn::extract::semantic_detail {

// The thresholds of the named-chrome and thread passes beside limits.h's.
struct NamedChrome {
  // "comments": a comment item counts as the thread's when
  // item_repeats or more comment items of its tag share its parent; a
  // block outside the thread is shaped as its posts when its class
  // stands post_part_repeats times or more in the thread's items.
  int item_repeats = 2;
  int post_part_repeats = 2;
  // "poster-fields": the fields stand beside parents_per_repeat times
  // kPosterFieldRepeats posts or more.
  size_t parents_per_repeat = 2;
  // "post-badges": a post's number is "#" and digits, at most
  // post_number_bytes long; an avatar's initial is at most
  // initial_letters letters.
  size_t post_number_bytes = 7;
  size_t initial_letters = 2;
  // A grid column narrower than grid_columns (the whole row) laid out
  // beside one of its width makes a row.
  int grid_columns = 12;
  // "card-row": the cards are at least card_row_alike_share of their
  // parent's children.
  double card_row_alike_share = 0.5;
  // "named": a block named as a listing that links nowhere and holds
  // own_matter_words words or more outside its headings is the page's
  // own matter (a recipe's ingredients in a "content-list", a story's
  // standfirst in a "teaser-text"), not a list of other pages; an empty
  // shell a script fills (a heading alone) still goes, and so does the
  // caption of a list of links beside it (a sibling of the block or of
  // its parent, link-heavy with own_matter_links links or more: a
  // carousel's subtitle).
  int own_matter_words = 10;
  int own_matter_links = 1;
};

inline constexpr NamedChrome kNamedChrome;

}  // namespace quarn::extract::semantic_detail
