// Code-block normalisation.
//
// Every <pre> of a page is rewritten into one form: the <pre> holds exactly
// one <code> whose only child is the code's plain text with real line
// feeds, and whose class is the language token when the page gave one.
// Line-number gutters (as table cells or spans), copy buttons, scripts and
// hidden parts leave no text. The tables are fixed; everything is safe to
// call concurrently on separate documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/html/dom.h"

namespace quarn::extract {

// Rewrites the <pre> elements of an HTML page; HTML without "<pre" comes
// back unchanged, otherwise the whole document serialised.
std::string normalizeCodeBlocks(std::string_view html);
// The same on a parsed page, in place.
void normalizeCodeBlocksIn(lib::html::Document& doc);

// Replaces two-cell tables made of a line-number gutter and a code cell by
// the code cell's element children.
void unwrapLineNumberTables(lib::html::Document& doc);

// Appends the code text below node to buf (an iterative walk).
void writeCodeText(std::string& buf, const lib::html::Node* node);

// The class token naming the pre's language (lib::markdown's
// CodeLanguageClass: a "language-" or "lang-" token as written, else
// "language-X" from data-language, "brush: X" or a highlighter's
// "highlight-X" wrapper); "" when none.
std::string codeLanguage(const lib::html::Node* pre);

// True for an element whose content never counts as code text.
bool hiddenCodeNode(const lib::html::Node* n);
// True for <pre> and <code>.
bool codeContainer(const lib::html::Node* n);
// True when a class value has a line-number token.
bool lineNumberClass(std::string_view cls);

// True when an inline style hides the element (display none, visibility
// hidden or collapse, with !important honoured).
bool inlineHidden(std::string_view style);
// True when an inline style hides the element by display none alone (no
// visibility hidden or collapse): the form scripts undo to show it.
bool inlineDisplayNoneOnly(std::string_view style);
std::string stripCSSComments(std::string_view css);
std::vector<std::string> splitDeclarations(std::string_view css);

}  // namespace quarn::extract
