// The story's extent in the answer's Markdown: from the first block
// holding a paragraph of prose to the last, with what belongs to the story
// around them (storyExtent), the readers' thread under it cut off. Its
// limits are kArticleOverRoot's (article_over_root_limits.h). The names in
// parentheses are the rules of the registry (extract/rules.cpp) that a
// caller's RulesOff can leave out, written with "-" for "_"
// (story_extent: "story-extent").
// Everything here is a pure function of its arguments: any thread may call
// it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"

namespace quarn::extract {

// Which line breaks the story's extent reads as blocks (break_lines).
enum class BreakLines { kNone, kCells, kBreaks };

// The story's extent in the Markdown of the weighed branch's answer: from
// the first block holding a paragraph of prose to the last, with what
// belongs to the story around them; the text whole when it is no story.
// thread_went, when given, says whether a readers' thread after the story
// went (thread_cut).
// thread_at, when given, is where the thread starts in the Markdown (npos
// when none went).
// readability_alone: the Markdown is readability's own answer
// (readability_extent).
// lines: the Markdown is a text's line breaks read as blocks
// (breakLinesAsBlocks); the story is its longest run of paragraphs.
// off: the rules left out (thread-cut, repeated-caption).
// standing: the Markdown is the answer of a root that stands as it is (a
// landmark's, or one on a page with sectioning elements; see
// prose_line_words in kArticleOverRoot).
// nullopt where the answer would be as long as markdown: the text stays
// whole, and no copy of it is made.
std::optional<std::string> storyExtent(std::string_view markdown, bool* thread_went = nullptr,
                                       size_t* thread_at = nullptr, bool readability_alone = false,
                                       BreakLines lines = BreakLines::kNone,
                                       const RulesOff& off = {}, bool standing = false);

// storyExtent over a text held in markdown, with no thread_at and no line
// breaks read as blocks: markdown becomes the story, written over its own
// bytes, so that a long page's answer is not held twice. Whether it
// changed, as storyExtent's answer differing in size from markdown says
// (markdown is left as it was otherwise).
bool storyExtentInPlace(std::string& markdown, bool* thread_went = nullptr,
                        bool readability_alone = false, const RulesOff& off = {},
                        bool standing = false);

// The registry's rows whose functions and records story_extent.cpp defines (rules.h).
std::span<const RuleSite> storyExtentRuleSites();

}  // namespace quarn::extract
