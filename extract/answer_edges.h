// The answer's edges tidied: the headline at its top that says its title
// again (withoutTitleHeadline, its rows kTitleHeadline) and the heading
// left at its end with nothing after it (withoutTrailingHeading).
// Everything here is a pure function of its arguments: any thread may call
// it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "extract/rules.h"

namespace quarn::extract {

// The headline that says the answer's title again: a heading among the
// first lead_lines lines of the text (blank ones aside), before any line of
// prose, whose words are the title's (case, punctuation and white space
// aside). The title is the page's <title> less the site's name, or the h1
// it begins with; the answer carries it apart from its text, so in mode
// "clean" the text does not open by repeating it (rescue-title). Where the
// site's name stayed on the title (a title with a date before the
// headline, "08.11.2021 | Headline: Site"), a heading of part_words words
// or more that opens the title's words, and holds at least part_share of
// them, says it too.
struct TitleHeadline {
  int lead_lines = 3;
  int part_words = 4;
  double part_share = 0.6;
};
inline constexpr TitleHeadline kTitleHeadline;

// The Markdown without its headline that repeats title (TitleHeadline);
// nullopt when it holds none or the title is empty.
std::optional<std::string> withoutTitleHeadline(std::string_view markdown, std::string_view title);
// The bytes withoutTitleHeadline takes out of the Markdown, [first, second).
std::optional<std::pair<size_t, size_t>> titleHeadlineSpan(std::string_view markdown,
                                                           std::string_view title);

// The Markdown without the heading that ends it (orphan_headings): a
// heading with nothing of its own after it (thematic breaks aside) whose
// list or section went in a later step than the root's pruning (the
// story's extent, readability's cleaning). A heading wholly its link (a
// card's title set last), a tail of two headings or more (an outline of
// sections the page left empty) and a text of headings alone stay;
// nullopt when nothing goes.
std::optional<std::string> withoutTrailingHeading(std::string_view markdown);

// The registry's rows whose functions and records answer_edges.cpp defines (rules.h).
std::span<const RuleSite> answerEdgesRuleSites();

}  // namespace quarn::extract
