// The later copies of a stretch of the answer's text taken out
// (withoutRepeatedParagraphs, its rows kRepeatedParagraphs).
// Everything here is a pure function of its arguments: any thread may call
// it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"

namespace quarn::extract {

// A paragraph the answer holds again word for word (repeated_paragraph):
// a layout's second copy of the text (a tab or accordion set beside the
// story holding its sections again, a phone layout's copy) that the
// pruning did not see as one, its containers being shaped apart. A copy
// is a run of at least copy_run_lines lines of copy_line_words words or
// more that stood earlier in the same order (outside fenced code and
// tables), and it goes; a paragraph said again alone (a pull quote, a
// filler line a demonstration repeats) stays, and so do shorter lines
// (labels, "Read more"), unless it holds copy_alone_words words or more:
// a block of that length said again word for word is a slide's or a
// tab's copy of it (a carousel whose every slide carries the same
// statement), no quote. Then the same for runs of card_line_words words
// or more a line: a card's title, byline and date said again (a grid's
// copy for another screen width, a featured row that repeats the feed's
// first cards); here the lines that open a list's entries are no part of
// a run, as a price plan's features said again under the next plan are
// the plan's own. Mode "clean", pages with sectioning elements: on a
// classic page a story printed twice is the reference's too.
struct RepeatedParagraphs {
  int copy_line_words = 20;
  int copy_run_lines = 3;
  int copy_alone_words = 100;
  int card_line_words = 4;
};
inline constexpr RepeatedParagraphs kRepeatedParagraphs;

// The Markdown without the later copies of its repeated paragraphs
// (RepeatedParagraphs); nullopt when none repeats.
std::optional<std::string> withoutRepeatedParagraphs(std::string_view markdown);

// The registry's rows whose functions and records repeated_paragraphs.cpp defines (rules.h).
std::span<const RuleSite> repeatedParagraphsRuleSites();

}  // namespace quarn::extract
