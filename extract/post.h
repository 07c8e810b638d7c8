// Leaner Markdown for agents and terminals: formatting marks stripped and
// the text cut to a number of characters. The patterns are compiled once
// and shared; every function is safe to call concurrently.
#pragma once

#include <string>
#include <string_view>

namespace quarn::extract {

// StripMarkdown when strip is set, then Truncate to max_chars. Markdown
// handed over by move comes back without a copy when neither changes it.
std::string PostProcess(std::string markdown, bool strip, int max_chars);

// Bold, italic, link, image, heading and inline-code marks removed, and
// soft hyphens (U+00AD) outside fenced code; fenced code blocks kept
// exactly.
std::string StripMarkdown(std::string_view markdown);
// The same text as a view: of markdown itself when nothing in it can
// change, else of kept, which it fills. Valid while both are.
std::string_view StripMarkdown(std::string_view markdown, std::string& kept);

namespace strip_detail {
// Two of StripMarkdown's steps as plain scans of valid UTF-8, each giving
// what its pattern's ReplaceAllString gives: every link
// \[([^\]]+)\]\([^)\s]*(?:\s+"(?:\\.|[^"\\])*")?\) as its text ($1), and every
// heading line (?m)^#{1,6}\s+(.+)$ as its words ($1).
std::string LinkTexts(std::string_view text);
std::string HeadingTexts(std::string_view text);
}  // namespace strip_detail

// The first max characters (code points; an invalid byte counts as one)
// followed by "\n\n[truncated]" when the text is longer, invalid bytes of
// the kept part as U+FFFD; max <= 0 means no limit. The cut never splits a
// Markdown construct it can keep whole: it moves back before a link or an
// image it would fall in, and before a fence line, and a code block left
// open is closed ahead of the marker. Nor does it end on a block marker
// whose text it cut off (a heading's hashes, a list or quote marker, a
// fence with no line of code): it moves back to the start of that line.
// When nothing is left the whole answer is "[truncated: the first block
// does not fit in N characters]".
std::string Truncate(std::string_view text, int max);

// The words of a text as the extractor counts them: pieces between white
// space that hold a letter or a digit, and every Han or kana character
// alone (Chinese and Japanese put no spaces between words). The figure
// the front ends show beside a page.
int WordCount(std::string_view text);

// Truncate for HTML: the cut moves back before a tag or a character
// reference it would split, so the marker comes after whole markup.
std::string TruncateHTML(std::string_view html, int max);

}  // namespace quarn::extract
