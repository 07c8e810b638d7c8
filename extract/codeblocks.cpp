/*
 * Reduces the content of a page's <pre> elements to plain code text. Line-number tables are
 * unwrapped first, so a gutter's own <pre> is gone before the remaining blocks are rewritten. For
 * those, an iterative walk gathers the text and skips the elements that hiddenCodeNode rejects by
 * tag, attribute, class or inline style. The style check rests on a small CSS reader: comments go
 * out first, then the declarations are split, then display and visibility are resolved. The only
 * state kept between calls is the compiled selectors.
 */
#include "extract/codeblocks.h"

#include <algorithm>
#include <array>
#include <vector>

#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/html.h"
#include "lib/markdown/markdown.h"

namespace quarn::extract {
namespace {

namespace base = lib::base;
using lib::html::Node;

// Compared with whole lower-cased class tokens, so "Gutter" matches but "gutter-wide" does not.
// Entries must be lower case.
constexpr std::array<std::string_view, 14> kLineNumberTokens = {
    "linenos",     "lineno",       "linenumber",        "linenumbers",
    "line-number", "line-numbers", "line-numbers-rows", "linenodiv",
    "gutter",      "rouge-gutter", "hljs-ln-numbers",   "hljs-ln-n",
    "ln-num",      "line-num"};

bool IsNoCodeElement(std::string_view tag) {
  return tag == "style" || tag == "button" || tag == "script" || tag == "template";
}

bool IsLineElement(const Node* n) {
  return n->Is("div") || n->Is("p");
}

bool EndsWithNewline(const std::string& s) {
  return !s.empty() && s.back() == '\n';
}

}  // namespace

bool lineNumberClass(std::string_view cls) {
  for (const std::string& tok : base::Fields(cls)) {
    std::string lower = base::ToLower(tok);
    for (std::string_view t : kLineNumberTokens)
      if (lower == t) return true;
  }
  return false;
}

// hiddenCodeNode exempts these two from the line-number class check, since a class such as
// "line-numbers" on them marks the listing itself and not its gutter.
bool codeContainer(const Node* n) {
  return n->Is("pre") || n->Is("code");
}

std::string stripCSSComments(std::string_view css) {
  std::string s(css);
  while (true) {
    size_t open = s.find("/*");
    if (open == std::string::npos) return s;
    size_t close = s.find("*/", open + 2);
    // An unterminated comment runs to the end of the text, as in CSS.
    if (close == std::string::npos) return s.substr(0, open);
    s.replace(open, close + 2 - open, " ");
  }
}

// Splits at semicolons outside quotes and parentheses, so the one in url('a;b') stays within its
// declaration. The piece after the last semicolon is kept even when empty: "a:1;" gives "a:1" and
// "".
std::vector<std::string> splitDeclarations(std::string_view css) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < css.size(); ++i) {
    char c = css[i];
    if (quote) {
      cur += c;
      // The character after a backslash is taken along unread, so an escaped quote does not end
      // the string.
      if (c == '\\' && i + 1 < css.size()) {
        cur += css[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ")" must not take the depth below zero, or no later semicolon would split.
      if (depth > 0) --depth;
    } else if (c == ';' && depth == 0) {
      out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(std::move(cur));
  return out;
}

namespace {

// The winning declaration so far; value is lower-cased and trimmed, and empty while the style has
// not set the property.
struct Prop {
  std::string value;
  bool important = false;
};

// The display and visibility an inline style sets, later declarations
// winning unless an earlier one is !important.
std::pair<Prop, Prop> displayAndVisibility(std::string_view style) {
  Prop display, visibility;
  // Comments are removed before splitting because they may hold semicolons and colons of their
  // own.
  for (const std::string& decl : splitDeclarations(stripCSSComments(style))) {
    size_t colon = decl.find(':');
    if (colon == std::string::npos) continue;
    std::string prop = base::ToLower(base::TrimSpace(std::string_view(decl).substr(0, colon)));
    Prop* p = prop == "display" ? &display : prop == "visibility" ? &visibility : nullptr;
    if (!p) continue;
    std::string_view rest = base::TrimSpace(std::string_view(decl).substr(colon + 1));
    std::string_view value = rest;
    bool important = false;
    if (size_t bang = rest.find('!'); bang != std::string_view::npos) {
      value = rest.substr(0, bang);
      // Anything but "important" after the "!" voids the whole declaration, so "display:none !ie"
      // hides nothing.
      if (!base::EqualFold(base::TrimSpace(rest.substr(bang + 1)), "important")) continue;
      important = true;
    }
    // An important value yields only to another important one: "display:none !important;
    // display:block" stays none.
    if (p->important && !important) continue;
    p->value = base::ToLower(base::TrimSpace(value));
    p->important = important;
  }
  return {display, visibility};
}

}  // namespace

bool inlineHidden(std::string_view style) {
  auto [display, visibility] = displayAndVisibility(style);
  return display.value == "none" || visibility.value == "hidden" || visibility.value == "collapse";
}

bool inlineDisplayNoneOnly(std::string_view style) {
  auto [display, visibility] = displayAndVisibility(style);
  return display.value == "none" && visibility.value != "hidden" && visibility.value != "collapse";
}

// Null and non-element nodes give false. The hidden attribute counts whatever its value, while
// aria-hidden has to be "true" in any case, with spaces around it allowed.
bool hiddenCodeNode(const Node* n) {
  if (!n || !n->IsElement()) return false;
  if (IsNoCodeElement(n->data)) return true;
  for (const auto& a : n->attrs) {
    if (a.name == "hidden") return true;
    if (a.name == "aria-hidden" && base::EqualFold(base::TrimSpace(a.value), "true")) return true;
    if (a.name == "style" && inlineHidden(a.value)) return true;
    if (a.name == "class" && !codeContainer(n) && lineNumberClass(a.value)) return true;
  }
  return false;
}

// The starting node is tested like its descendants, so a hidden <pre> appends nothing. The text
// goes behind whatever buf already holds.
void writeCodeText(std::string& buf, const Node* node) {
  // An explicit stack of (node, entered) so that deep markup cannot
  // exhaust the call stack; `mark` remembers the buffer size when a line
  // element was entered.
  struct Frame {
    const Node* n;
    size_t mark;
    bool exit;
  };
  std::vector<Frame> stack{{node, 0, false}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    const Node* n = f.n;
    if (f.exit) {
      // A line element that added nothing still stands for an empty line. For
      // <div>a</div><div></div><div>c</div> the buffer grows "a\n", "a\n\n", "a\n\nc\n"; a line
      // already ending in a line feed gets no second one.
      if (buf.size() == f.mark || !EndsWithNewline(buf)) buf += '\n';
      continue;
    }
    if (n->IsText()) {
      buf += n->data;
      continue;
    }
    if (!n->IsElement() || hiddenCodeNode(n)) continue;
    if (n->Is("br")) {
      buf += '\n';
      continue;
    }
    if (IsLineElement(n)) {
      // Loose text before a line element ends its own line first; the mark is taken after this, so
      // that line feed does not count as the element's content.
      if (!buf.empty() && !EndsWithNewline(buf)) buf += '\n';
      // Pushed before the children, the exit frame is popped after all of them.
      stack.push_back({n, buf.size(), true});
    }
    // Pushed last to first, so that they are popped in document order.
    for (const Node* c = n->last_child; c; c = c->prev_sibling) stack.push_back({c, 0, false});
  }
}

std::string codeLanguage(const Node* pre) {
  return lib::markdown::CodeLanguageClass(pre);
}

void unwrapLineNumberTables(lib::html::Document& doc) {
  static const lib::html::Selector kTable = lib::html::MustCompile("table");
  static const lib::html::Selector kCells = lib::html::MustCompile("td, th");
  static const lib::html::Selector kPre = lib::html::MustCompile("pre");
  // A page without tables (the census knows it without a walk) has no
  // listing to unwrap.
  if (!doc.TakeCensus().MayHaveTag("table")) return;
  // A line-numbered listing is a table of two cells in all. The cells below
  // each table (nested tables' included, counted up to three) come from one
  // walk: tables nest, and counting below every table in turn would cost
  // the depth times the page. The tables of two cells never nest in one
  // another, so reading their cells again is linear too.
  std::vector<Node*> tables;
  // Runs parallel to tables, with the same index. Counts stop at three because the test below
  // needs no more than "exactly two".
  std::vector<int> cellsBelow;
  {
    std::vector<size_t> open;  // tables whose subtree the walk is in
    auto enter = [&](Node* n) {
      if (!n->IsElement()) return;
      if (kTable.Match(n)) {
        open.push_back(tables.size());
        tables.push_back(n);
        cellsBelow.push_back(0);
      } else if (!open.empty() && kCells.Match(n)) {
        cellsBelow[open.back()] = std::min(3, cellsBelow[open.back()] + 1);
      }
    };
    // Only the innermost open table can close. Its count then passes to the table around it: an
    // outer table with one cell of its own around a listing of two reaches three, and just the
    // listing is unwrapped.
    auto leave = [&](Node* n) {
      if (open.empty() || tables[open.back()] != n) return;
      size_t done = open.back();
      open.pop_back();
      if (!open.empty())
        cellsBelow[open.back()] = std::min(3, cellsBelow[open.back()] + cellsBelow[done]);
    };
    lib::html::WalkDescendants(doc.Root(), enter, leave);
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    if (cellsBelow[i] != 2) continue;
    Node* table = tables[i];
    auto cells = kCells.MatchAll(table);
    if (cells.size() != 2) continue;
    Node* gutter = nullptr;
    Node* code = nullptr;
    for (Node* cell : cells) {
      const std::string* cls = cell->Attr("class");
      // The class is tested before the <pre>, since a gutter often keeps its numbers in a <pre>
      // too. The cells may come in either order.
      if (cls && lineNumberClass(*cls))
        gutter = cell;
      else if (lib::html::Has(cell, kPre))
        code = cell;
    }
    // Both roles must be filled, so an ordinary table of two cells stays.
    if (gutter && code) table->ReplaceWith(code->Children());
  }
}

void normalizeCodeBlocksIn(lib::html::Document& doc) {
  unwrapLineNumberTables(doc);
  static const lib::html::Selector kPre = lib::html::MustCompile("pre");
  for (Node* pre : kPre.MatchAll(doc.Root())) {
    std::string text;
    writeCodeText(text, pre);
    Node* code = doc.CreateElement("code");
    // The language is read while the old children are still there, because the class may sit on
    // the inner <code> that is about to be removed.
    std::string lang = codeLanguage(pre);
    if (!lang.empty()) code->SetAttr("class", lang);
    code->AppendChild(doc.CreateText(text));
    pre->RemoveAllChildren();
    pre->AppendChild(code);
  }
}

std::string normalizeCodeBlocks(std::string_view html) {
  // Searching a lower-cased copy also finds "<PRE". A page without a match skips the parse and
  // keeps its exact bytes, unclosed tags included.
  if (!base::Contains(base::ToLower(html), "<pre")) return std::string(html);
  auto doc = lib::html::Parse(html);
  normalizeCodeBlocksIn(*doc);
  return lib::html::Render(*doc);
}

}  // namespace quarn::extract
