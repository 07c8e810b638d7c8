#include "lib/html/html.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "lib/base/fs.h"
#include "lib/html/census.h"
#include "lib/html/prepass.h"

namespace quarn::lib::html {
namespace {

// Runs fn on a thread with a 256 KiB stack, so that hidden recursion over
// deep trees crashes at once.
void OnSmallStack(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &fn), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

std::string Body(std::string_view html) {
  auto doc = Parse(html);
  return InnerHTML(doc->Body());
}

TEST(Parse, AdapterAdjustments) {
  struct Case {
    const char* in;
    const char* body;
  } cases[] = {
      // A leading BOM is dropped, so the doctype and head survive.
      {"\xEF\xBB\xBF<!DOCTYPE html><title>t</title><p>x", "<p>x</p>"},
      // noscript is raw text, in body and head alike.
      {"<p>hi<noscript><p>x</p></noscript>!", "<p>hi<noscript><p>x</p></noscript>!</p>"},
      {"<head><noscript><img src=a></noscript><title>t</title></head><p>b", "<p>b</p>"},
      // Raw text elsewhere hides a noscript tag.
      {"<p>x</p><script>var s='<noscript>';</script><p>a",
       "<p>x</p><script>var s='<noscript>';</script><p>a</p>"},
      {"<!-- <noscript> --><p>a", "<p>a</p>"},
      {"<textarea><noscript></textarea><p>a", "<textarea>&lt;noscript&gt;</textarea><p>a</p>"},
      // Unknown, custom and SVG elements keep their names.
      {"<my-el a=1>x</my-el><svg><foreignObject/></svg>",
       "<my-el a=\"1\">x</my-el><svg><foreignObject></foreignObject></svg>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(c.in), c.body) << c.in;

  auto doc = Parse("\xEF\xBB\xBF<!DOCTYPE html><title>t</title><p>x");
  ASSERT_NE(doc->Head(), nullptr);
  EXPECT_EQ(doc->Head()->Text(), "t");
  EXPECT_EQ(doc->Root()->first_child->type, NodeType::Doctype);

  doc = Parse("<head><noscript><img src=a></noscript><title>t</title>");
  EXPECT_EQ(InnerHTML(doc->Head()), "<noscript><img src=a></noscript><title>t</title>");
  EXPECT_EQ(doc->Head()->first_child->Attr(std::string("data-quarn-noscript")), nullptr);
}

TEST(Parse, DepthLimitLeavesOutDeepTags) {
  struct Case {
    const char* in;
    const char* body;
  } cases[] = {
      // Two levels of source tags fit; deeper start tags and their end
      // tags go, their content stays.
      {"<div><div><div><b>x</b></div>y</div></div>z", "<div><div>xy</div></div>z"},
      // Implied end tags keep siblings at their depth.
      {"<div><ul><li>a<li>b<li>c</ul></div>", "<div><ul>abc</ul></div>"},
      {"<div><p>a<p>b</div>", "<div><p>a</p><p>b</p></div>"},
      // Markup inside comments and raw text is not counted.
      {"<div><!-- <div><div> --><script>'<div><div>'</script><p>x</p></div>",
       "<div><!-- <div><div> --><script>'<div><div>'</script><p>x</p></div>"},
      // An open head, heading or button closes as the parser closes it.
      {"<head><body><h1>a<h2>b</h2>", "<h1>a</h1><h2>b</h2>"},
      // Void elements never count.
      {"<div><p><img src=a><br>x</p></div>", "<div><p><img src=\"a\"><br>x</p></div>"},
      // A form within the limit keeps its text; one beyond it goes.
      {"<div><form>x</form>y</div>", "<div><form>x</form>y</div>"},
      {"<div><div><form>x</form>y</div></div>", "<div><div>xy</div></div>"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.in, ParseOptions{.max_depth = 2});
    EXPECT_EQ(InnerHTML(doc->Body()), c.body) << c.in;
  }
}

std::string Repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

int MaxDepth(const Node* root) {
  int max = 0;
  for (const Node* n = root; n; n = n->NextInTree(root)) {
    int d = 0;
    for (const Node* p = n; p != root; p = p->parent) ++d;
    max = std::max(max, d);
  }
  return max;
}

// Pages whose real depth stays far under the limit, while a count that
// missed implied end tags, scopes or ignored tags would pass it: each must
// parse exactly as the parser alone parses it.
TEST(Parse, ShallowPagesParseAsTheParserAlone) {
  const std::string pages[] = {
      Repeat("<p><span>x", 300),
      "<ul>" + Repeat("<li><div>x", 300),
      "<dl>" + Repeat("<dt><div>a<dd><div>b", 300),
      "<ruby>" + Repeat("x<rb>a<rt>b<rp>c", 300),
      "<ruby>" + Repeat("<rtc>a<rt>b<rp>c<rb>d", 300),
      "<select>" + Repeat("<optgroup><option>x", 300),
      Repeat("<option>x", 600),
      "<select>" + Repeat("<b><div>", 300) + "<option>x</select>y",
      Repeat("<p><font>x", 300),
      Repeat("<p><font color=red>x</font>", 600),
      "<table>" + Repeat("<colgroup><col>", 600) + "<tr><td>x</table>",
      "<table>" + Repeat("<caption>x", 600) + "</table>",
      "<table>" + Repeat("<tr><td>x<th>y", 300) + "</table>",
      "<table>" + Repeat("<tbody><tr><td>x", 300) + "</table>",
      Repeat("<nobr>x", 600),
      Repeat("<button>x", 600),
      Repeat("<a href=#>x", 600),
      Repeat("<h1>x</h2>", 600),
      Repeat("<form>x", 600),
      Repeat("<tr><td>x", 600),
      Repeat("<body><html><head>x", 600),
      Repeat("<svg><p>x", 300),
      Repeat("<math><mi>x</math><p>", 600),
      Repeat("<div><svg><circle>x</div>", 600),
      Repeat("<menuitem>x", 600),
      Repeat("<x-a>t</zz>", 600),  // any unknown end tag closes an unknown element
      Repeat("<div><x><y></zz></zz></div>", 300),
      Repeat("<x><i><li></x>t", 300),  // the li stops the end tag; the i stays open
      Repeat("<template><tr><td>x</template>", 300),
      Repeat("<template><td>x<td>y</template>", 300),
      Repeat("<template><caption>x</caption><tr><td>y</template>", 200),
      Repeat("<template><col><div>x</template>", 300),
      Repeat("<template><tbody><tr><td>x<table></template>", 200),
      Repeat("<template><div><tr><td>x</template>", 300),
      "<template>" + Repeat("<tr><td>x", 300),
      "<template>" + Repeat("<td>x", 300),
      "<template>" + Repeat("<col>", 300) + "<p>x",
  };
  for (const std::string& page : pages) {
    // With no limits the pre-pass hands these pages to the parser as they
    // are, so the unlimited parse is the parser's own tree.
    EXPECT_EQ(internal::Prepass(page, {}).html, page) << page.substr(0, 60);
    auto alone = Parse(page, {.max_depth = 0, .max_attributes = 0, .max_formatting = 0});
    EXPECT_LT(MaxDepth(alone->Root()), 100) << page.substr(0, 60);
    // Compared whole, without printing the (long) trees.
    EXPECT_TRUE(Render(*Parse(page)) == Render(*alone)) << page.substr(0, 60);
  }
  // Inside a template the count follows the content's table modes: a limit
  // just over the real depth leaves these pages alone, and one under it
  // takes effect.
  for (const std::string& page :
       {"<template>" + Repeat("<tr><td><div>", 40), "<template>" + Repeat("<td><div>", 40),
        "<template>" + Repeat("<caption><div>", 40)}) {
    auto alone = Parse(page, {.max_depth = 0});
    int depth = MaxDepth(alone->Root());
    EXPECT_TRUE(Render(*Parse(page, {.max_depth = depth})) == Render(*alone)) << page.substr(0, 40);
    EXPECT_LT(MaxDepth(Parse(page, {.max_depth = 20})->Root()), 24) << page.substr(0, 40);
  }
}

// Past a few hundred names the pass forgets the names no element of which
// is open; names it forgot and meets again count as new ones.
TEST(Parse, DepthCountedAfterManyNames) {
  std::string page, body;
  for (int i = 0; i < 300; ++i) {
    std::string tag = "<n" + std::to_string(i) + ">t</n" + std::to_string(i) + ">";
    page += tag;
    body += tag;
  }
  page += "<div><n299><n298><n297><n296>x</n296></n297></n298></n299>y</div>";
  body += "<div><n299><n298>x</n298></n299>y</div>";
  EXPECT_EQ(InnerHTML(Parse(page, ParseOptions{.max_depth = 3})->Body()), body);
  auto alone = Parse(page, {.max_depth = 0});
  EXPECT_TRUE(Render(*Parse(page, {.max_depth = 5})) == Render(*alone));
}

// Tag names are read into ids: names are matched without case, a name that
// only starts like a known one is another name, and after the pass forgets
// the made-up names with nothing open and reuses their ids, the names still
// open keep theirs. Each page is counted exactly: at its own depth the
// limit changes nothing, a few under it does.
TEST(Parse, DepthCountedByTagIds) {
  // A name the parser knows but the rules do not name stays open while
  // hundreds of made-up ones come and go; its end tag then closes it.
  std::string many = "<div><label>";
  for (int i = 0; i < 1200; ++i)
    many += "<m" + std::to_string(i) + "></m" + std::to_string(i) + ">";
  many += Repeat("<span>", 20) + "</label>" + Repeat("<div>", 24) + "x";
  const std::string pages[] = {
      many,
      Repeat("<TABLE><Tr><TD>x</td></TR></table>", 5) + Repeat("<DiV>", 12),
      // Longer than a packed name, starting as a known one.
      Repeat("<annotation-xmlannotation-xml>", 12) + "</annotation-xml>" + Repeat("<div>", 3),
      Repeat("<tablex><tdx>", 8) + "</table>" + Repeat("<p>", 3),
      std::string("<div>") + std::string("<a\0>", 4) + "x" + std::string("</a\0>", 5) +
          Repeat("<span>", 9),
  };
  for (const std::string& page : pages) {
    auto alone = Parse(page, {.max_depth = 0});
    int depth = MaxDepth(alone->Root());
    EXPECT_TRUE(Render(*Parse(page, {.max_depth = depth})) == Render(*alone)) << page.substr(0, 40);
    // The tree's depth counts the document, html and body too.
    EXPECT_FALSE(Render(*Parse(page, {.max_depth = depth - 5})) == Render(*alone))
        << page.substr(0, 40);
  }
}

// An end tag in foreign content that names no foreign element stops at the
// <p> and closes nothing; the <i> then ends the foreign content, and the
// elements after it open at the depth of the <p>, not below the svg's.
TEST(Parse, EndTagInForeignContentClosesNothingPastASpecialElement) {
  std::string page = "<x><p><svg></x>" + Repeat("<g>", 60) + "<i>" + Repeat("<div>", 60) + "y";
  auto alone = Parse(page, {.max_depth = 0});
  EXPECT_TRUE(Render(*Parse(page, {.max_depth = 100})) == Render(*alone));
}

std::string Numbered(std::string_view before, std::string_view after, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(before) + std::to_string(i) + std::string(after);
  return s;
}

// Formatting elements closed early are reopened by the parser before the
// next text, and stay open: their depth counts, though no start tag opened
// them. Pages that stay under the limits parse as the parser alone parses
// them; past the limits the tree stays shallow and the text stays whole.
TEST(Parse, PrepassLendsAnUnchangedPageInsteadOfCopyingIt) {
  struct Case {
    std::string page;
    bool unchanged;
  };
  const Case cases[] = {
      {"<p>plain <b>text</b></p>", true},         {Repeat("<div>x", 20), true},
      {"<noscript><p>x</p></noscript>", false},   {"<form>a<input></form>b", false},
      {"<p " + Repeat("a=1 ", 20) + ">x", false}, {Repeat("<div>", 40) + "deep", false},
  };
  internal::PrepassOptions opts{.max_depth = 30, .max_attributes = 10, .max_formatting = 20};
  for (const Case& c : cases) {
    internal::PrepassOutput copied = internal::Prepass(c.page, opts);
    internal::PrepassOptions lend = opts;
    lend.borrow_unchanged = true;
    internal::PrepassOutput lent = internal::Prepass(c.page, lend);
    EXPECT_EQ(lent.borrowed, c.unchanged) << c.page.substr(0, 40);
    EXPECT_EQ(copied.html == c.page, c.unchanged) << c.page.substr(0, 40);
    // What the parser is given, and the offsets into it, are the same.
    EXPECT_EQ(lent.borrowed ? c.page : lent.html, copied.html) << c.page.substr(0, 40);
    EXPECT_EQ(lent.noscripts, copied.noscripts);
    EXPECT_EQ(lent.flushes, copied.flushes);
  }
}

// Elements with equal attributes (in another order, in other case, or
// with a later duplicate) are equal: the parser keeps three of them on
// its list, so a page of them stays under a small limit and parses as the
// parser alone parses it.
TEST(Parse, EqualFormattingElementsTakeNoRoom) {
  const std::string pages[] = {
      Repeat("<p><b c=2 a=1></p>x<p><b a=1 c=2></p>y", 20),
      Repeat("<p><B A=1 C=2></p>x<p><b c=2 a=1></p>y", 20),
      Repeat("<p><b a=1 a=2></p>x<p><b a=1></p>y", 20),
      Repeat("<p><b " + Repeat("z=1 ", 9) + "a=1></p>x<p><b a=1 z=1></p>y", 20),
  };
  for (const std::string& page : pages) {
    auto alone = Parse(page, {.max_depth = 0, .max_attributes = 0, .max_formatting = 0});
    EXPECT_TRUE(Render(*Parse(page, {.max_formatting = 4})) == Render(*alone))
        << page.substr(0, 60);
  }
}

TEST(Parse, ReopenedFormattingElements) {
  const std::string shallow[] = {
      Repeat("<p><b></p>x", 300),
      Repeat("<div><b><i></div>x", 100),
      Repeat("<p><font color=red>x</p>y", 200),
      Repeat("<b>x<p>y</b>z", 200),
      Repeat("<a href=1>x<div>y</a>z", 100),
      Repeat("<p><nobr>x</p>y", 200),
      Repeat("<table><td><b>x</table>y", 200),
      Repeat("<p><b></p> ", 300),
      Repeat("<table><tr><b><td>x</td></tr></table>y", 100),
      Repeat("<p><b></p><br>", 300),
      Repeat("<p><b></p></br>", 300),
      Repeat("<p><b></p><select><option>x</select>", 100),
      Repeat("<p><b></p><svg></svg>", 300),
      Repeat("<p><b></p></b>x", 300),
      Repeat("<p><b><i></p></b>x", 200),
      Numbered("<p><b id=", "></p>x", 60),
      Numbered("<p><i class=", "></p>x<p><i class=1></p>y", 50),
  };
  for (const std::string& page : shallow) {
    auto alone = Parse(page, {.max_depth = 0, .max_attributes = 0, .max_formatting = 0});
    int depth = MaxDepth(alone->Root());
    EXPECT_LT(depth, 500) << page.substr(0, 60);
    EXPECT_TRUE(Render(*Parse(page)) == Render(*alone)) << page.substr(0, 60);
    // The count is close: a limit at the page's own depth changes nothing.
    EXPECT_TRUE(Render(*Parse(page, {.max_depth = depth})) == Render(*alone)) << page.substr(0, 60);
  }
  const std::string hostile[] = {
      Repeat("<p><b></p>x", 20000),
      Numbered("<p><b id=", "></p>x", 20000),
      Numbered("<div><i class=", "></div>x", 20000),
  };
  for (const std::string& page : hostile) {
    auto doc = Parse(page);
    EXPECT_LT(MaxDepth(doc->Root()), 600) << page.substr(0, 60);
    std::string text = doc->Body()->Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 20000) << page.substr(0, 60);
  }
  // A formatting tag past the limit is left out; its content stays.
  auto doc = Parse(Numbered("<b id=", ">", 70) + "x", {.max_depth = 0, .max_formatting = 64});
  EXPECT_EQ(MustCompile("b").MatchAll(doc->Root()).size(), 64u);
  EXPECT_EQ(doc->Body()->Text(), "x");
}

size_t Occurrences(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Past the budget of reopened formatting elements the pass writes end tags
// that take the rest off the parser's list. Those end tags do nothing else:
// the parser then reopens exactly the copies the pass counted (each b or i
// in the tree is a kept start tag or one of them), and all the text stays.
TEST(Parse, ReopeningPastTheBudgetStops) {
  struct Case {
    std::string page;
    int texts;
    bool closes;  // past the budget the pass writes end tags
  } cases[] = {
      {Numbered("<p><b id=", "></p>x", 300), 300, true},
      {Numbered("<div><b class=", "><i></div>x", 200), 200, true},
      {Numbered("<p><b id=", "></p><table><td>x</table>", 200), 200, true},
      {"<table>" + Numbered("<b id=", "></b>", 1) + Numbered("<p><b id=", "></p>x", 200), 200,
       true},  // text foster-parented out of the table
      {Numbered("<p><b id=", "></p><img>x", 200), 200, true},
      // The current node is a b off the list (a fourth equal one pushed the
      // first off): a </b> would close it, so the b entries are reopened.
      {"<b><b><b><b></b></b></b>" + Numbered("<p><b id=", "></p>x", 100), 100, true},
      // The current node is foreign at the first text: nothing is taken off
      // the list there (later texts sit in reopened b elements).
      {"<svg><foreignObject>" + Numbered("<p><b id=", "></p>x", 100), 100, true},
      // Each p reopens every active b inside itself, and closes them again.
      {Numbered("<p><b id=", ">x</p>", 300), 300, true},
      {Numbered("<p><i id=", "><b>x</p>", 200), 200, true},
  };
  for (const Case& c : cases) {
    internal::PrepassOutput out = internal::Prepass(c.page, {.reopen_allowance = 0});
    EXPECT_EQ(out.closed > 0, c.closes) << c.page.substr(0, 60);
    // One per 16 tags (and a few that the current node keeps open).
    EXPECT_LE(out.reopened, Occurrences(c.page, "<") / 16 + 2) << c.page.substr(0, 60);
    // The parser alone builds from the pass's output what the pass counted.
    auto doc = Parse(out.html, {.max_depth = 0, .max_attributes = 0, .max_formatting = 0});
    EXPECT_EQ(MustCompile("b, i").MatchAll(doc->Root()).size(),
              Occurrences(out.html, "<b") + Occurrences(out.html, "<i ") +
                  Occurrences(out.html, "<i>") + out.reopened)
        << c.page.substr(0, 60);
    std::string text = doc->Root()->Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), c.texts) << c.page.substr(0, 60);
  }
  // With room to spare nothing is added.
  std::string page = Numbered("<p><b id=", ">x</p>", 100);
  internal::PrepassOutput out = internal::Prepass(page, {});
  EXPECT_TRUE(out.html == page);
  EXPECT_EQ(out.closed, 0u);
  EXPECT_GT(out.reopened, 4000u);
}

// Tokens that close formatting elements and reopen them in one go are not
// steered by the budget; they reopen only what other markup closed, so the
// tree stays in proportion to the page.
TEST(Parse, ReopeningStaysInProportionToThePage) {
  const std::string pages[] = {
      Numbered("<p><b id=", "></p><button>x", 20000),
      Numbered("<p><b id=", "></p><a>x", 20000),
      Numbered("<p><b id=", "></p><nobr>x", 20000),
      Numbered("<p><i id=", "></p><nobr><b>x</nobr>", 20000),
      Numbered("<svg><foreignObject><p><b id=", "></p>x</svg>", 20000),
      Numbered("<p><b id=", ">x</p>", 20000),
      Numbered("<div><b id=", ">x</div>", 20000),
      Numbered("<li><u id=", ">x<b><i>", 20000),
  };
  for (const std::string& page : pages) {
    auto doc = Parse(page);
    size_t elements = MustCompile("*").MatchAll(doc->Root()).size();
    EXPECT_LT(elements, 8 * Occurrences(page, "<") + 100000) << page.substr(0, 60);
    std::string text = doc->Root()->Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 20000) << page.substr(0, 60);
  }
}

TEST(Parse, PageContentCannotForgeMarkers) {
  struct Case {
    const char* in;
    const char* body;
  } cases[] = {
      {"<p>a<noframes data-quarn-noscript>x</noframes>",
       "<p>a<noframes data-quarn-noscript=\"\">x</noframes></p>"},
      {"<p>a<!--quarn:flush-text-->b", "<p>a<!--quarn:flush-text-->b</p>"},
      {"<p>a<!---->b", "<p>a<!---->b</p>"},
      {"<form>a<!---->b</form>c", "<form>a<!---->b</form>c"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(c.in), c.body) << c.in;
  auto doc = Parse("<p>a<noframes>x</noframes>");
  EXPECT_NE(MustCompile("noframes").MatchFirst(doc->Root()), nullptr);
}

TEST(Parse, AttributesCappedPerTag) {
  std::string tag = "<p";
  for (int i = 0; i < 1000; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  auto doc = Parse(tag + ">x</p><svg" + tag.substr(2) + "/><i>y</i>");
  Node* p = MustCompile("p").MatchFirst(doc->Root());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->attrs.size(), 256u);
  EXPECT_EQ(p->AttrOr("a255"), "255");
  EXPECT_EQ(p->Text(), "x");
  // The self-closing form survives the cut.
  Node* svg = MustCompile("svg").MatchFirst(doc->Root());
  ASSERT_NE(svg, nullptr);
  EXPECT_EQ(svg->first_child, nullptr);
  EXPECT_EQ(svg->attrs.size(), 256u);
  EXPECT_EQ(Body("<p a=1 a=2 b=3>x</p>"), "<p a=\"1\" b=\"3\">x</p>");
  // End tags lose their (meaningless) attributes past the cap too.
  EXPECT_EQ(Body("<p>x</p" + tag.substr(2) + ">y"), "<p>x</p>y");
}

TEST(Parse, CancelledPrepassStops) {
  auto [ctx, cancel] = base::WithCancel(Background());
  cancel();
  std::string page = Repeat("<p>x</p>", 20000);
  auto out = internal::Prepass(page, {.ctx = &ctx});
  EXPECT_TRUE(out.cancelled);
  EXPECT_LT(out.html.size(), page.size());
  auto doc = Parse(page, {.ctx = ctx});
  EXPECT_EQ(doc->Body(), nullptr);
}

// Pages of NUL bytes alone take a short way to the tree of an empty page;
// with anything else among them they are parsed as they are.
TEST(Parse, PagesOfNulBytes) {
  const std::string empty = "<html><head></head><body></body></html>";
  EXPECT_EQ(Render(*Parse("")), empty);
  EXPECT_EQ(Render(*Parse(std::string(1, '\0'))), empty);
  EXPECT_EQ(Render(*Parse(std::string(100000, '\0'))), empty);
  EXPECT_EQ(Render(*Parse("\xEF\xBB\xBF" + std::string(10, '\0'))), empty);
  EXPECT_EQ(Body(std::string(10, '\0') + "x" + std::string(10, '\0')), "x");
  EXPECT_EQ(Body(std::string(3, '\0') + "<p>a</p>"), "<p>a</p>");
  // A NUL in a script stays as U+FFFD.
  EXPECT_EQ(Render(*Parse(std::string("<script>") + '\0' + "</script>")),
            "<html><head><script>\uFFFD</script></head><body></body></html>");
}

// Past the pre-pass, which looks at the context every few thousand tags, the
// parser and the conversion stop too.
TEST(Parse, CancelledParseStops) {
  auto [ctx, cancel] = base::WithCancel(Background());
  cancel();
  auto doc = Parse(Repeat("<p>x</p>", 1000), {.ctx = ctx});
  EXPECT_EQ(doc->Root()->first_child, nullptr);
}

// Cancelled at any moment, a parse gives the context's end, and the memory
// it used serves the next parse as if nothing had happened (the sanitizer's
// build and valgrind see what a stopped parse would leave behind).
TEST(Parse, StoppedAtAnyPointLeavesItsMemorySound) {
  std::string page = "<!doctype html><title>t</title>" +
                     Repeat("<div class=c><a href=x>link</a> text<table><tr><td>", 3000) +
                     Repeat("<p>" + std::string(2000, 'w') + "</p>", 20);
  std::string whole = Render(*Parse(page));
  auto memory = NewNodeMemory();
  int stopped = 0;
  for (int delay_us = 0; delay_us < 12000; delay_us += 300) {
    auto [ctx, cancel] = base::WithCancel(Background());
    std::thread canceller([&, delay_us] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      cancel();
    });
    auto doc = Parse(page, {.ctx = ctx, .memory = memory});
    canceller.join();
    if (Render(*doc) != whole) {
      ++stopped;
      EXPECT_TRUE(ctx.Done());
    }
    doc.reset();
    EXPECT_EQ(Render(*Parse(page, {.memory = memory})), whole) << delay_us;
  }
  // Only a thread that runs late (one at a time under valgrind) misses every parse.
  if (stopped == 0) GTEST_SKIP() << "every parse finished before its cancel";
}

// Checks that no flush marker is left below root and that no text node has
// a text node right after it (the parser joins adjacent text).
void ExpectNoMarkersAndJoinedText(const Node* root, std::string_view in) {
  for (const Node* n = root; n; n = n->NextInTree(root)) {
    if (n->type == NodeType::Comment) {
      EXPECT_NE(n->data, "quarn:flush-text") << in;
    }
    if (n->IsText() && n->next_sibling) {
      EXPECT_FALSE(n->next_sibling->IsText()) << in;
    }
  }
}

TEST(Parse, TextAtFormEndStaysInForm) {
  struct Case {
    const char* in;
    const char* body;
  } cases[] = {
      {"<div><form>x y</form></div>", "<div><form>x y</form></div>"},
      {"<div><form>x<input>z</form></div>", "<div><form>x<input>z</form></div>"},
      {"<form>a<b>b</b>c<i>d</i>e</form>f", "<form>a<b>b</b>c<i>d</i>e</form>f"},
      {"<form><p>x</form>y", "<form><p>x</p></form>y"},
      {"<FORM>x</FORM >y", "<form>x</form>y"},
      {"<form id=a>x</form\t>y</form/>z", "<form id=\"a\">x</form>yz"},
      // An open inline element stays open past </form>: the text after it
      // joins the text before it.
      {"<form><span>x</form>y</span>", "<form><span>xy</span></form>"},
      // A stray </form> is ignored and splits no text.
      {"<div>a</form>b</div>", "<div>ab</div>"},
      {"<table><tr><td><form>x</form>y</td></tr></table>",
       "<table><tbody><tr><td><form>x</form>y</td></tr></tbody></table>"},
      {"<form><svg><text>x</text></svg>y</form>z", "<form><svg><text>x</text></svg>y</form>z"},
      // Not markup: left as it is.
      {"<form>a<!-- </form> -->b</form>c", "<form>a<!-- </form> -->b</form>c"},
      {"<form>a<!-- x --!>b</form>c", "<form>a<!-- x -->b</form>c"},
      // Comments that end at once, near misses of their end, and one the
      // page never ends: markup after the first two, text inside the others.
      {"<form>a<!--></form>b", "<form>a<!----></form>b"},
      {"<form>a<!---></form>b", "<form>a<!----></form>b"},
      {"<form>a<!-- - -> --!x </form> -->b</form>c", "<form>a<!-- - -> --!x </form> -->b</form>c"},
      {"<form>a<!-- </form>", "<form>a<!-- </form>--></form>"},
      {"<form>a</form><!--", "<form>a</form><!---->"},
      {"<form><script>'</form>'</script>x</form>y", "<form><script>'</form>'</script>x</form>y"},
      {"<form><script><!--<script></script></form></script>x</form>y",
       "<form><script><!--<script></script></form></script>x</form>y"},
      {"<form><textarea></form></textarea>x</form>y",
       "<form><textarea>&lt;/form&gt;</textarea>x</form>y"},
      {"<form><style></form></style><title></form></title>x</form>y",
       "<form><style></form></style><title>&lt;/form&gt;</title>x</form>y"},
      {"<form><noscript></form></noscript>x</form>y",
       "<form><noscript></form></noscript>x</form>y"},
      {"<form><svg><![CDATA[a>b</form>]]></svg>x</form>y",
       "<form><svg>a&gt;b&lt;/form&gt;</svg>x</form>y"},
      {"<form><svg><foreignObject><textarea></form></textarea></foreignObject></svg>x</form>y",
       "<form><svg><foreignObject><textarea>&lt;/form&gt;</textarea></foreignObject></svg>x</"
       "form>y"},
      {"<form><input value='</form>'>x</form>y", "<form><input value=\"</form>\">x</form>y"},
      {"<form></ </form>x</form>y", "<form><!-- </form-->x</form>y"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.in);
    EXPECT_EQ(InnerHTML(doc->Body()), c.body) << c.in;
    ExpectNoMarkersAndJoinedText(doc->Root(), c.in);
  }

  // Many forms, each with its own text; and the same in a fragment.
  std::string page = "<div>";
  for (int i = 0; i < 2000; ++i) page += "<form>t" + std::to_string(i) + "</form>";
  page += "</div>";
  auto doc = Parse(page);
  auto forms = MustCompile("div > form").MatchAll(doc->Root());
  ASSERT_EQ(forms.size(), 2000u);
  for (size_t i = 0; i < forms.size(); ++i)
    EXPECT_EQ(InnerHTML(forms[i]), "t" + std::to_string(i)) << i;
  EXPECT_EQ(MustCompile("div").MatchAll(doc->Root())[0]->Children().size(), 2000u);
  ExpectNoMarkersAndJoinedText(doc->Root(), "many forms");

  auto nodes = ParseFragment("<form>x y</form>z", nullptr, *doc);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(OuterHTML(nodes[0]), "<form>x y</form>");
  EXPECT_EQ(OuterHTML(nodes[1]), "z");

  // A page holding the marker text keeps other comments.
  EXPECT_EQ(Body("<form>a<!--quarn:flush-text x--></form>"),
            "<form>a<!--quarn:flush-text x--></form>");
}

// The body as the tree-construction tests print it: one line per node,
// indented by depth, text quoted.
std::string TreeOf(std::string_view html) {
  auto doc = Parse(html);
  const Node* body = doc->Body();
  std::string out;
  for (const Node* n = body->first_child; n; n = n->NextInTree(body)) {
    int depth = 0;
    for (const Node* p = n->parent; p != body; p = p->parent) ++depth;
    out += std::string(2 * depth, ' ');
    if (n->IsText()) {
      out += "\"" + n->data + "\"\n";
    } else if (n->IsElement()) {
      out += "<" + n->data + ">\n";
    } else {
      out += "<!-- " + n->data + " -->\n";
    }
  }
  return out;
}

// Text foster-parented out of a table joins the text before the table, as
// the tree-construction algorithm inserts characters next to a text node.
TEST(Parse, AdjacentTextIsOneNode) {
  struct Case {
    const char* html;
    const char* tree;
  } cases[] = {
      {"x<table>x", "\"xx\"\n<table>\n"},
      {"<table>x<tr>y</tr>z</table>", "\"xyz\"\n<table>\n  <tbody>\n    <tr>\n"},
      {"a<table><td>b</td>c</table>",
       "\"ac\"\n<table>\n  <tbody>\n    <tr>\n      <td>\n        \"b\"\n"},
      {"<table><tr><td></td></tr>x</table>y",
       "\"x\"\n<table>\n  <tbody>\n    <tr>\n      <td>\n\"y\"\n"},
      {"<div>a<table>b</table>c</div>", "<div>\n  \"ab\"\n  <table>\n  \"c\"\n"},
      {"<table>a<!--c-->b</table>", "\"ab\"\n<table>\n  <!-- c -->\n"},
      {"<table><tr>a<td>b</td>c</tr></table>",
       "\"ac\"\n<table>\n  <tbody>\n    <tr>\n      <td>\n        \"b\"\n"},
      {"<p>a<table>b<tr>c<td>d</table>e",
       "<p>\n  \"abc\"\n  <table>\n    <tbody>\n      <tr>\n        <td>\n          \"d\"\n  "
       "\"e\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(TreeOf(c.html), c.tree) << c.html;
}

// Walks that look at elements only pass over a node whose flag says no
// element is below it: the flag must be set on every way an element gets
// there (parsing, a copy, a fragment, an insertion below a node of text).
TEST(Dom, NoElementBelowIsSound) {
  auto sound = [](Node* root) {
    for (Node* n = root; n; n = n->NextInTree(root))
      if (n->FirstElementChild() && !n->MayHaveElementsBelow()) return false;
    return true;
  };
  auto doc = Parse("<div id=a><!--c-->ab<!--c-->cd</div><p>x<b>y</b></p><span>t</span>");
  Node* div = doc->Body()->first_child;
  EXPECT_FALSE(div->MayHaveElementsBelow());
  EXPECT_TRUE(sound(doc->Root()));

  // Below a node that held text alone, by each way of adding.
  Node* span = div->next_sibling->next_sibling;
  div->InsertBefore(doc->CreateElement("i"), div->first_child->next_sibling);
  EXPECT_TRUE(div->MayHaveElementsBelow());
  Node* text = doc->CreateText("t");
  Node* holder = doc->CreateElement("em");
  holder->AppendChild(text);
  span->AppendChild(holder);
  EXPECT_TRUE(span->MayHaveElementsBelow());
  auto parts = ParseFragment("<u>z</u>", div->next_sibling, *doc);
  ASSERT_EQ(parts.size(), 1u);
  span->PrependChild(parts[0]);
  EXPECT_TRUE(sound(doc->Root()));

  Document copy(doc->Memory());
  Node* c = copy.Clone(doc->Root());
  EXPECT_TRUE(sound(c));
  EXPECT_TRUE(c->MayHaveElementsBelow());
}

// Moving all children at once leaves the tree AppendChild of each would,
// links both ways included, and marks where an element arrives.
TEST(Dom, AppendChildrenOfMovesAsAppendingEach) {
  struct Case {
    const char* html;  // #to and #from somewhere in it
    const char* want;  // #to afterwards
    bool moves;        // whether a node moved (the document's Changes())
  } cases[] = {
      {"<div id=to></div><div id=from>a<!--c-->b</div>", "<div id=\"to\">a<!--c-->b</div>", true},
      {"<div id=to>x<i>y</i></div><div id=from><b>1</b>2</div>",
       "<div id=\"to\">x<i>y</i><b>1</b>2</div>", true},
      {"<div id=to>x</div><div id=from></div>", "<div id=\"to\">x</div>", false},
      {"<p id=to>x</p><div id=from>y<b>1</b></div>", "<p id=\"to\">xy<b>1</b></p>", true},
      {"<div id=from>a<p id=to>b</p>c</div>", "<p id=\"to\">b</p>", false},  // to is inside from
      {"<div id=to><div id=from>a</div></div>", "<div id=\"to\"><div id=\"from\"></div>a</div>",
       true},
  };
  auto byId = [](Document& d, std::string_view id) {
    for (Node* n = d.Root(); n; n = n->NextInTree(d.Root()))
      if (const std::string* v = n->Attr("id"); v && *v == id) return n;
    return static_cast<Node*>(nullptr);
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.html);
    Node* to = byId(*doc, "to");
    Node* from = byId(*doc, "from");
    uint64_t before = doc->Changes();
    to->AppendChildrenOf(from);
    EXPECT_EQ(OuterHTML(to), c.want) << c.html;
    for (Node* n = to->first_child; n; n = n->next_sibling) {
      EXPECT_EQ(n->parent, to) << c.html;
      EXPECT_EQ(n->next_sibling ? n->next_sibling->prev_sibling : to->last_child, n) << c.html;
      if (n->IsElement()) {
        EXPECT_TRUE(to->MayHaveElementsBelow()) << c.html;
      }
    }
    if (!from->Contains(to)) {
      EXPECT_EQ(from->first_child, nullptr) << c.html;
    }
    EXPECT_EQ(doc->Changes() != before, c.moves) << c.html;
  }
  // Children of another document stay where they are.
  auto a = Parse("<div>x</div>");
  auto b = Parse("<div>y</div>");
  Node* da = a->Body()->first_child;
  da->AppendChildrenOf(b->Body()->first_child);
  EXPECT_EQ(OuterHTML(da), "<div>x</div>");
  EXPECT_EQ(OuterHTML(b->Body()->first_child), "<div>y</div>");
}

TEST(Parse, Fragment) {
  auto doc = Parse("<table id=t></table><p id=p></p>");
  Node* table = doc->Body()->first_child;
  Node* p = table->next_sibling;
  auto rows = ParseFragment("<tr><td>a</td></tr>", table, *doc);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->Tag(), "tbody");
  auto in_p = ParseFragment("<a href=x>y</a><div>z</div>", p, *doc);
  ASSERT_EQ(in_p.size(), 2u);
  EXPECT_EQ(in_p[0]->parent, nullptr);
  EXPECT_EQ(OuterHTML(in_p[0]), "<a href=\"x\">y</a>");

  // An <html> context builds what the parser builds below <html>.
  Node* root = doc->Root()->first_child;
  ASSERT_EQ(root->Tag(), "html");
  auto parts = ParseFragment("", root, *doc);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(OuterHTML(parts[0]), "<head></head>");
  EXPECT_EQ(OuterHTML(parts[1]), "<body></body>");
  parts = ParseFragment("<title>t</title><frameset><frame></frameset>", root, *doc);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(OuterHTML(parts[0]), "<head><title>t</title></head>");
  EXPECT_EQ(OuterHTML(parts[1]), "<frameset><frame></frameset>");
}

TEST(Render, RoundTrips) {
  const char* cases[] = {
      "<!DOCTYPE html><html><head><title>a &amp; b</title></head><body><p class=\"x\">1 &lt; 2 "
      "&gt; 0</p></body></html>",
      "<html><head></head><body><img src=\"a&amp;b\" alt=\"say "
      "&quot;hi&quot;\"><br><hr></body></html>",
      "<html><head><style>p > a { x: '<'; }</style></head><body><script>if (a < b && c) "
      "{}</script></body></html>",
      "<html><head></head><body><pre>\n\nx</pre><textarea>\na</textarea></body></html>",
      "<html><head></head><body><p>a&nbsp;b</p><!-- c --><svg viewBox=\"0 0 1 "
      "1\"><path d=\"M0\"></path></svg></body></html>",
  };
  for (const char* c : cases) {
    auto doc = Parse(c);
    std::string once = Render(*doc);
    auto again = Parse(once);
    EXPECT_EQ(Render(*again), once) << c;
  }
  auto doc = Parse("<p title='a\"b'>x&nbsp;<b>y</b></p>");
  EXPECT_EQ(InnerHTML(doc->Body()), "<p title=\"a&quot;b\">x&nbsp;<b>y</b></p>");
  auto pre = Parse("<pre>\n\nx</pre>");
  EXPECT_EQ(InnerHTML(pre->Body()), "<pre>\n\nx</pre>");
}

TEST(Render, EscapesByPlace) {
  const std::string raw = "a&b<c>\"d'\r\u00a0";
  std::string text, attr;
  AppendEscaped(text, raw, Escaping::Text);
  AppendEscaped(attr, raw, Escaping::Attribute);
  EXPECT_EQ(text, "a&amp;b&lt;c&gt;\"d'&#13;&nbsp;");
  EXPECT_EQ(attr, "a&amp;b<c>&quot;d'&#13;&nbsp;");
  // Markup built from them parses back to the string in both places.
  auto doc = Parse("<a title=\"" + attr + "\">" + text + "</a>");
  const Node* a = doc->Body()->first_child;
  EXPECT_EQ(a->AttrOr("title"), raw);
  EXPECT_EQ(a->first_child->data, raw);
}

TEST(Dom, Mutations) {
  auto doc = Parse("<div id=a><b>1</b><i>2</i></div><p>3</p>");
  Node* div = doc->Body()->first_child;
  Node* b = div->first_child;
  b->Unwrap();
  EXPECT_EQ(InnerHTML(doc->Body()), "<div id=\"a\">1<i>2</i></div><p>3</p>");
  Node* p = div->next_sibling;
  p->Detach();
  EXPECT_EQ(p->Text(), "3");  // detached nodes stay valid
  div->PrependChild(p);
  div->Rename("section");
  div->SetAttr("id", "z");
  div->SetAttr("data-x", "");
  EXPECT_EQ(OuterHTML(div), "<section id=\"z\" data-x=\"\"><p>3</p>1<i>2</i></section>");
  ASSERT_NE(div->Attr("data-x"), nullptr);
  EXPECT_EQ(div->Attr("data-y"), nullptr);
  // A node cannot be moved into its own subtree.
  div->first_child->AppendChild(div);
  EXPECT_EQ(div->parent, doc->Body());
  Node* copy = doc->Clone(div);
  EXPECT_EQ(OuterHTML(copy), OuterHTML(div));
  EXPECT_EQ(copy->parent, nullptr);
  // Removal keeps the rest in order, at either end and in the middle, and
  // values too long for a short string move with their attributes.
  std::string v(40, 'v');
  Node* q = doc->CreateElement("q");
  for (const char* name : {"a", "b", "c", "d", "e"}) q->SetAttr(name, v + name);
  q->RemoveAttr("a");
  q->RemoveAttr("c");
  q->RemoveAttr("missing");
  q->RemoveAttr("e");
  q->SetAttr("f", "6");
  EXPECT_EQ(OuterHTML(q), "<q b=\"" + v + "b\" d=\"" + v + "d\" f=\"6\"></q>");
  q->RemoveAttr("b");
  q->RemoveAttr("d");
  q->RemoveAttr("f");
  EXPECT_TRUE(q->attrs.empty());
  EXPECT_EQ(OuterHTML(doc->Clone(q)), "<q></q>");
}

struct SelCase {
  const char* sel;
  const char* ids;  // ids of the matches, in document order, space separated
};

constexpr const char* kFixture = R"(
<div id=d1 class="a b" lang="en-GB" data-x="Hello World">
  <p id=p1 class=a>one <a id=a1 href="/x">link</a></p>
  <p id=p2 role=main>two</p>
  <span id=s1></span>
  <p id=p3><img id=i1 alt="{\displaystyle x}" width=3></p>
</div>
<ul id=u1><li id=l1>a</li><li id=l2 class=b>b</li><li id=l3>c</li><li id=l4>d</li></ul>
<figure id=f1><figcaption id=fc1><a id=a2 href="#">c</a></figcaption></figure>
<input id=n1 type=search disabled><input id=n2 type=checkbox checked>
)";

std::string Ids(const std::vector<Node*>& nodes) {
  std::string out;
  for (Node* n : nodes) {
    if (!out.empty()) out += ' ';
    out += n->AttrOr("id", "?");
  }
  return out;
}

// Every change a figure kept of the tree depends on moves the count; what
// changes nothing (a detached node detached again, a node made, an insert
// refused) leaves it.
TEST(Dom, ChangesCountWhatChangesTheTree) {
  auto doc = Parse("<div id=a><b>1</b><i>2</i></div><p>3</p>");
  Node* div = doc->Body()->first_child;
  Node* p = div->next_sibling;
  struct Case {
    const char* what;
    std::function<void()> change;
    bool counts;
  };
  Node* made = nullptr;
  const Case cases[] = {
      {"make", [&] { made = doc->CreateElement("em"); }, false},
      {"append", [&] { div->AppendChild(made); }, true},
      {"prepend the first", [&] { div->PrependChild(div->first_child); }, false},
      {"move", [&] { p->PrependChild(made); }, true},
      {"insert into itself", [&] { div->first_child->AppendChild(div); }, false},
      {"detach", [&] { made->Detach(); }, true},
      {"detach again", [&] { made->Detach(); }, false},
      {"unwrap", [&] { div->first_child->Unwrap(); }, true},
      {"replace", [&] { div->last_child->ReplaceWith({made}); }, true},
      {"empty", [&] { p->RemoveAllChildren(); }, true},
      {"rename", [&] { div->Rename("section"); }, true},
      {"set", [&] { div->SetAttr("id", "z"); }, true},
      {"set new", [&] { div->SetAttr("class", "hidden"); }, true},
      {"append attribute", [&] { doc->AppendAttr(p, "", "title", "t"); }, true},
      {"remove attribute", [&] { div->RemoveAttr("class"); }, true},
  };
  for (const Case& c : cases) {
    uint64_t before = doc->Changes();
    c.change();
    EXPECT_EQ(doc->Changes() != before, c.counts) << c.what;
  }
}

TEST(Dom, FragmentDocumentShapesAsAReparse) {
  // Each case: a body, and the child (by index) to detach before copying
  // the body's children; the copy must equal a parse of their HTML.
  struct Case {
    const char* body;
    int detach;
  };
  const Case cases[] = {
      {"a<b>x</b>c", 1},               // texts meet
      {"<i>1</i><b></b><i>2</i>", 1},  // elements only
      {"a<br>b<br>c", 3},              // three texts become two
      {"<p>q</p> <span>s</span> <p>r</p>", 2},
      {"<table><tr><td>c</td></tr></table>t", -1},
  };
  for (const Case& c : cases) {
    auto doc = Parse(std::string("<body>") + c.body);
    Node* body = doc->Body();
    if (c.detach >= 0) body->ChildNodes()[size_t(c.detach)]->Detach();
    std::vector<const Node*> kids;
    std::string html;
    for (const Node* k = body->first_child; k; k = k->next_sibling) {
      kids.push_back(k);
      html += OuterHTML(k);
    }
    auto copy = FragmentDocument(kids);
    EXPECT_EQ(Render(*copy), Render(*Parse(html))) << c.body;
    // Built in place from the nodes themselves: the same tree.
    Node* top = MoveToFragment(*doc, body->ChildNodes());
    EXPECT_EQ(InnerHTML(top), Render(*copy)) << c.body;
    EXPECT_EQ(body->first_child, nullptr) << c.body;
    size_t joined = 0;
    for (const Node* k = copy->Body()->first_child; k; k = k->next_sibling)
      if (k->IsText() && k->next_sibling && k->next_sibling->IsText()) ++joined;
    EXPECT_EQ(joined, 0u) << c.body;
  }
}

// Numbers follow the order the document made its nodes, so a parsed
// subtree's numbers are one unbroken run in document order.
TEST(Dom, NodesNumberedInTheOrderMade) {
  auto doc = Parse("<div id=a><p>one <b>two</b></p><p>three</p></div><div id=b>four</div>");
  unsigned expect = 0;
  EXPECT_EQ(doc->Root()->Number(), 0u);
  for (Node* n = doc->Root(); n; n = n->NextInTree(doc->Root())) EXPECT_EQ(n->Number(), expect++);
  EXPECT_EQ(doc->NodeCount(), expect);
  Node* late = doc->CreateElement("span");
  EXPECT_EQ(late->Number(), expect);
  EXPECT_EQ(doc->NodeCount(), expect + 1);
}

// Whole-page walks given an ended context stop early and answer with part
// of the page; a live context changes nothing.
TEST(Dom, CancelledFindAndCopyStopEarly) {
  std::string page = "<body>";
  for (int i = 0; i < 5000; ++i) page += "<p>w</p>";
  auto doc = Parse(page + "<i>last</i>");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  const Selector& p = MustCompile("p");
  const Selector& last = MustCompile("i");
  EXPECT_EQ(Find(doc->Root(), p, ctx).size(), 5000u);
  EXPECT_NE(FindFirst(doc->Root(), last, ctx), nullptr);
  EXPECT_EQ(Render(*CloneDocument(*doc, nullptr, ctx)), Render(*doc));
  cancel();
  EXPECT_LT(Find(doc->Root(), p, ctx).size(), 5000u);
  EXPECT_EQ(FindFirst(doc->Root(), last, ctx), nullptr);
  EXPECT_LT(CloneDocument(*doc, nullptr, ctx)->NodeCount(), doc->NodeCount());
}

TEST(Dom, CopiesKeepAttributeNamesOfGoneDocuments) {
  auto copy = std::make_unique<Document>();
  Node* held = nullptr;
  {
    auto src =
        Parse("<div data-one-of-a-kind-name=1 href=h x-long-unknown-attribute-name=2>t</div>");
    held = copy->Clone(src->Body()->first_child);
    auto whole = CloneDocument(*src);
    EXPECT_EQ(Render(*whole), Render(*src));
  }
  // The source and its own name table are gone; the copy's names are its own.
  auto filler = Parse("<p a-different-name=3 and-another=4>");
  EXPECT_EQ(
      OuterHTML(held),
      "<div data-one-of-a-kind-name=\"1\" href=\"h\" x-long-unknown-attribute-name=\"2\">t</div>");
  held->SetAttr("late-name-added", "5");
  EXPECT_EQ(held->AttrOr("late-name-added"), "5");
  EXPECT_EQ(held->attrs.back().name, "late-name-added");
}

// More names than a copy keeps at hand, over several elements and
// namespaces, and lists that grow after the copy, in the copy's own storage.
TEST(Dom, CopiesOfManyNamesAndGrowingLists) {
  std::string page;
  for (int i = 0; i < 40; ++i) {
    page += "<p";
    for (int j = 0; j <= i % 7; ++j)
      page += " n" + std::to_string((i * 7 + j) % 90) + "=v" + std::to_string(i) + " class=c";
    page += ">x</p>";
  }
  page += "<svg><a xlink:href=#h xml:lang=en></a></svg>";
  auto src = Parse(page);
  auto copy = std::make_unique<Document>();
  Node* body = copy->Clone(src->Body());
  std::string before = OuterHTML(src->Body());
  src.reset();
  EXPECT_EQ(OuterHTML(body), before);
  for (Node* n = body; n; n = n->NextInTree(body))
    for (const Attribute& a : n->attrs) EXPECT_EQ(copy->Intern(a.name).data(), a.name.data());
  Node* p = body->FirstElementChild();
  for (int i = 0; i < 100; ++i)
    p->SetAttr("grown-" + std::to_string(i), std::string(40, 'a' + i % 26));
  EXPECT_EQ(p->attrs.size(), 102u);  // n0, class and the grown ones
  EXPECT_EQ(p->AttrOr("grown-99"), std::string(40, 'a' + 99 % 26));
  EXPECT_EQ(p->AttrOr("n0"), "v0");
}

TEST(Selector, Table) {
  auto doc = Parse(kFixture);
  const SelCase cases[] = {
      {"p", "p1 p2 p3"},
      {"*[id^=p]", "p1 p2 p3"},
      {"#p2", "p2"},
      {".a", "d1 p1"},
      {".a.b", "d1"},
      {"div.a > p.a", "p1"},
      {"[role=main]", "p2"},
      {"[role='main'], [href]", "a1 p2 a2"},
      {"img[alt^='{\\\\displaystyle']", "i1"},
      {"img[alt^='{\\displaystyle']", ""},  // CSS unescapes "\d" to "d"
      {"[lang|=en]", "d1"},
      {"[data-x~=World]", "d1"},
      {"[data-x*=lo\\ W]", "d1"},
      {"[data-x$=world i]", "d1"},
      {"[data-x$=world]", ""},
      {"div p a", "a1"},
      {"div > a", ""},
      {"p + span", "s1"},
      {"p ~ p", "p2 p3"},
      {"figcaption a[href], dt a[href]", "a2"},
      {"li:first-child, li:last-child", "l1 l4"},
      {"li:nth-child(2n+1)", "l1 l3"},
      {"li:nth-child(odd of :not(.b))", "l1 l4"},
      {"li:nth-last-child(-n+2)", "l3 l4"},
      {"p:nth-of-type(2)", "p2"},
      {"span:empty", "s1"},
      {"p:has(> a)", "p1"},
      {"div:has(img[width])", "d1"},
      {"p:has(+ span)", "p2"},
      {"p:not(.a, [role])", "p3"},
      {":is(ul, figure) > *", "l1 l2 l3 l4 fc1"},
      {"li:contains(\"c\")", "l3"},
      {"input:disabled", "n1"},
      {"input:checked", "n2"},
      {":root", ""},  // its id is "?"; tested below
      {"p:only-of-type", ""},
      // Lists refused on the subject's first byte, case folded, and lists
      // with an untyped member, which refuse nothing that way.
      {"P, LI.b", "p1 p2 p3 l2"},
      {"pre, ul", "u1"},
      {"span, .b", "d1 s1 l2"},
      {"q, [width]", "i1"},
  };
  for (const auto& c : cases) {
    auto sel = Selector::Compile(c.sel);
    ASSERT_TRUE(sel.has_value()) << c.sel << ": " << sel.error().Message();
    std::string got = Ids(sel->MatchAll(doc->Root()));
    if (std::string(c.sel) == ":root") {
      EXPECT_EQ(got, "?");
      continue;
    }
    EXPECT_EQ(got, c.ids) << c.sel;
  }
}

// Wide lists of plain selectors try only the members an element's name
// may match; a list past the filter's width is matched member by member.
// Both must find the same elements, whatever the names share.
TEST(Selector, WideListsFindWhatEveryMemberFinds) {
  auto doc = Parse(
      "<table><thead id=h1><tr id=r1><th id=t1 class=c>a</th><td id=d1 x>b</td></tr></thead>"
      "<tfoot id=f1><tr id=r2><td id=d2 class=c>c</td></tr></tfoot></table>"
      "<t id=e1></t><a-custom-element-with-a-long-name-1 "
      "id=e2></a-custom-element-with-a-long-name-1>"
      "<a-custom-element-with-a-long-name-22 id=e3></a-custom-element-with-a-long-name-22>"
      "<svg><foreignObject id=s1 class=c></foreignObject><feGaussianBlur "
      "id=s2></feGaussianBlur></svg>");
  Node* caps = doc->CreateElement("TD", Namespace::HTML);  // a name no parser gives
  caps->SetAttr("id", "u1");
  doc->Body()->AppendChild(caps);
  const SelCase cases[] = {
      {"thead, tbody, tfoot, tr, td, th, caption", "h1 r1 t1 d1 f1 r2 d2 u1"},
      {"th, td", "t1 d1 d2 u1"},
      {"TH.c, tr", "r1 t1 r2"},
      {"t, td[x]", "d1 e1"},
      {".c, tfoot", "t1 f1 d2 s1"},
      {"foreignobject, fegaussianblur", "s1 s2"},
      {"a-custom-element-with-a-long-name-22", "e3"},
      {"a-custom-element-with-a-long-name-1, #d2", "d2 e2"},
      {"[x], thead", "h1 d1"},
  };
  std::string padding;
  for (int i = 0; i < 64; ++i) padding += ", q" + std::to_string(i) + "x";
  for (const auto& c : cases) {
    auto narrow = Selector::Compile(c.sel);
    auto wide = Selector::Compile(c.sel + padding);
    ASSERT_TRUE(narrow.has_value() && wide.has_value()) << c.sel;
    EXPECT_EQ(Ids(narrow->MatchAll(doc->Root())), c.ids) << c.sel;
    EXPECT_EQ(Ids(wide->MatchAll(doc->Root())), c.ids) << c.sel << " and 64 more";
    for (Node* n = doc->Root(); n; n = n->NextInTree(doc->Root())) {
      if (n->IsElement()) {
        EXPECT_EQ(narrow->Match(n), wide->Match(n)) << c.sel;
      }
    }
  }
}

TEST(Selector, CompileErrors) {
  const char* bad[] = {
      "",        "p >", "[x",    "a[x=]",  ":hover",  "::before",          "p:nth-child(x)",
      "p:not(a", "a,",  "'str'", "[x='a]", "div | p", "div:has(p:has(a))", "a:has()"};
  for (const char* s : bad) {
    auto sel = Selector::Compile(s);
    EXPECT_FALSE(sel.has_value()) << s;
    if (!sel) {
      EXPECT_NE(sel.error().Message().find("selector: "), std::string::npos);
    }
  }
  EXPECT_NE(Selector::Compile(":hover").error().Message().find("at offset 0"), std::string::npos);
  Selector none;
  EXPECT_TRUE(none.MatchAll(Parse("<p>")->Root()).empty());
  // Limits on hostile input.
  EXPECT_FALSE(Selector::Compile(std::string(5000, 'a')).has_value());
  std::string nested;
  for (int i = 0; i < 40; ++i) nested += ":not(";
  nested += "a";
  for (int i = 0; i < 40; ++i) nested += ")";
  EXPECT_FALSE(Selector::Compile(nested).has_value());
}

TEST(Selector, DescendantChainsStayLinear) {
  // Without memoisation "div div ... span" over deep divs backtracks
  // exponentially.
  std::string page;
  for (int i = 0; i < 400; ++i) page += "<div>";
  page += "<p>x</p>";
  auto doc = Parse(page);
  std::string sel;
  for (int i = 0; i < 30; ++i) sel += "div ";
  sel += "span";
  auto s = Selector::Compile(sel);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->MatchAll(doc->Root()).empty());
  auto s2 = Selector::Compile("div div div div div > p");
  EXPECT_EQ(s2->MatchAll(doc->Root()).size(), 1u);
}

TEST(Selector, PositionsOnWideListsStayLinear) {
  std::string page = "<ul>";
  for (int i = 0; i < 50000; ++i) page += "<li>x</li>";
  auto doc = Parse(page);
  EXPECT_EQ(MustCompile("li:nth-child(2n)").MatchAll(doc->Root()).size(), 25000u);
  EXPECT_EQ(MustCompile("li:nth-last-of-type(-n+3)").MatchAll(doc->Root()).size(), 3u);
  EXPECT_EQ(MustCompile("li:not(:nth-child(n+3))").MatchAll(doc->Root()).size(), 2u);
}

// The elements below root that match, asked one by one: what a walk
// answers without the document's census.
std::string MatchedOneByOne(const Node* root, const Selector& sel) {
  std::vector<Node*> out;
  for (Node* n = root->first_child; n; n = n->NextInTree(root))
    if (sel.Match(n)) out.push_back(n);
  return Ids(out);
}

Node* ById(const Document& doc, std::string_view id) {
  for (Node* n = doc.Root(); n; n = n->NextInTree(doc.Root()))
    if (n->IsElement() && n->AttrOr("id") == id) return n;
  return nullptr;
}

// Selectors the census can refuse on kFixture or on its changed copy, and
// ones it must not.
constexpr const char* kCensusCases[] = {
    "p",
    "nav",
    "DIV",
    "aside",
    "dialog",
    "foreignobject",
    "math",
    "#p2",
    "#zz",
    ".a",
    ".zz",
    ".xzzx",
    ".a.zz",
    "div .zz",
    ".zz > p",
    "[role]",
    "[zz]",
    "[data-zz]",
    "[ROLE=main]",
    "[class*=zz]",
    "[class*=ZZ i]",
    "[class~=A i]",
    "[class^=a]",
    "[class='']",
    "[class|=q]",
    "[id^=z]",
    "[id$='2']",
    "[id*=V i]",
    "[data-x*=zz]",
    ":is(nav, .zz)",
    ":where(p, nav)",
    "p:has(.zz)",
    "p:has(> a)",
    "li:nth-child(1 of .zz)",
    "li:nth-child(1 of .b)",
    ":not(.zz)",
    "*",
    "nav, p",
};

// Every case answers as the one-by-one matches do, below root.
void ExpectCensusAnswers(const Node* root, const std::string& when) {
  for (const char* text : kCensusCases) {
    Selector sel = MustCompile(text);
    std::string want = MatchedOneByOne(root, sel);
    EXPECT_EQ(Ids(sel.MatchAll(root)), want) << text << " " << when;
    if (sel.RuledOut(root)) {
      EXPECT_EQ(want, "") << text << " ruled out " << when;
    }
    Node* first = sel.MatchFirst(root);
    EXPECT_EQ(first ? first->AttrOr("id", "?") : "", want.substr(0, want.find(' ')))
        << text << " " << when;
  }
}

// Removes nodes and adds names kFixture lacks, in each way a document
// changes: attributes set, elements made, renamed, parsed in and copied
// from another document, and a detached tree; returns that tree.
Node* ChangeFixture(Document& doc) {
  ById(doc, "p2")->Detach();  // removals never shrink the census
  ById(doc, "d1")->RemoveAttr("class");
  ById(doc, "s1")->SetAttr("class", "zz");
  ById(doc, "l1")->SetAttr("id", "zz");
  ById(doc, "l3")->Rename("aside");
  Node* body = doc.Body();
  Node* nav = doc.CreateElement("nav");
  nav->SetAttr("id", "nv");
  body->AppendChild(nav);
  AppendHTML(body,
             "<section id=sc data-zz=1 class='q-1 xzzx'>"
             "<svg><foreignObject id=fo></foreignObject></svg><p id=p9 class=''>x</p></section>");
  auto other = Parse("<math id=m1></math><p id=pz class=ZZ2>");
  body->AppendChild(doc.Clone(other->Body()));
  Node* holder = doc.CreateElement("div");
  Node* dialog = doc.CreateElement("dialog");
  dialog->SetAttr("id", "dg");
  holder->AppendChild(dialog);
  return holder;
}

TEST(Selector, CensusRefusesOnlyWhatCannotMatch) {
  // The census taken before the changes and kept up to date by them.
  auto doc = Parse(kFixture);
  const Census& census = doc->TakeCensus();
  EXPECT_FALSE(census.MayHaveTag("nav"));
  EXPECT_FALSE(census.MayHaveClass("zz"));
  for (const char* text : {"nav", ".a.zz", "[class*=zz]", "[id^=z]", ":is(nav, .zz)", "p:has(.zz)"})
    EXPECT_TRUE(MustCompile(text).RuledOut(doc->Root())) << text;
  for (const char* text : {"p", "[class~=A i]", ":not(.zz)", "*", "nav, p"})
    EXPECT_FALSE(MustCompile(text).RuledOut(doc->Root())) << text;
  ExpectCensusAnswers(doc->Root(), "before the changes");
  Node* detached = ChangeFixture(*doc);
  EXPECT_TRUE(census.MayHaveTag("nav"));
  EXPECT_TRUE(census.MayHaveClass("zz"));
  EXPECT_TRUE(census.MayHaveId("p2"));  // a removed element's names stay
  ExpectCensusAnswers(doc->Root(), "after the changes");
  ExpectCensusAnswers(detached, "below a detached tree");
  ExpectCensusAnswers(ById(*doc, "sc"), "below a subtree");

  // The census taken only after the changes, from every node made.
  auto late = Parse(kFixture);
  Node* late_detached = ChangeFixture(*late);
  ExpectCensusAnswers(late->Root(), "census taken late");
  ExpectCensusAnswers(late_detached, "census taken late, detached");
}

// A copy of a document starts with its source's census (the value
// questions already answered included) and keeps it up to date itself,
// with the source gone.
TEST(Selector, CopiesCarryTheCensus) {
  auto src = Parse(kFixture);
  (void)src->TakeCensus();                         // taken on the source only
  ExpectCensusAnswers(src->Root(), "the source");  // so that answers are kept
  auto copy = CloneDocument(*src);
  src.reset();
  EXPECT_FALSE(copy->TakeCensus().MayHaveTag("nav"));
  ExpectCensusAnswers(copy->Root(), "the copy");
  Node* detached = ChangeFixture(*copy);
  EXPECT_TRUE(copy->TakeCensus().MayHaveTag("nav"));
  ExpectCensusAnswers(copy->Root(), "the copy changed");
  ExpectCensusAnswers(detached, "the copy changed, detached");
  // A copy of a copy, from a source with no census: one is taken on the
  // first question, as on any document.
  auto plain = Parse(kFixture);
  auto second = CloneDocument(*CloneDocument(*plain));
  ChangeFixture(*second);
  ExpectCensusAnswers(second->Root(), "a copy without one");
}

// A root whose children are texts and comments alone has no match below
// it; one element among them, or a child with children, does.
TEST(Selector, RootsOfTextsAloneMatchNothing) {
  auto doc = Parse("<p id=t>one<!--c-->two</p><p id=e>one<b>x</b></p><p id=n></p>");
  const Selector& any = MustCompile("*");
  EXPECT_EQ(FindFirst(ById(*doc, "t"), any), nullptr);
  EXPECT_TRUE(Find(ById(*doc, "n"), any).empty());
  EXPECT_EQ(Find(ById(*doc, "e"), any).size(), 1u);
  // A fragment's top (a Document-kind node): html, head, body, p and b.
  Node* top = MoveToFragment(*doc, {ById(*doc, "e")});
  EXPECT_EQ(Find(top, any).size(), 5u);
}

// Element walks pass over subtrees that never held an element; each way an
// element can come to lie below a text-only node must make it seen again.
TEST(Selector, ElementsMovedBelowTextOnlyNodesAreFound) {
  const Selector& any = MustCompile("*");
  // Every element below root, by a plain walk.
  auto all = [](const Node* root) {
    std::vector<Node*> out;
    for (Node* n = root->first_child; n; n = n->NextInTree(root))
      if (n->IsElement()) out.push_back(n);
    return out;
  };
  struct Case {
    const char* name;
    // Moves something of doc below a node of #t, a paragraph of text alone.
    std::function<void(Document&, Node* t)> move;
  };
  const Case cases[] = {
      {"append a new element to the paragraph",
       [](Document& d, Node* t) { t->AppendChild(d.CreateElement("i")); }},
      {"prepend a parsed element", [](Document& d, Node* t) { t->PrependChild(ById(d, "e")); }},
      {"an element below the paragraph's text node",
       [](Document& d, Node* t) { t->first_child->AppendChild(d.CreateElement("i")); }},
      {"a detached text-only node that then takes an element",
       [](Document& d, Node* t) {
         Node* span = d.CreateElement("span");
         Node* text = d.CreateText("w");
         span->AppendChild(text);
         t->AppendChild(span);
         text->AppendChild(ById(d, "e"));
       }},
      {"a text node of another paragraph, with an element below it",
       [](Document& d, Node* t) {
         Node* text = ById(d, "u")->first_child;
         text->AppendChild(d.CreateElement("i"));
         t->first_child->AppendChild(text);
       }},
      {"a node put in the paragraph's place",
       [](Document& d, Node* t) { t->first_child->ReplaceWith({ById(d, "e")}); }},
      {"a subtree holding an element, unwrapped into the paragraph",
       [](Document& d, Node* t) {
         Node* wrap = d.CreateText("w");
         wrap->AppendChild(ById(d, "e"));
         t->AppendChild(wrap);
         wrap->Unwrap();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Parse("<p id=t>one<!--c-->two</p><p id=u>three</p><div><b id=e>x</b></div>");
    Node* t = ById(*doc, "t");
    ASSERT_TRUE(Find(t, any).empty());
    c.move(*doc, t);
    EXPECT_EQ(Find(t, any), all(t));
    EXPECT_FALSE(Find(t, any).empty());
    EXPECT_EQ(Find(doc->Root(), any), all(doc->Root()));
    EXPECT_EQ(FindFirst(t, any), all(t).front());
    // A copy is walked the same way.
    auto copy = CloneDocument(*doc);
    EXPECT_EQ(Find(copy->Root(), any).size(), all(doc->Root()).size());
  }
}

TEST(Selector, CensusPastItsLimitAnswersMayBe) {
  // More distinct ids and classes than the census lists: the kinds stop
  // listing, and the names past the limit are still found.
  std::string page;
  const size_t n = Census::kMaxEntries + 8;
  for (size_t i = 0; i < n; ++i)
    page += "<b id=i" + std::to_string(i) + " class=c" + std::to_string(i) + ">x</b>";
  auto doc = Parse(page);
  for (std::string text :
       {"#i" + std::to_string(n - 1), ".c" + std::to_string(n - 1),
        "[class$='c" + std::to_string(n - 2) + "']", std::string("#zz"), std::string("[id*=zz]")}) {
    Selector sel = MustCompile(text);
    EXPECT_EQ(Ids(sel.MatchAll(doc->Root())), MatchedOneByOne(doc->Root(), sel)) << text;
  }
  EXPECT_TRUE(doc->TakeCensus().MayHaveId("zz"));  // no longer listed
  EXPECT_FALSE(doc->TakeCensus().MayHaveTag("nav"));
}

TEST(Selector, CensusFromSeveralThreads) {
  // The first question and the memo of value scans, from four threads at once.
  auto doc = Parse(kFixture);
  const char* texts[] = {"[class*=zz]", "[class^=a]", "nav", "[id$='2']"};
  std::vector<std::thread> threads;
  std::vector<std::string> got(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        got[t] = Ids(MustCompile(texts[t]).MatchAll(doc->Root()));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[1], "d1 p1");
  EXPECT_EQ(got[2], "");
  EXPECT_EQ(got[3], "p2 l2 a2 n2");
}

TEST(Selection, Operations) {
  auto doc = Parse(kFixture);
  auto p = MustCompile("p");
  auto sel = Selection::Of(*doc, p);
  EXPECT_EQ(sel.Length(), 3u);
  EXPECT_EQ(sel.Find("a").Length(), 1u);
  EXPECT_EQ(Ids(sel.Parent().Nodes()), "d1");
  EXPECT_EQ(sel.First().Text(), "one link");
  EXPECT_FALSE(sel.Eq(1).Attr("class").has_value());
  EXPECT_EQ(sel.First().Attr("class").value(), "a");
  Node* a1 = sel.First().Find("a").Get(0);
  EXPECT_EQ(Closest(a1, MustCompile("div"))->AttrOr("id"), "d1");
  EXPECT_EQ(Ids(Parents(a1)), "p1 d1 ? ?");  // then body, html
  EXPECT_EQ(Ids(Siblings(sel.Get(1))), "p1 s1 p3");
  // Selections are kept in document order without duplicates.
  Selection mixed(std::vector<Node*>{sel.Get(2), sel.Get(0), sel.Get(2)});
  EXPECT_EQ(Ids(mixed.Nodes()), "p1 p3");
  // Replacing with HTML parses in the parent's context.
  Node* l2 = MustCompile("#l2").MatchFirst(doc->Root());
  auto nodes = ReplaceWithHTML(l2, "<li id=n>x</li>text");
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(Ids(MustCompile("li").MatchAll(doc->Root())), "l1 n l3 l4");
  sel.Remove();
  EXPECT_TRUE(Selection::Of(*doc, p).Empty());
}

TEST(Parse, DeepNestingIsBoundedAndIterative) {
  std::string page;
  page.reserve(21 << 20);
  while (page.size() < (20u << 20)) page += "<div>";
  page += "x";
  // Run on a small stack so that any recursion shows.
  size_t count = 0;
  std::string out;
  OnSmallStack([&] {
    auto doc = Parse(page);
    for (Node* n = doc->Root(); n; n = n->NextInTree(doc->Root())) ++count;
    out = Render(*doc);
    auto all = MustCompile("div div > div").MatchAll(doc->Root());
    EXPECT_FALSE(all.empty());
  });
  EXPECT_GT(count, 500u);
  EXPECT_LT(count, 600u);
  EXPECT_NE(out.find(">x</div>"), std::string::npos);

  // Deep trees built by hand serialise and clone without recursion too.
  Document doc;
  Node* cur = doc.Root();
  for (int i = 0; i < 200000; ++i) {
    Node* n = doc.CreateElement("span");
    cur->AppendChild(n);
    cur = n;
  }
  cur->AppendChild(doc.CreateText("deep"));
  OnSmallStack([&] {
    EXPECT_EQ(doc.Root()->Text(), "deep");
    Node* c = doc.Clone(doc.Root()->first_child);
    EXPECT_EQ(OuterHTML(c).size(), OuterHTML(doc.Root()->first_child).size());
    auto spans = MustCompile("span span:first-child:has(> span) span").MatchAll(doc.Root());
    EXPECT_EQ(spans.size(), 199998u);
    EXPECT_NE(Closest(cur, MustCompile("body, span:root")), nullptr);
  });
}

TEST(Parse, CorpusUnchangedByDepthLimitAndRoundTrips) {
  std::filesystem::path dir = std::filesystem::path(QUARN_CORPUS_DIR) / "readability-test-pages";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus";
  int pages = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto src = e.path() / "source.html";
    if (!std::filesystem::exists(src)) continue;
    std::string html = base::ReadFile(src).value_or("");
    auto limited = Parse(html);
    auto unlimited = Parse(html, ParseOptions{.max_depth = 0});
    std::string a = Render(*limited);
    EXPECT_EQ(a, Render(*unlimited)) << src;
    EXPECT_EQ(Render(*Parse(a)), a) << src;
    EXPECT_EQ(Render(*CloneDocument(*limited)), a) << src;
    ++pages;
  }
  EXPECT_GT(pages, 100);
}

// A misnested <a> moves the block opened under it up the tree, so the
// final tree is shallower than the stack of open elements was while the
// block's content was parsed: the cap counts that stack, and a limit just
// over it leaves the page as the parser alone builds it.
TEST(Parse, AdoptionMovesADeepBlockUp) {
  const std::string page =
      "<d><c><i><v><d><e><t><d><a>" + Repeat("<v>", 52) + "<div>" + Repeat("<v>", 3) + "<a>";
  auto alone = Parse(page, {.max_depth = 0, .max_formatting = 0});
  EXPECT_LT(MaxDepth(alone->Root()), 64);
  EXPECT_TRUE(Render(*Parse(page, {.max_depth = 65})) == Render(*alone));
  // At 64 the last <v> in the div would open past the limit.
  auto capped = Parse(page, {.max_depth = 64});
  EXPECT_EQ(MustCompile("div v").MatchAll(capped->Root()).size(), 2u);
  EXPECT_EQ(MustCompile("div v").MatchAll(alone->Root()).size(), 3u);
}

}  // namespace
}  // namespace quarn::lib::html
