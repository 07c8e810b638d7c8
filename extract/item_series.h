// The series of like items a semantic root holds (a thread's posts, a
// list's entries), and whether readability's article is the text of one
// of them.
//
// On a page laid out without sectioning elements readability's scoring
// may pick the wordiest post of a thread, where the root holds every post
// beside it: that article is one item of the root's series, not the story
// the root holds with furniture around it, and the root stands
// (kItemSeries). itemSeriesIn reads the root before the pruning changes
// it; articleIsOneItem is a pure function of its arguments.
// Thread-safety: no state of its own; a document is read by one thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/rules.h"
#include "lib/html/dom.h"

namespace quarn::extract {

struct ItemSeries {
  // At least `items` element children of one element, of one tag, class
  // list and id once their digits are out ("windowbg", "msg1101"), of
  // item_words words or more each, under the root or its descendants
  // down to `depth` levels; paragraphs are no items. Each item is shaped
  // as a post (named so, or showing who wrote it or when, and no h1 or
  // h2): a story's layout cells and panels are alike too.
  int items = 3;
  int item_words = 20;
  int depth = 4;
  // The article is one item when this share of its words stands in the
  // item's text.
  // Only a later item counts: an article that is the first item (a
  // thread's opening post) is the series' start, where one that is a
  // later item (a reply) leaves out the items before it (the question
  // it answers).
  // An item of more than item_over_article times the article's words
  // holds more than the article (a wrapper of several posts).
  double article_in_item = 0.85;
  double item_over_article = 2;
};
inline constexpr ItemSeries kItemSeries;

// The word bags of the items of the root's wordiest series (empty when
// the root holds none).
struct SeriesWords {
  struct Item {
    std::unordered_map<std::string, int> bag;
    int words = 0;
  };
  std::vector<Item> items;
  int words = 0;
};
SeriesWords itemSeriesIn(const lib::html::Node* root);

// Whether the article's Markdown is the text of one item of the series
// after its first.
bool articleIsOneItem(const SeriesWords& series, std::string_view article_markdown);

// The registry's rows whose functions and records item_series.cpp defines (rules.h).
std::span<const RuleSite> itemSeriesRuleSites();

}  // namespace quarn::extract
