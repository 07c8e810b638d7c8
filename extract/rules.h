// The extractor's registry of rules, as the pipeline, the semantic
// strategy and its pruning passes ask it: its rows (ExtractorRules), the
// switches that leave rules out (RulesOff), and one value per row, in the
// table's order, so that a rule's switch is one bit of RulesOff. The table
// is constant; any thread may read it.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace quarn::extract {

// One rule of the extractor: a judgement of the pipeline, of the
// semantic strategy's root choice or of its pruning passes, or a step over
// the answer's Markdown. Every rule can be left out (RulesOff).
struct RuleRow {
  std::string_view name;      // as RulesOff, the explain tool and the benches know it
  std::string_view phase;     // "prepare", "root", "prune", "weigh", "extent" or "markdown"
  std::string_view summary;   // what it does, in a line
  std::string_view function;  // the function that judges
  std::string_view limits;    // the record of its thresholds and word lists ("" when none)
  std::string_view fixtures;  // the quality fixtures that show it, space-separated
};

// Every rule of the registry, in the order the extraction meets them.
std::span<const RuleRow> ExtractorRules();

// The rules an Extractor leaves out; none by default. With none left out
// the extraction is the product's.
class RulesOff {
 public:
  static constexpr size_t kMaxRules = 128;
  RulesOff() = default;
  // Fails with `no extraction rule is named "<name>"` for a name the
  // registry does not hold.
  static Result<RulesOff> Named(std::span<const std::string_view> names);
  // The same from a comma-separated list (spaces around names ignored).
  static Result<RulesOff> Parse(std::string_view list);
  // Whether the row at this index of ExtractorRules() is left out.
  bool Off(size_t row) const { return row < kMaxRules && off_.test(row); }
  bool empty() const { return off_.none(); }
  // The names left out, in the registry's order.
  std::vector<std::string_view> Names() const;

 private:
  std::bitset<kMaxRules> off_;
};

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
