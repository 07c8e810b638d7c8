// The answer's Markdown read line by line, as the weighing of the semantic
// root against readability's article, the story's extent and the answer's
// tidying read it: the words of a line and of its links, and the tests of
// a line (a heading, a list's entry, a picture and its credit, the end of
// a sentence, a paragraph of prose).
// Everything here is a pure function of its arguments: any thread may call
// it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::extract {

// How many of the text's fields (runs between white space, as
// base::NextField reads them) hold a word (wordsIn): the words of a text
// as the weighing of the article against the root counts them.
int bagWords(std::string_view text);

// The words of the link texts of a line of Markdown ("[text](target)").
int linkWordsIn(std::string_view line);

// Whether a line of Markdown is an entry of a list or continues one: it
// opens with a list marker or is indented under one.
bool listLine(std::string_view line);

// The texts a picture's line of Markdown gives its image, lower-cased with
// its spaces folded: the alternative text and the title; none when the
// line is more than the picture.
std::vector<std::string> pictureTexts(std::string_view line);

// Whether a line carries a picture's credit: a copyright mark with a name
// after it, or a credit label closing it.
bool creditMark(std::string_view line);

// Whether a line of Markdown is a heading ("## Title"), not a tag ("#news").
bool isHeadingLine(std::string_view line);

// The words of the link texts of a line of Markdown whose targets are
// places in the same page: the entries of a table of contents.
int inPageLinkWordsIn(std::string_view line);

// Whether a line of Markdown is a picture linked to its own file, at full
// size, not to a page.
bool linkedToFullSize(std::string_view t);

// Where a sentence of a line's text ends (a stop with its closers ending
// the text or followed by a space, or a colon ending the text); npos when
// none does.
size_t sentenceEnd(std::string_view plain);

// The first word of a text, lower-cased ("" when it has none).
std::string firstWord(std::string_view text);

// A line of Markdown without its images, whose alternative text is no link
// text: line itself when it has none, else out (which it fills).
std::string_view withoutImages(std::string_view line, std::string& out);

// Whether a line of Markdown is a paragraph of prose, as the story's
// extent reads it (prose_line_words words or more, under half of them
// link text, holding the end of a sentence).
bool proseLine(std::string_view line);

}  // namespace quarn::extract
