/*
 * Checks the code-block rewriting from whole pages down to its CSS helpers. Most cases are rows of
 * input and expected output, compared as the body's inner HTML. Separate tests build or change a
 * document by hand, for what a row cannot express: a tree altered after its census was taken, and
 * markup nested too deeply for a recursive walk.
 */
#include "extract/codeblocks.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/html/html.h"

namespace quarn::extract {
namespace {

// The inner HTML of the body after normalisation.
std::string Body(std::string_view html) {
  // The output may be a whole serialised document or the untouched input. Parsing it again brings
  // both to one shape, which is why expected tables show a <tbody> that the input lacks.
  std::string out = normalizeCodeBlocks(html);
  auto doc = lib::html::Parse(out);
  return lib::html::InnerHTML(doc->Body());
}

// The two nested-table rows pin how cells are counted. A gutter cell around a table of one cell
// makes 1 + 1 = 2, so the outer table is unwrapped; a single cell around a two-cell listing makes
// 1 + 2 = 3, so the outer table stays and the inner one goes.
TEST(NormalizeCodeBlocks, Table) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"highlighted spans",
       "<pre><code class=\"language-go hl\"><span>func</span> <b>f</b>()</code></pre>",
       "<pre><code class=\"language-go\">func f()</code></pre>"},
      {"language on the pre", "<pre class=\"x lang-js\">let a</pre>",
       "<pre class=\"x lang-js\"><code class=\"lang-js\">let a</code></pre>"},
      {"language from the highlighter's wrapper",
       "<div class=\"highlight-python3 notranslate\"><div class=\"highlight\"><pre><span>"
       "x</span> = 1</pre></div></div>",
       "<div class=\"highlight-python3 notranslate\"><div class=\"highlight\"><pre><code "
       "class=\"language-python3\">x = 1</code></pre></div></div>"},
      {"language from brush", "<pre class=\"brush: js notranslate\">f()</pre>",
       "<pre class=\"brush: js notranslate\"><code class=\"language-js\">f()</code></pre>"},
      {"gutter spans dropped, code container kept",
       "<pre><code class=\"line-numbers\"><span class=\"line-number\">1</span>a</code></pre>",
       "<pre><code>a</code></pre>"},
      {"div lines with an empty middle", "<pre><div>a</div><div></div><div>c</div></pre>",
       "<pre><code>a\n\nc\n</code></pre>"},
      {"br breaks", "<pre>a<br>b</pre>", "<pre><code>a\nb</code></pre>"},
      {"buttons and scripts leave no text",
       "<pre><button>Copy</button><script>x()</script>code</pre>", "<pre><code>code</code></pre>"},
      {"hidden pre gives an empty block", "<pre hidden>secret</pre>",
       "<pre hidden=\"\"><code></code></pre>"},
      {"hidden by style and aria",
       "<pre><span style=\"display:none\">x</span><i aria-hidden=\" TRUE \">y</i>z</pre>",
       "<pre><code>z</code></pre>"},
      {"line-number table unwrapped",
       "<table><tr><td class=\"gutter\"><pre>1\n2</pre></td><td><pre>a\nb</pre></td></tr></table>",
       "<pre><code>a\nb</code></pre>"},
      {"three cells are left alone",
       "<table><tr><td class=\"linenos\">1</td><td><pre>a</pre></td><td>x</td></tr></table>",
       "<table><tbody><tr><td "
       "class=\"linenos\">1</td><td><pre><code>a</code></pre></td><td>x</td></tr></tbody></table>"},
      {"a nested table's cells count for the table around it",
       "<table><tr><td class=\"gutter\"><table><tr><td><pre>x</pre></td></tr></table></td></tr>"
       "</table>",
       "<pre><code>x</code></pre>"},
      {"a listing inside a table of one cell",
       "<table><tr><td><table><tr><td class=\"gutter\">1</td><td><pre>a</pre></td></tr></table>"
       "</td></tr></table>",
       "<table><tbody><tr><td><pre><code>a</code></pre></td></tr></tbody></table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Body(c.in), c.want) << c.name;
}

// A page without a <pre> skips the listing search on the document's
// census. The census is taken before the code block is made here: a <pre>
// made afterwards must still be found, and a page with tables and no
// <pre> keeps its tables.
TEST(NormalizeCodeBlocks, ListingSkipFollowsTheDocument) {
  auto doc =
      lib::html::Parse("<table><tr><td class=\"gutter\">1</td><td id=code>a</td></tr></table>");
  static const lib::html::Selector kPre = lib::html::MustCompile("pre");
  // Asking the selector is what forces the census, at a time when the page has no <pre>.
  ASSERT_TRUE(kPre.RuledOut(doc->Root()));  // the census is taken
  // The gutter is recognised here, but no cell holds a <pre>, so the table has to stay.
  unwrapLineNumberTables(*doc);
  EXPECT_NE(lib::html::InnerHTML(doc->Body()).find("<table>"), std::string::npos);
  lib::html::Node* cell = lib::html::FindFirst(doc->Root(), lib::html::MustCompile("#code"));
  ASSERT_NE(cell, nullptr);
  lib::html::Node* pre = doc->CreateElement("pre");
  lib::html::Node* text = cell->first_child;
  // The text node leaves the cell before it joins the new <pre>, as a node has one parent at a
  // time.
  text->Detach();
  pre->AppendChild(text);
  cell->AppendChild(pre);
  // Same document, now with a <pre> in the second cell. An answer left over from the first census
  // would miss it and keep the table.
  unwrapLineNumberTables(*doc);
  // There is no <code> inside, because unwrapping alone does not normalise the block.
  EXPECT_EQ(lib::html::InnerHTML(doc->Body()), "<pre>a</pre>");
}

TEST(NormalizeCodeBlocks, WithoutPreUnchangedElseWholeDocument) {
  std::string html = "<p>no code <b>here</b>";
  // The <p> is left open on purpose: a parse and serialisation would close it and add html, head
  // and body.
  EXPECT_EQ(normalizeCodeBlocks(html), html);
  EXPECT_EQ(normalizeCodeBlocks("<PRE>x</PRE>"),
            "<html><head></head><body><pre><code>x</code></pre></body></html>");
}

// The rows cover case and spacing, precedence with and without !important, an invalid "!" suffix,
// and text that merely looks like a declaration because it lies in a comment, a string or
// parentheses. In the row with the escaped quote, the string stays open past \" and swallows
// display:none.
TEST(InlineHidden, Table) {
  struct Case {
    const char* style;
    bool hidden;
  } cases[] = {
      {"display:none", true},
      {"DISPLAY : None ;", true},
      {"visibility: collapse", true},
      {"display:none !important; display:block", true},
      {"display:block; display:none", true},
      {"display:none !ie", false},
      {"display:none !important; display:block !important", false},
      {"/* display:none */ color: red", false},
      {"background: url('a;b'); display: none", true},
      {"content: \"x\\\";display:none\"", false},
      {"background:url(a;display:none)", false},
      {"display:none /* unterminated", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inlineHidden(c.style), c.hidden) << c.style;
  // Hidden by display alone: visibility hidden or collapse beside it keeps it hidden either way.
  for (auto [style, want] : {std::pair{"display:none;", true},
                             {"display:none; visibility:hidden", false},
                             {"visibility:collapse; display:none", false},
                             {"display:none; visibility:visible", true},
                             {"display:block", false}})
    EXPECT_EQ(inlineDisplayNoneOnly(style), want) << style;
  EXPECT_EQ(splitDeclarations("a:1;b:2;"), (std::vector<std::string>{"a:1", "b:2", ""}));
  // The first ")" closes f( and the second finds the depth at zero and leaves it there, so the
  // semicolon after it still splits.
  EXPECT_EQ(splitDeclarations("a:f(;));b"), (std::vector<std::string>{"a:f(;))", "b"}));
  // The closed comment turns into a space and the unterminated one takes the rest of the text with
  // it.
  EXPECT_EQ(stripCSSComments("a/*x*/b/*y"), "a b");
}

// A walk that recursed per level would need 100,000 nested calls on the new thread's stack.
TEST(WriteCodeText, DeepMarkupOnASmallStack) {
  lib::html::Document doc;
  lib::html::Node* cur = doc.CreateElement("pre");
  lib::html::Node* pre = cur;
  for (int i = 0; i < 100000; ++i) {
    // Even levels are spans and odd ones divs, so 50,000 line elements enclose the text and the
    // innermost element is a div.
    lib::html::Node* n = doc.CreateElement(i % 2 ? "div" : "span");
    cur->AppendChild(n);
    cur = n;
  }
  cur->AppendChild(doc.CreateText("x"));
  std::string buf;
  std::thread t([&] { writeCodeText(buf, pre); });
  // The thread writes buf through a reference, so it must finish before buf is read.
  t.join();
  // The innermost div ends the line after "x"; the divs around it find the line feed in place and
  // add none.
  EXPECT_EQ(buf.substr(0, 2), "x\n");
}

}  // namespace
}  // namespace quarn::extract
