// Parsing HTML into a Document, and fragments in an element's context.
//
// The parser follows the HTML5 tree-construction rules, with these
// adjustments: a leading U+FEFF is dropped; <noscript> holds raw text, as in
// a browser with scripting on; start tags that would open an element deeper
// than ParseOptions::max_depth open elements are left out (with their end
// tags; their content stays), as browsers cap the tree depth; a tag keeps
// only its first ParseOptions::max_attributes attributes; at most
// ParseOptions::max_formatting formatting elements are active at once. The
// limits keep parse time linear in the page size. Parsing never fails: any input
// gives a tree. When ParseOptions::ctx ends first, the parse stops soon after
// (within a few thousand tags) and the document holds what was built by then,
// perhaps nothing: a caller that passes a context checks it after the call.
//
// Thread safety: the functions are safe to call concurrently.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/html/dom.h"

namespace quarn::lib::html {

struct ParseOptions {
  // The deepest nesting of open elements that reaches the parser; 0 turns
  // the limit off.
  int max_depth = 512;
  // The attributes kept per tag (the first ones, as the first of duplicate
  // attributes wins); 0 turns the limit off.
  int max_attributes = 256;
  // The formatting elements (a, b, i, font, ...) that may be active at once
  // (open, or closed early and due to be reopened by the parser); a further
  // formatting start tag is left out, its content stays. 0 turns the limit
  // off.
  int max_formatting = 64;
  // Checked while the page is prepared, parsed and converted.
  Context ctx{};
  // The memory the document and the parser use, shared with the documents
  // made before and after it (see NewNodeMemory); null: a memory of the
  // document's own, whose unused pages go back once it is built.
  std::shared_ptr<NodeMemory> memory{};
};

// Parses a whole page (UTF-8).
std::unique_ptr<Document> Parse(std::string_view html, const ParseOptions& opts = {});

// Parses html as the content of the element context (which gives the
// parsing mode: a <table> context keeps rows, a <p> context closes on
// blocks) and returns the top-level nodes, detached, owned by context's
// document. A null context means a <body>; an <html> context gives what
// the parser builds below <html> (a head and a body, or a frameset).
// Unknown elements act as <div>.
std::vector<Node*> ParseFragment(std::string_view html, Node* context, Document& owner);

}  // namespace quarn::lib::html
