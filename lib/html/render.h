// HTML5 serialisation of a tree.
//
// The output follows the HTML fragment-serialisation algorithm: void
// elements get no end tag; raw-text elements (script, style, xmp, iframe,
// noembed, noframes, plaintext, noscript) are written literally; text
// escapes &, <, >, U+00A0; attribute values escape &, ", U+00A0; a <pre>,
// <textarea> or <listing> whose text starts with a line feed gets an extra
// one. Parsing the output again gives the same tree.
//
// Escape writes a string as the serialiser writes text or an attribute
// value, for markup built by hand.
//
// Thread safety: safe on const trees from several threads.
#pragma once

#include <string>
#include <string_view>

#include "lib/html/dom.h"

namespace quarn::lib::html {

// The node with its subtree.
std::string OuterHTML(const Node* n);
// The node's children.
std::string InnerHTML(const Node* n);
// The whole document, doctype included.
std::string Render(const Document& doc);

// Where an escaped string goes: element text, or an attribute value in
// double quotes.
enum class Escaping { Text, Attribute };
// Appends s to out escaped as the serialiser escapes it at that place.
void AppendEscaped(std::string& out, std::string_view s, Escaping where);

}  // namespace quarn::lib::html
