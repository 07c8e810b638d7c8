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
// the answer's Markdown. Every rule can be left out (RulesOff). The row
// whole, with its functions and records, is ExtractorRules() (rule_rows.h).
struct RuleText {
  std::string_view name;      // as RulesOff, the explain tool and the benches know it
  std::string_view phase;     // "prepare", "root", "prune", "weigh", "extent" or "markdown"
  std::string_view summary;   // what it does, in a line
  std::string_view fixtures;  // the quality fixtures that show it, space-separated
};

// Every rule's text, in the order the extraction meets them.
std::span<const RuleText> RuleTexts();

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

// A rule's functions and the records of its thresholds, named in the file
// that defines them: each name in QUARN_RULE_NAMES must denote a function,
// member function or object there, so that a rename fails the build, and
// the row shows the names as written. A row may have sites in several
// files; rule_rows.cpp joins them in its order of the files.
struct RuleSite {
  ruleId id;
  std::string_view functions;   // "" when the row names none here
  std::string_view limits;      // the records and constants of its thresholds ("" when none)
  std::string_view lists = {};  // the word lists it reads, by their names in wordLists()
};

#define QUARN_RULE_NAMED_(x) static_cast<void>(sizeof(&x)),
#define QUARN_RULE_1_(a) QUARN_RULE_NAMED_(a)
#define QUARN_RULE_2_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_1_(__VA_ARGS__)
#define QUARN_RULE_3_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_2_(__VA_ARGS__)
#define QUARN_RULE_4_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_3_(__VA_ARGS__)
#define QUARN_RULE_5_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_4_(__VA_ARGS__)
#define QUARN_RULE_6_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_5_(__VA_ARGS__)
#define QUARN_RULE_7_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_6_(__VA_ARGS__)
#define QUARN_RULE_8_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_7_(__VA_ARGS__)
#define QUARN_RULE_9_(a, ...) QUARN_RULE_NAMED_(a) QUARN_RULE_8_(__VA_ARGS__)
#define QUARN_RULE_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, n, ...) QUARN_RULE_##n##_
// The names, each checked to name something, as one text ("a, b").
#define QUARN_RULE_NAMES(...) \
  (QUARN_RULE_COUNT_(__VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1)(__VA_ARGS__) #__VA_ARGS__)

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
