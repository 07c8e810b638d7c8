// The table tests the semantic strategy and the pipeline share: whether a
// <table> lays the page out or holds data, and how many data tables a page
// or a subtree holds.
//
// Every function only reads the tree; the selectors they use are compiled
// once under function-local statics, so calls on separate documents may
// run on several threads at once.
#pragma once

#include <string_view>

#include "lib/html/dom.h"

namespace quarn::extract {

// `table` is a <table>. A layout table is one marked as presentation,
// hidden, inside page chrome or named for navigation.
bool isLayoutTable(const lib::html::Node* table);
// A data table holds tabular data worth keeping as a table.
bool isDataTable(const lib::html::Node* table);
// The data tables below root outside chrome and hidden blocks, of at least
// fewestCells cells (rows times the most cells of a row).
int countDataTablesIn(const lib::html::Node* root, int fewestCells = 0);
// Tables of a page that count as data (not layout, more than one row, more
// than one column).
int countDataTables(std::string_view html);
bool hasNavToken(std::string_view text);
// The most td/th cells of any row below table (0 without rows).
int maxCols(const lib::html::Node* table);

}  // namespace quarn::extract
