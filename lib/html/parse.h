// Parsing HTML into a Document, and fragments in an element's context.
//
// The parser follows the HTML5 tree-construction rules, with these
// adjustments: a leading U+FEFF is dropped; <noscript> holds raw text, as in
// a browser with scripting on; start tags nested deeper than
// ParseOptions::max_depth open elements are left out (with their end tags),
// as browsers cap the tree depth, which keeps very deep pages linear to
// parse. Parsing never fails: any input gives a tree.
//
// Thread safety: the functions are safe to call concurrently.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/html/dom.h"

namespace quarn::lib::html {

struct ParseOptions {
  // The deepest nesting of open elements that reaches the parser; 0 turns
  // the limit off.
  int max_depth = 512;
};

// Parses a whole page (UTF-8).
std::unique_ptr<Document> Parse(std::string_view html, const ParseOptions& opts = {});

// Parses html as the content of the element context (which gives the
// parsing mode: a <table> context keeps rows, a <p> context closes on
// blocks) and returns the top-level nodes, detached, owned by context's
// document. A null context means a <body>. Unknown elements act as <div>.
std::vector<Node*> ParseFragment(std::string_view html, Node* context, Document& owner);

}  // namespace quarn::lib::html
