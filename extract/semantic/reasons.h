// Why the semantic extractor removes, keeps or rewrites a block: one value
// per rule, each with its trace name, what it removes and the family of
// passes it belongs to (the table in reasons.cpp). Every removal and every
// deliberate keep is traced under one of these. The table is constant;
// any thread may read it.
#pragma once

#include <span>
#include <string_view>

namespace quarn::extract::semantic_detail {

enum class reason {
  // structure
  math_fallback,
  non_content,
  landmark,
  item_menu,
  fill_in_form,
  filter_panel,
  tablist,
  sign_up,
  form,
  button,
  panel_elsewhere,
  spacer,
  script_link,
  aside_teaser,
  link_preview,
  aside,
  aside_links,
  description_drawer_keep,
  // hidden text and copies
  sr_only,
  hidden,
  hidden_bulk_keep,
  folded_text_keep,
  folded_answer_keep,
  hidden_class,
  hidden_in_chrome,
  aria_hidden,
  aria_hidden_label_keep,
  card_link_twin_keep,
  sr_figure_keep,
  repeated_copy,
  card_title_copy,
  near_copy,
  narrow_screen_copy,
  short_time_form,
  cloaked_template,
  hover_card,
  machine_tokens,
  // authors
  author_box,
  about_author,
  author_bio,
  // named chrome and comments
  grid_sidebar,
  comments,
  comment_thread,
  thread_keep,
  thread_alone_keep,
  quoted_copy,
  reply_preview,
  reply_subject,
  poster_fields,
  post_action,
  post_badge,
  post_number,
  avatar_initial,
  named,
  card_row,
  poster_name_keep,
  buyer_reviews,
  listing_header,
  listing_keep,
  features_keep,
  presented_text,
  layout_column,
  text_class_keep,
  entry_rating_keep,
  // phrases and feeds
  slides,
  live_feed,
  phrase,
  ad_label,
  loading_label,
  policy_section,
  disclosure,
  tags,
  sign_in,
  post_navigation,
  skip_link,
  // link blocks
  toc,
  teasers,
  headed_teasers,
  link_block,
  other_products,
  story_tail,
  story_lead,
  hub_keep,
  entries_keep,
  paged_grid_keep,
  grid_continued_keep,
  permalink,
  // final clean-up
  layout_table,
  last_entry_heading_keep,
  orphan_heading,
};

struct reasonRow {
  reason value;
  std::string_view name;     // the trace name
  std::string_view family;   // the family of passes
  std::string_view removes;  // what it removes (or keeps, for a "-keep")
};

// Every reason, in the order of the enum.
std::span<const reasonRow> reasonTable();
std::string_view reasonName(reason why);

}  // namespace quarn::extract::semantic_detail
