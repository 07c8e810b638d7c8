
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/tables.h"
#include "lib/html/parse.h"
#include "lib/html/selector.h"

namespace quarn::extract {
namespace {

struct TableCase {
  const char* name;
  const char* html;
  bool layout;
  bool data;
};

TEST(TableTests, LayoutAndData) {
  const TableCase cases[] = {
      {"presentation role",
       "<table "
       "role=presentation><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
       true, false},
      {"datatable 0", "<table datatable=0><tr><th>a</th></tr></table>", true, false},
      {"inside nav", "<nav><table><tr><th>a</th><th>b</th></tr></table></nav>", true, false},
      {"hidden ancestor", "<div aria-hidden='true'><table><tr><th>a</th></tr></table></div>", true,
       false},
      {"navbox class", "<table class='Navbox wide'><tr><th>a</th></tr></table>", true, false},
      {"datatable 1 beats plain rules",
       "<table datatable=1 border=0><tr><td><p>x</p></td></tr></table>", false, true},
      {"datatable 1 loses to role none", "<table datatable=1 role=none><tr><td>x</td></tr></table>",
       true, false},
      {"two rows of two short cells",
       "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", false, true},
      {"same with a paragraph",
       "<table><tr><td><p>a</p></td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", false,
       false},
      // Documentation generators write each cell as one paragraph: the
      // table is the same without those wrappers. More than one block in
      // a cell, or a border of 0, still lays out.
      {"every cell one paragraph",
       "<table class='docutils align-default'><tbody><tr class=row-odd><td><p><code>str</code>"
       "</p></td>\n<td> <p>any text</p> </td></tr><tr><td><p>int</p></td><td></td></tr></tbody>"
       "</table>",
       false, true},
      {"a cell of two paragraphs",
       "<table><tr><td><p>a</p><p>b</p></td><td><p>c</p></td></tr><tr><td><p>d</p></td><td><p>"
       "e</p></td></tr></table>",
       false, false},
      {"paragraph cells without a border",
       "<table border=0><tr><td><p>a</p></td><td><p>b</p></td></tr><tr><td><p>c</p></td><td><p>"
       "d</p></td></tr></table>",
       false, false},
      {"two rows of one cell", "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", false,
       false},
      {"nested th table counts at any depth",
       "<table border=0><tr><td><table><tr><th>h</th></tr></table></td></tr></table>", false, true},
      {"nested plain table",
       "<table><tr><td><table><tr><td>x</td></tr></table></td><td>y</td></tr><tr><td>z</td><td>w</"
       "td></tr></table>",
       false, false},
      {"no rows", "<table></table>", false, false},
      {"no rows with summary", "<table summary=''></table>", false, true},
      {"cellspacing",
       "<table cellspacing=0><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
       false, false},
      {"border 0",
       "<table border=0><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", false,
       false},
  };
  auto first_table = lib::html::MustCompile("table");
  for (const TableCase& c : cases) {
    auto doc = lib::html::Parse(c.html);
    const lib::html::Node* t = first_table.MatchFirst(doc->Root());
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(isLayoutTable(t), c.layout) << c.name;
    EXPECT_EQ(isDataTable(t), c.data) << c.name;
  }
  EXPECT_EQ(
      countDataTables(
          "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>"
          "<table role=none><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>"
          "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"),
      1);
}

// The tables of a classic page's layout (spaced by their attributes, drawn
// without a border, holding blocks or other tables) are not counted as the
// data an article could lose; a marked table of that kind still is.
TEST(TableTests, CountsNoLayoutTables) {
  const std::string rows = "<tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>";
  const std::pair<std::string, int> cases[] = {
      {"<table>" + rows + "</table>", 1},
      {"<table cellspacing=0>" + rows + "</table>", 0},
      {"<table cellpadding=2>" + rows + "</table>", 0},
      {"<table border=0>" + rows + "</table>", 0},
      {"<table><tr><td><p>a</p></td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", 0},
      {"<table><tr><td><p>a</p></td><td><p>b</p></td></tr><tr><td><p>c</p></td><td><p>d</p></td>"
       "</tr></table>",
       1},
      {"<table cellspacing=0><tr><th>a</th><th>b</th></tr><tr><td>c</td><td>d</td></tr></table>",
       1},
      {"<table cellspacing=0 summary=s>" + rows + "</table>", 1},
      // A nested table makes the outer one layout, whether a data marker
      // comes before it, after it or not at all; a marker alone, at any
      // depth, makes data.
      {"<table cellspacing=0><caption>c</caption><tr><td><table>" + rows +
           "</table></td><td>x</td></tr><tr><td>y</td><td>z</td></tr></table>",
       1},
      {"<table cellspacing=0><tr><td><table>" + rows +
           "</table></td><td>x</td></tr><tr><th>y</th><th>z</th></tr></table>",
       1},
      {"<table cellspacing=0><tr><td><table cellspacing=0>" + rows +
           "</table></td><td>x</td></tr><tr><th>y</th><th>z</th></tr></table>",
       0},
      {"<table cellspacing=0><colgroup><col></colgroup>" + rows + "</table>", 1},
  };
  for (const auto& [html, tables] : cases) EXPECT_EQ(countDataTables(html), tables) << html;
}

// A table's measures are its own rows and cells: a table nested in a cell
// brings neither to the table around it, so a one-row layout table holding a
// data table is not a second data table.
TEST(TableTests, CountsOwnRowsAndCells) {
  const std::string data =
      "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>";
  struct Case {
    std::string html;
    int tables;
    int first_cols;
  };
  std::string chain;
  for (int i = 0; i < 2000; ++i) chain += "<table><tr><td>";
  const Case cases[] = {
      {data, 1, 2},
      {"<table><tr><td>side</td><td>" + data + "</td></tr></table>", 1, 2},
      {"<table><tr><td>" + data + "</td></tr><tr><td>x</td></tr></table>", 1, 1},
      {"<table><tr><td>" + data + data +
           "</td><td>y</td></tr><tr><td>z</td><td>w</td></tr></table>",
       2, 2},
      {"<nav><div>" + data + "</div></nav>" + data, 1, 2},
      {"<div hidden><table><tr><td>" + data + "</td></tr></table></div>" + data, 1, 1},
      {"<table><caption>c</caption><tr><td>a</td><td>b</td></tr></table>", 0, 2},
      {chain, 0, 1},
  };
  auto first_table = lib::html::MustCompile("table");
  for (const Case& c : cases) {
    EXPECT_EQ(countDataTables(c.html), c.tables) << c.html.substr(0, 120);
    auto doc = lib::html::Parse(c.html);
    EXPECT_EQ(maxCols(first_table.MatchFirst(doc->Root())), c.first_cols) << c.html.substr(0, 120);
  }
}

}  // namespace
}  // namespace quarn::extract
