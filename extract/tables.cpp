// The table tests: a layout table, a data table and the data tables of a
// page, which the semantic strategy and the pipeline both read.
#include "extract/tables.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace {

// Each selector is compiled at its first use: a page without tables asks
// only for "table".
const html::Selector& sel(std::string_view which) {
  if (which == "chrome") {
    static const html::Selector kChrome = html::MustCompile("nav, header, footer");
    return kChrome;
  }
  if (which == "hidden") {
    static const html::Selector kHidden =
        html::MustCompile("dialog, template, [hidden], [aria-hidden='true']");
    return kHidden;
  }
  if (which == "markers") {
    static const html::Selector kDataMarkers =
        html::MustCompile("caption, thead, tfoot, th, colgroup, col");
    return kDataMarkers;
  }
  if (which == "table") {
    static const html::Selector kTable = html::MustCompile("table");
    return kTable;
  }
  static const html::Selector kBlocks = html::MustCompile(
      "div, p, ul, ol, dl, table, pre, h1, h2, h3, h4, h5, h6, blockquote, form, section, article, "
      "figure");
  return kBlocks;
}

bool attrIs(const Node* n, std::string_view name, std::string_view value) {
  const std::string* v = n->Attr(name);
  return v && *v == value;
}

// A table's own rows and the most cells in one of them: the rows and cells
// of a table nested in a cell are that table's. One walk of the table that
// steps over its nested tables, so measuring every table of a page visits
// each node once however deep the tables nest.
struct TableShape {
  size_t rows = 0;
  int cols = 0;
};

TableShape tableShape(const Node* table) {
  TableShape s;
  const Node* row_end = nullptr;  // the first node after the open row
  bool in_row = false;
  int cells = 0;
  auto closeRow = [&] {
    s.cols = std::max(s.cols, cells);
    in_row = false;
  };
  for (const Node* n = table->NextInTree(table); n;) {
    if (in_row && n == row_end) closeRow();
    if (n->IsElement() && n->Is("table")) {
      n = n->NextSkippingChildren(table);
      continue;
    }
    if (n->IsElement()) {
      if (n->Is("tr")) {
        if (in_row) closeRow();
        ++s.rows;
        cells = 0;
        in_row = true;
        row_end = n->NextSkippingChildren(table);
      } else if (in_row && (n->Is("td") || n->Is("th"))) {
        ++cells;
      }
    }
    n = n->NextInTree(table);
  }
  if (in_row) closeRow();
  return s;
}
}  // namespace

bool hasNavToken(std::string_view text) {
  std::string lower = base::ToLower(text);
  for (std::string_view tok : {"navigation", "navbar", "navbox", "navheader", "navfooter"})
    if (lower.find(tok) != std::string::npos) return true;
  return false;
}

int maxCols(const Node* table) {
  return tableShape(table).cols;
}

namespace {
// The marks of a layout table on the table itself.
bool markedAsLayout(const Node* t) {
  if (attrIs(t, "role", "presentation") || attrIs(t, "role", "none")) return true;
  if (attrIs(t, "datatable", "0")) return true;
  // (A missing attribute names nothing: no copy of it is folded.)
  const std::string* summary = t->Attr("summary");
  const std::string* cls = t->Attr("class");
  return (summary && hasNavToken(*summary)) || (cls && hasNavToken(*cls));
}
}  // namespace

bool isLayoutTable(const Node* t) {
  if (markedAsLayout(t)) return true;
  return html::Closest(t, sel("chrome")) || html::Closest(t, sel("hidden"));
}

namespace {
enum class cellContent { empty, paragraph, other };

// What a table cell holds: nothing, one paragraph and only white space
// beside it, or anything else.
cellContent contentOf(const Node* cell) {
  int elements = 0;
  bool paragraph = false, text = false;
  for (const Node* c = cell->first_child; c; c = c->next_sibling) {
    if (c->IsText()) {
      text = text || !base::TrimSpace(c->data).empty();
    } else if (c->IsElement()) {
      ++elements;
      paragraph = c->Is("p");
    }
  }
  if (!text && elements == 0) return cellContent::empty;
  if (!text && elements == 1 && paragraph) return cellContent::paragraph;
  return cellContent::other;
}

bool isCell(const Node* n) {
  return n->Is("td") || n->Is("th");
}

// Whether a table (holding no other table) holds blocks, the mark of a
// layout. Paragraphs that wrap the text of every cell are no such blocks:
// documentation generators and pasted documents write each cell of a data
// table as one <p>, and such a table reads as the same table without them.
// A paragraph in some cells beside bare text in others still lays out.
bool holdsBlocks(const Node* t) {
  bool wrapped = false, bare = false;
  // Cells do not nest without a nested table: the last cell met is the
  // one a paragraph stands in, when it stands in one.
  const Node* cell = nullptr;
  cellContent content = cellContent::empty;
  for (const Node* n = t->NextInTree(t); n; n = n->NextInTree(t)) {
    if (!n->IsElement()) continue;
    if (isCell(n)) {
      cell = n;
      content = contentOf(n);
      wrapped = wrapped || content == cellContent::paragraph;
      bare = bare || content == cellContent::other;
      continue;
    }
    if (!sel("blocks").Match(n)) continue;
    if (n->parent == cell && content == cellContent::paragraph) continue;  // the cell's one <p>
    return true;
  }
  return wrapped && bare;
}

// Whether a table's own marks and shape make it data rather than layout,
// its place in the page aside: a table holding another table lays it out,
// as do one holding blocks, one drawn without a border and one spaced by
// its attributes. A nested table is looked for before the markers, so
// that measuring every table of a page visits each node once: the walk
// of a table stops at its first nested table, and only a table holding
// none is walked whole.
// What lies below a table, as its selectors read names (any case): a
// nested table, and a data marker (the "markers" selector's names). One
// walk that stops at a nested table answers both.
struct Below {
  bool table = false;
  bool marker = false;
};

Below belowTable(const Node* t) {
  Below b;
  for (const Node* n = t->first_child; n; n = n->NextTowardElements(t)) {
    if (!n->IsElement()) continue;
    std::string_view tag = n->data;
    if (base::EqualsLowerASCII(tag, "table")) {
      b.table = true;
      return b;
    }
    if (!b.marker)
      for (std::string_view m : {"caption", "thead", "tfoot", "th", "colgroup", "col"})
        if (base::EqualsLowerASCII(tag, m)) b.marker = true;
  }
  return b;
}

bool dataTableItself(const Node* t) {
  if (attrIs(t, "datatable", "1")) return true;
  if (t->HasAttr("summary")) return true;
  Below below = belowTable(t);
  if (below.table) return false;
  if (below.marker) return true;
  if (holdsBlocks(t)) return false;
  if (attrIs(t, "border", "0")) return false;
  if (t->HasAttr("cellpadding") || t->HasAttr("cellspacing")) return false;
  TableShape shape = tableShape(t);
  return shape.rows > 1 && shape.cols > 1;
}
}  // namespace

bool isDataTable(const Node* t) {
  if (isLayoutTable(t)) return false;
  // A marked table holding another is data too.
  return html::Has(t, sel("markers")) || dataTableItself(t);
}

// The data tables below root outside chrome and hidden blocks, of at least
// fewestCells cells.
int countDataTablesIn(const Node* root, int fewestCells) {
  if (sel("table").RuledOut(root)) return 0;  // a page without tables
  // Whether an element is inside page chrome or hidden is carried down the
  // walk, not looked up from each table through all its ancestors: tables
  // nest. The path holds the elements above the current one; their marks
  // are worked out only above a table, and each once.
  enum : signed char { kUnknown = -1, kChrome = 1, kHidden = 2 };
  struct Above {
    const Node* node;
    signed char marks;
  };
  auto marksOf = [](const Node* n, signed char above) -> signed char {
    signed char m = above;
    if (sel("chrome").Match(n)) m |= kChrome;
    if (sel("hidden").Match(n)) m |= kHidden;
    return m;
  };
  std::vector<Above> path;
  int count = 0;
  for (const Node* n = root; n; n = n->NextInTree(root)) {
    if (n != root && !n->IsElement()) continue;
    while (!path.empty() && path.back().node != n->parent) path.pop_back();
    path.push_back({n, kUnknown});
    if (n == root || !n->IsElement() || !n->Is("table")) continue;
    size_t known = path.size();
    while (known > 0 && path[known - 1].marks == kUnknown) --known;
    if (known == 0) {
      // The top of the walk, with whatever is above it.
      signed char m = 0;
      if (html::Closest(root, sel("chrome"))) m |= kChrome;
      if (html::Closest(root, sel("hidden"))) m |= kHidden;
      path[0].marks = m;
      known = 1;
    }
    for (; known < path.size(); ++known)
      path[known].marks = marksOf(path[known].node, path[known - 1].marks);
    if (path.back().marks != 0 || markedAsLayout(n)) continue;
    TableShape shape = tableShape(n);
    if (shape.rows > 1 && shape.cols > 1 &&
        static_cast<int>(shape.rows) * shape.cols >= fewestCells && dataTableItself(n))
      ++count;
  }
  return count;
}
int countDataTables(std::string_view page) {
  auto doc = html::Parse(page);
  return countDataTablesIn(doc->Root());
}

}  // namespace quarn::extract
