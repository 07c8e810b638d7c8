// The extractor's registry of rules, as the pipeline, the semantic
// strategy and its pruning passes ask it: one value per row of
// ExtractorRules() (extract.h), in the table's order, so that a rule's
// switch is one bit of RulesOff. The table is constant; any thread may
// read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/extract.h"

namespace quarn::extract {

// Every rule, in the order of the registry's rows (rules.cpp).
enum class ruleId : uint8_t {
  // prepare
  runaway_title,
  // root
  main_region,
  main_text_after,
  main_grid_after,
  main_article,
  article_modules,
  article_root,
  one_of_many,
  thread_posts,
  outside_modal,
  uniform_sections,
  prose_descent,
  teaser_grid_after,
  consent_notice,
  page_notice,
  entries_beside,
  one_entry_of_many,
  sections_at_body,
  product_sections,
  entry_list_root,
  body_root,
  table_root,
  only_page_title,
  rescue_title,
  // prune: the rows of kPasses, in their order
  hidden_class,
  find_sign_ups,
  find_fill_in_forms,
  find_filter_panels,
  find_paged_grids,
  find_author_sources,
  embeds,
  forms,
  disclosure_buttons,
  spacers,
  hidden,
  narrow_screen_copies,
  short_time_forms,
  repeated_siblings,
  repeated_product_copies,
  machine_tokens,
  recount,
  card_title_copies,
  asides,
  author_boxes,
  about_author,
  name_led_bios,
  hub_test,
  grid_sidebars,
  quoted_copies,
  reply_subjects,
  poster_fields,
  post_actions,
  post_badges,
  comments,
  named,
  slide_counters,
  skip_links,
  loading_labels,
  phrases,
  policy_sections,
  sign_in_prompts,
  post_navigation,
  tocs,
  link_blocks,
  filter_panels,
  other_products,
  story_tail,
  permalinks,
  layout_tables,
  orphan_headings,
  side_by_side_items,
  // prune: judgements inside the passes
  card_link_twin_keep,
  sr_figure_keep,
  thread_keep,
  thread_alone_keep,
  entry_rating_keep,
  last_entry_heading_keep,
  // weigh
  article_over_landmark,
  article_over_root,
  lead_headings_only,
  article_one_item,
  thread_in_root,
  raw_table_fallback,
  // extent
  story_extent,
  break_lines,
  thread_cut,
  readability_extent,
  repeated_caption,
  // markdown
  repeated_paragraph,
  tidy_markdown,
  count_
};

inline constexpr size_t kRuleCount = static_cast<size_t>(ruleId::count_);
static_assert(kRuleCount <= RulesOff::kMaxRules);

// Whether the rule runs under these switches.
inline bool ruleOn(const RulesOff& off, ruleId id) {
  return !off.Off(static_cast<size_t>(id));
}

// The first pass row and the number of pass rows: the prune phase holds
// kPasses' rows in their order.
inline constexpr size_t kFirstPassRule = static_cast<size_t>(ruleId::hidden_class);
inline constexpr size_t kPassRules =
    static_cast<size_t>(ruleId::side_by_side_items) - kFirstPassRule + 1;

}  // namespace quarn::extract
