#include "lib/markdown/markdown.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fs.h"
#include "lib/html/dom.h"
#include "lib/html/parse.h"
#include "lib/testkit/cmark.h"

namespace quarn::lib::markdown {
namespace {

std::string Conv(const std::string& html, const std::string& base = "") {
  auto r = Convert(html, Options{base});
  EXPECT_TRUE(r.has_value()) << html;
  return r.value_or("<error>");
}

struct Case {
  const char* name;
  const char* html;
  const char* want;
};

TEST(Convert, Rules) {
  const Case cases[] = {
      {"removed elements and comments",
       "<head><title>T</title><meta name=x><link rel=x><style>p{}</style></head>"
       "<body><script>x()</script><noscript>ns</noscript><iframe src=x></iframe>"
       "<input value=v><textarea>ta</textarea><!-- c --><p>kept</p></body>",
       "kept"},
      {"ruby keeps the base text",
       "<p><ruby>子<rt>こ</rt></ruby>ども, <ruby>漢<rp>(</rp><rt>かん</rt><rp>)</rp>字"
       "<rp>(</rp><rt>じ</rt><rp>)</rp></ruby> and "
       "<ruby><rb>東</rb><rtc><rt>とう</rt></rtc></ruby></p>",
       "子ども, 漢字 and 東"},
      {"angle brackets", "<p>a &lt;b&gt; c</p>", "a &lt;b&gt; c"},
      {"markdown characters escaped", "<p>*a* _b_ `c` [d] \\e\\*</p>",
       "\\*a\\* \\_b\\_ \\`c\\` \\[d\\] \\e\\\\\\*"},
      {"intraword underscore kept", "<p>snake_case_name</p>", "snake_case_name"},
      {"line-start markers", "<p># not heading</p><p>- no</p><p>1. no</p><p>+ no</p><p>=== no</p>",
       "\\# not heading\n\n\\- no\n\n1\\. no\n\n\\+ no\n\n\\=== no"},
      {"markers mid-line stay", "<p>a # b - c 1. d</p>", "a # b - c 1. d"},
      {"entity-like text", "<p>&amp;copy; and &amp; alone</p>", "\\&copy; and & alone"},
      {"emphasis and strong", "<p>a <em>b</em> <i>c</i> <strong>d</strong> <b>e</b></p>",
       "a *b* *c* **d** **e**"},
      {"emphasis spaces move outside", "<p>a<em> b </em>c</p>", "a *b* c"},
      {"empty emphasis dropped", "<p>a<strong> </strong>b</p>", "a b"},
      {"thematic break", "<p>a</p><hr><p>b</p>", "a\n\n* * *\n\nb"},
      {"bullets", "<ul><li>a</li><li>b</li></ul>", "- a\n- b"},
      {"ordered with start", "<ol start=3><li>a</li><li>b</li></ol>", "3. a\n4. b"},
      {"nested list indented", "<ul><li>a<ul><li>b</li></ul></li></ul>", "- a\n\n  - b"},
      {"fence with language", "<pre><code class=\"language-go\">x := 1\n\ny := 2\n</code></pre>",
       "```go\nx := 1\n\ny := 2\n```"},
      // Where highlighters put the language: a class prefix first, then
      // data attributes, SyntaxHighlighter's brush, a highlight wrapper.
      {"fence language by class before the rest",
       "<pre data-lang=c class=\"brush: js\"><code class=\"x lang-go\">x</code></pre>",
       "```go\nx\n```"},
      {"fence language from data-language", "<pre><code data-language=ruby>x</code></pre>",
       "```ruby\nx\n```"},
      {"fence language from data-lang", "<pre data-lang=\"yaml\">x</pre>", "```yaml\nx\n```"},
      {"fence language from brush", "<pre class=\"brush:php; gutter: false\">x</pre>",
       "```php\nx\n```"},
      {"fence language from a highlight wrapper",
       "<div class=\"highlight-pycon notranslate\"><div class=\"highlight\"><pre>x</pre></div>"
       "</div>",
       "```pycon\nx\n```"},
      {"fence language from a source scope",
       "<div class=\"highlight highlight-source-shell\"><pre>x</pre></div>", "```shell\nx\n```"},
      {"highlight-default and a lone highlight-X name none",
       "<div class=\"highlight-default\"><div class=\"highlight\"><pre>x</pre></div></div>"
       "<div class=\"highlight-line\"><pre>y</pre></div>",
       "```\nx\n```\n\n```\ny\n```"},
      {"fence without language", "<pre>a  b\n c</pre>", "```\na  b\n c\n```"},
      {"fence longer than content backticks", "<pre><code>```\nx\n```</code></pre>",
       "````\n```\nx\n```\n````"},
      {"inline code", "<p>run <code>a*b</code> or <code>x`y</code></p>", "run `a*b` or ``x`y``"},
      {"atx headings", "<h1>One</h1><h3>Three</h3><h6>Six</h6>",
       "# One\n\n### Three\n\n###### Six"},
      {"inline link", "<p><a href=\"/x\" title=\"T\">go</a></p>", "[go](/x \"T\")"},
      {"empty address and empty text are written",
       "<p><a href=\"\">e</a> <a href=\"/y\"></a> z</p>", "[e]() [](/y) z"},
      // An empty link shows as a token, so the space after it stays.
      {"space after an empty link", "see <a href=/x></a> and <a href=/y> </a> then",
       "see [](/x) and [](/y) then"},
      {"space after a link holding only an image", "a <a href=/x><img src=i.png></a> b",
       "a [![](i.png)](/x) b"},
      // Spaces at the edges of a link's text part it from the words beside
      // it: they stand outside the brackets, once.
      {"spaces inside a link's edges", "<p>the<a href=/g> Go Fund Me </a>page</p>",
       "the [Go Fund Me](/g) page"},
      {"spaces inside and beside a link",
       "<p>see <a href=/x>this </a> and<a href=/y> that</a>.</p>",
       "see [this](/x) and [that](/y)."},
      {"a space inside a link before a line's end", "<p>a <a href=/x>b </a><br>c</p>",
       "a [b](/x)  \nc"},
      {"anchor without href is text", "<p><a name=x>plain</a></p>", "plain"},
      {"destination spaces and parens encoded", "<p><a href=\"/a b(c)\">l</a></p>",
       "[l](/a%20b%28c%29)"},
      {"image", "<p><img src=\"/i.png\" alt=\"pic\"></p>", "![pic](/i.png)"},
      {"link around heading", "<a href=\"/p\"><h2>Title</h2></a>", "## [Title](/p)"},
      // A heading of white space alone (no-break spaces) is not written: a
      // bare marker reads as an empty heading.
      {"heading of white space alone",
       "<h3>&nbsp;</h3><p>a</p><h4> &nbsp;&#8195; </h4><p>b</p><h5><b>&nbsp;</b></h5>", "a\n\nb"},
      {"blockquote", "<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b"},
      {"hard break", "<p>a<br>b</p>", "a  \nb"},
      {"whitespace collapsed", "<div>  a \n\t b  <span> c </span>  </div>", "a b c"},
      // A block that shows nothing leaves no line break, so the words on
      // either side keep their space.
      {"space around an empty block",
       "<li>from <a href=/o>the original</a>\n <div><div> </div></div> on 2014, "
       "<b>b</b> <div></div> c, <img src=i.png> <div><p></p></div> d</li>",
       "- from [the original](/o) on 2014, **b** c, ![](i.png) d"},
      {"a block with text still breaks", "<li>a <div>b</div> c</li>", "- a\n\n  b\n\n  c"},
      {"nbsp kept", "<p>a&nbsp;b</p>", "a\u00a0b"},
      {"pipe table", "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>",
       "|a|b|\n|---|---|\n|1|2|"},
      {"alignment row",
       "<table><tr><th align=left>a</th><th style=\"text-align: center\">b</th><th "
       "align=right>c</th><th>d</th></tr>"
       "<tr><td>1</td><td>2</td><td>3</td><td>4</td></tr></table>",
       "|a|b|c|d|\n|:--|:-:|--:|---|\n|1|2|3|4|"},
      {"br in cell", "<table><tr><th>h</th></tr><tr><td>a<br>b</td></tr></table>",
       "|h|\n|---|\n|a<br />b|"},
      {"blocks in cell", "<table><tr><th>h</th></tr><tr><td><p>a</p><p>b</p></td></tr></table>",
       "|h|\n|---|\n|a<br />b|"},
      {"pipe in cell", "<table><tr><th>a|b</th></tr><tr><td>c</td></tr></table>",
       "|a\\|b|\n|---|\n|c|"},
      {"pipes beside a folded line break in cell",
       "<table><tr><th>h</th></tr><tr><td><p>|a</p><p>b||</p></td></tr></table>",
       "|h|\n|---|\n|\\|a<br />b\\|\\||"},
      {"empty rows dropped, empty header gives way",
       "<table><tr><th></th><th> "
       "</th></tr><tr><td>1</td><td>2</td></tr><tr><td></td><td></td></tr><tr><td>3</td><td>4</"
       "td></tr></table>",
       "|1|2|\n|---|---|\n|3|4|"},
      {"colspan and rowspan leave empty cells",
       "<table><tr><th colspan=2>wide</th><th>c</th></tr><tr><td "
       "rowspan=2>tall</td><td>x</td><td>y</td></tr><tr><td>z</td><td>w</td></tr></table>",
       "|wide||c|\n|---|---|---|\n|tall|x|y|\n||z|w|"},
      {"short rows padded", "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td></tr></table>",
       "|a|b|\n|---|---|\n|1||"},
      {"nested table flattened into its cell",
       "<table><tr><th>h</th></tr><tr><td><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></"
       "table></td></tr></table>",
       "|h|\n|---|\n|a b<br />c|"},
      {"tables nested three deep, cells padded",
       "<table><tr><th>h</th></tr><tr><td> <table><tr><td>\n <table><tr><td>  a </td><td>b"
       "</td></tr></table> </td><td> c</td></tr></table> d </td></tr></table>",
       "|h|\n|---|\n|a b c<br />d|"},
      {"caption before table", "<table><caption>Cap</caption><tr><td>a</td></tr></table>",
       "Cap\n\n|a|\n|---|"},
      {"adjacent emphasis is one span", "<p><em>Call b</em><em>y name</em></p>", "*Call by name*"},
      {"nested strong written once", "<p><b><b>x</b></b></p>", "**x**"},
      {"punctuation moved out of emphasis", "<p><b>Note:</b>text</p>", "**Note**:text"},
      {"blank strong dropped", "<p>a<b>&nbsp;</b>b</p>", "a\u00a0b"},
      {"split list number escaped", "<ul><li><span>1</span>. x</li></ul>", "- 1\\. x"},
      {"output trimmed", "\n\n<p>  x  </p>\n\n", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Conv(c.html), c.want) << c.name;
}

TEST(Convert, LinkBase) {
  const std::string base = "https://ex.com/dir/page?q=1";
  const Case cases[] = {
      {"relative", "<a href=\"guide/start\">g</a>", "[g](https://ex.com/dir/guide/start)"},
      {"root", "<a href=\"/r\">r</a>", "[r](https://ex.com/r)"},
      {"fragment", "<a href=\"#s\">s</a>", "[s](https://ex.com/dir/page?q=1#s)"},
      {"protocol relative", "<img src=\"//cdn.ex/i.png\" alt=\"\">", "![](https://cdn.ex/i.png)"},
      {"absolute kept", "<a href=\"mailto:a@b.c\">m</a>", "[m](mailto:a@b.c)"},
      {"empty stays empty", "<a href=\"\">e</a>", "[e]()"},
  };
  for (const Case& c : cases) EXPECT_EQ(Conv(c.html, base), c.want) << c.name;
  EXPECT_EQ(Conv("<a href=\"guide/start\">g</a>"), "[g](guide/start)");
  EXPECT_FALSE(Convert("<p>x</p>", Options{"http://[::1"}).has_value());
}

// Links met again resolve as they did the first time, also once more
// distinct links than the converter keeps have gone by between them.
TEST(Convert, RepeatedLinksResolveAlike) {
  std::string html, want;
  auto link = [&](const std::string& href, const std::string& to) {
    html += "<a href=\"" + href + "\">x</a> ";
    want += "[x](" + to + ") ";
  };
  for (int round = 0; round < 2; ++round) {
    link("a", "https://ex.com/dir/a");
    link(" a ", "https://ex.com/dir/a");
    link("mailto:a@b.c", "mailto:a@b.c");
    for (int i = 0; i < 1500; ++i)
      link(std::to_string(i), "https://ex.com/dir/" + std::to_string(i));
  }
  want.pop_back();
  EXPECT_EQ(Conv("<p>" + html + "</p>", "https://ex.com/dir/page"), want);
}

// A conversion whose context has ended answers with the context's error and
// stops its first pass over the tree early: the later texts keep their runs
// of white space.
TEST(Convert, CancelledStopsEarly) {
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "<p>a  b</p>";
  auto doc = html::Parse(page);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto md = ConvertDocument(*doc, {.ctx = ctx});
  ASSERT_FALSE(md.has_value());
  EXPECT_TRUE(base::Is(md.error(), base::Canceled));
  EXPECT_EQ(doc->Body()->last_child->first_child->data, "a  b");
}

TEST(Convert, DeepAndConcurrent) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<blockquote><span>";
  deep += "x";
  std::string out = Conv(deep);
  EXPECT_NE(out.find('x'), std::string::npos);

  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        results[t] = Conv(
            "<h2>T</h2><table><tr><th>a</th></tr><tr><td>b</td></tr></table><p><em>x</em></p>");
    });
  for (auto& th : threads) th.join();
  for (auto& r : results) EXPECT_EQ(r, "## T\n\n|a|\n|---|\n|b|\n\n*x*");
}

// The visible text of a tree, white space dropped: what a Markdown
// round trip must keep.
std::string Ink(std::string_view html, bool skip_removed) {
  auto doc = html::Parse(html);
  std::string out;
  const html::Node* root = doc->Root();
  for (const html::Node* n = root->NextInTree(root); n;) {
    if (skip_removed && n->IsElement() &&
        (n->Is("head") || n->Is("script") || n->Is("style") || n->Is("noscript") ||
         n->Is("iframe") || n->Is("textarea"))) {
      n = n->NextSkippingChildren(root);
      continue;
    }
    if (n->IsText())
      for (char c : n->data)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out += c;
    n = n->NextInTree(root);
  }
  // Treat no-break spaces as white space too.
  std::string clean;
  for (size_t i = 0; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) == 0xC2 && i + 1 < out.size() &&
        static_cast<unsigned char>(out[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    clean += out[i];
  }
  return clean;
}

// Renders Markdown with cmark-gfm (tables on); nullopt when it is missing.
std::optional<std::string> CmarkGfm(const std::string& md) {
  auto tmp = std::filesystem::temp_directory_path() /
             ("quarn-md-" + std::to_string(::getpid()) + "-" +
              std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".md");
  {
    std::ofstream out(tmp, std::ios::binary);
    out << md;
  }
  std::string cmd = "cmark-gfm -e table '" + tmp.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string html;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) html.append(buf, n);
  int rc = ::pclose(p);
  std::filesystem::remove(tmp);
  if (rc != 0) return std::nullopt;
  return html;
}

// Block structures the Markdown means to hold, counted from its lines:
// ATX headings, pipe tables (delimiter rows) and fenced code blocks.
struct Shape {
  int headings = 0, tables = 0, fences = 0;
  bool operator==(const Shape&) const = default;
};

Shape MarkdownShape(const std::string& md) {
  Shape s;
  std::istringstream in(md);
  std::string line;
  std::string fence;
  while (std::getline(in, line)) {
    // Container prefixes: quote marks, indentation, list markers.
    std::string t = line;
    while (true) {
      size_t k = t.find_first_not_of(" >");
      t = t.substr(std::min(k, t.size()));
      if (t.rfind("- ", 0) == 0) {
        t = t.substr(2);
        continue;
      }
      size_t d = t.find_first_not_of("0123456789");
      if (d > 0 && d != std::string::npos && t.compare(d, 2, ". ") == 0) {
        t = t.substr(d + 2);
        continue;
      }
      break;
    }
    if (!fence.empty()) {
      if (t.rfind(fence, 0) == 0 && t.find_first_not_of('`') == std::string::npos) fence.clear();
      continue;
    }
    if (t.rfind("```", 0) == 0) {
      fence = t.substr(0, t.find_first_not_of('`'));
      ++s.fences;
      continue;
    }
    size_t h = t.find_first_not_of('#');
    if (h >= 1 && h <= 6 && h < t.size() && t[h] == ' ') ++s.headings;
    if (t.size() >= 5 && t[0] == '|' && t.find_first_not_of("|:-") == std::string::npos &&
        t.find("-") != std::string::npos)
      ++s.tables;
  }
  return s;
}

Shape HtmlShape(const std::string& html) {
  Shape s;
  auto doc = html::Parse(html);
  const html::Node* root = doc->Root();
  for (const html::Node* n = root->NextInTree(root); n; n = n->NextInTree(root)) {
    if (!n->IsElement()) continue;
    const std::string& t = n->data;
    if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') ++s.headings;
    if (t == "table") ++s.tables;
    if (t == "pre") ++s.fences;
  }
  return s;
}

bool HaveCmarkGfm() {
  return std::system("cmark-gfm --version >/dev/null 2>&1") == 0;
}

// White space runs as one blank, none at the ends: how rendered text and the
// text it came from are compared.
std::string Words(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Lines of plain text that read as Markdown unless escaped, each shown as
// itself when rendered: alone, below a line of prose (where some markers
// interrupt a paragraph or turn it into a heading) and above one.
TEST(EscapePlainText, RendersAsExactlyItsText) {
  if (!HaveCmarkGfm()) GTEST_SKIP() << "cmark-gfm not installed";
  const char* lines[] = {
      "# Value: 3",
      "###### six",
      "#include <stdio.h>",
      "> quoted",
      "- item",
      "+ item",
      "* item",
      "-",
      "---",
      "===",
      "- - -",
      "***",
      "___",
      "1. first",
      "12) twelfth",
      "<match target=\"font\">",
      "<fontconfig>",
      "</div>",
      "<!-- comment -->",
      "<http://example.com/a>",
      "<me@example.com>",
      "*bold* and **strong** and _under_ and __dunder__",
      "2*3*4 and snake_case_name and __init__",
      "`code` and ``two`` and ```",
      "```python",
      "~~~",
      "~one~ and ~~two~~ and ~/path",
      "[link](http://example.com) and [ref][1] and [1]",
      "[label]: http://example.com",
      "![alt](img.png)",
      "[^1]: footnote",
      "    indented code",
      "\tindented by a tab",
      "a | b",
      "|---|---|",
      ":--|--:",
      "| x | y |",
      "&amp; and &copy; and &#65; and &#x41; and AT&T",
      "back\\slash and \\* and a trailing backslash\\",
      "two trailing spaces  ",
      "www.example.com and https://example.com/x_y_z",
      "$ echo \"$HOME\" # a shell comment",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    std::string l = line;
    std::string text = l + "\n\nA line of prose\n" + l + "\n\n" + l + "\nA line of prose";
    std::string md = EscapePlainText(text);
    auto html = testkit::RenderGfm(md);
    ASSERT_TRUE(html);
    EXPECT_EQ(Words(testkit::RenderedText(*html)), Words(text)) << md << "\n" << *html;
    EXPECT_EQ(html->find("<table"), std::string::npos) << *html;
  }
}

// What needs no escape stays as written, and the lines and paragraphs of
// the text stay too.
TEST(EscapePlainText, LeavesPlainTextAlone) {
  const Case cases[] = {
      {"prose", "Plain words, 3 of them.", "Plain words, 3 of them."},
      {"inside a word", "snake_case and AT&T", "snake_case and AT&T"},
      {"lines and paragraphs", "one\ntwo\n\nthree", "one\ntwo\n\nthree"},
      {"blanks around lines", "  one  \n\t two", "one\ntwo"},
      {"markers", "# x\n1. y\n<z>", "\\# x\n1\\. y\n&lt;z&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePlainText(c.html), c.want) << c.name;
}

// A table whose cells span nothing is rendered without its grid: it must
// read as the grid would lay it out. A rowspan on the last row spans
// nothing but takes the grid's way, so each table below is rendered both
// ways and the two must agree: uneven rows, empty rows and cells,
// alignment, a header row left empty.
// Converts a tree made by hand (no parser to move or rename elements):
// before, then a tag holding inside, then after, in one div.
std::string ConvTag(std::string_view tag, std::string_view before, std::string_view inside,
                    std::string_view after) {
  html::Document doc;
  html::Node* div = doc.CreateElement("div");
  doc.Root()->AppendChild(div);
  div->AppendChild(doc.CreateText(before));
  html::Node* el = doc.CreateElement(tag);
  if (!inside.empty()) el->AppendChild(doc.CreateText(inside));
  div->AppendChild(el);
  div->AppendChild(doc.CreateText(after));
  auto r = ConvertTree(div);
  EXPECT_TRUE(r.has_value()) << tag;
  return r.value_or("<error>");
}

// Every tag name the converter knows, found by its name alone: removed ones
// drop their text, blocks part the text around them, void ones keep the
// spaces beside them, and names that are none of these (near misses
// included) are plain inline elements.
TEST(Convert, TagNamesAreKnownExactly) {
  for (const char* t : {"head", "script", "style", "link", "meta", "iframe", "noscript", "input",
                        "textarea", "rt", "rtc", "rp"})
    EXPECT_EQ(ConvTag(t, "x", "y", "z"), "xz") << t;
  for (const char* t :
       {"address",  "article",  "aside",  "body",   "caption",  "center",     "dd",     "details",
        "dialog",   "div",      "dl",     "dt",     "fieldset", "figcaption", "figure", "footer",
        "form",     "frameset", "header", "hgroup", "html",     "legend",     "main",   "nav",
        "noframes", "optgroup", "option", "p",      "section",  "summary",    "tbody",  "td",
        "tfoot",    "th",       "thead",  "tr",     "search"})
    EXPECT_EQ(ConvTag(t, "x", "y", "z"), "x\n\ny\n\nz") << t;
  for (const char* t :
       {"area", "base", "col", "embed", "keygen", "param", "source", "track", "wbr"})
    EXPECT_EQ(ConvTag(t, "x ", "", " z"), "x  z") << t;
  for (const char* t : {"span", "tab", "tables", "tdd", "h7", "h", "pres", "xm", "rtcx", "brr",
                        "DIV", "Table", "wbrx", "a", "ab", "sty", "hea", "lin",
                        // Size, first two and last bytes of a known name:
                        "tabke", "sectoon", "noscrapt", "addrxss", "blxckquote", "heaxer",
                        "plaintaxt", "fieldsat", "textaxea"}) {
    EXPECT_EQ(ConvTag(t, "x", "y", "z"), "xyz") << t;
    EXPECT_EQ(ConvTag(t, "x ", "", " z"), "x z") << t;
  }
  for (const char* t : {"pre", "listing", "xmp", "plaintext"})
    EXPECT_EQ(ConvTag(t, "x", "y", "z"), "x\n\n```\ny\n```\n\nz") << t;
  // What an inline tag makes is read from the same table.
  for (const char* t : {"em", "i", "cite", "dfn", "var"})
    EXPECT_EQ(ConvTag(t, "x ", "y", " z"), "x *y* z") << t;
  for (const char* t : {"strong", "b"}) EXPECT_EQ(ConvTag(t, "x ", "y", " z"), "x **y** z") << t;
  for (const char* t : {"code", "kbd", "samp", "tt"})
    EXPECT_EQ(ConvTag(t, "x ", "y", " z"), "x `y` z") << t;
  for (const char* t : {"emm", "ii", "bb", "cites", "strongs", "cod", "kbdx", "ttt", "imgs", "brr"})
    EXPECT_EQ(ConvTag(t, "x ", "y", " z"), "x y z") << t;
}

// A cell of one text is made without a frame of its own: it must read as
// the same text one element down, which takes the frames' way.
TEST(Convert, CellsOfOneTextReadAsAnyCell) {
  for (const char* text : {"1. a", "12) b", "# h", "- x", "+ y", "= z", ". z", ") w", "a|b", "*e*",
                           "a_b_", "&lt;t&gt;", "&amp;amp;", "~~~", "[l]", "\\", " pad ", ""}) {
    std::string cell = std::string("<td>") + text + "</td>";
    std::string down = std::string("<td><span>") + text + "</span></td>";
    std::string rows = "<tr><th>h</th><th>" + std::string(text) + "</th></tr><tr>";
    EXPECT_EQ(Conv("<table>" + rows + cell + cell + "</tr></table>"),
              Conv("<table>" + rows + down + down + "</tr></table>"))
        << text;
  }
}

// Table state is reused from one table to the next: nothing of a wider,
// longer, spanning or nested table may show in the one after it.
TEST(Convert, TablesAfterTablesStartAfresh) {
  const std::string tables[] = {
      "<table><tr><th>a</th><th>b</th><th>c</th></tr><tr><td>1</td><td>2</td><td>3</td></tr>"
      "<tr><td>4</td><td>5</td><td>6</td></tr></table>",
      "<table><tr><td>x</td></tr></table>",
      "<table><tr><th colspan=2>w</th></tr><tr><td rowspan=2>t</td><td>u</td></tr><tr><td>v</td>"
      "</tr></table>",
      "<table><caption>c</caption><tr><td>o</td></tr><tr><td><table><tr><td>i</td><td>j</td></tr>"
      "</table></td></tr></table>",
      "<table><tr><td></td></tr></table>",
  };
  for (const std::string& a : tables)
    for (const std::string& b : tables) {
      std::string one = Conv(a), two = Conv(b);
      std::string both = one.empty() || two.empty() ? one + two : one + "\n\n" + two;
      EXPECT_EQ(Conv(a + b), both) << a << b;
    }
}

TEST(Convert, TablesWithoutSpansRenderAsTheirGrid) {
  const char* tables[] = {
      "<tr><th>a</th><th>b</th></tr><tr><td>c</td></tr><tr><td>d</td><td>e</td><td>f</td></tr>",
      "<tr><td></td><td></td></tr><tr><td align=right>x</td><td "
      "style='text-align:center'>y</td></tr><tr><td>z</td></tr>",
      "<tr></tr><tr><td>only</td></tr><tr><td></td></tr><tr><td>last</td><td></td></tr>",
  };
  for (const char* rows : tables) {
    std::string plain = Conv(std::string("<table>") + rows + "</table>");
    std::string last(rows);
    size_t at = last.rfind("<td");
    ASSERT_NE(at, std::string::npos);
    last.insert(at + 3, " rowspan=5");
    EXPECT_EQ(Conv("<table>" + last + "</table>"), plain) << rows;
    EXPECT_NE(plain.find('|'), std::string::npos) << rows;
  }
}

TEST(Convert, TablesParseBackAsTables) {
  if (!HaveCmarkGfm()) GTEST_SKIP() << "cmark-gfm not installed";
  std::string md = Conv(
      "<table><tr><th colspan=2>a|b</th></tr><tr><td>x<br>y</td><td><a "
      "href=\"/u\">l</a></td></tr></table>");
  auto html = CmarkGfm(md);
  ASSERT_TRUE(html);
  EXPECT_EQ(*html,
            "<table>\n<thead>\n<tr>\n<th>a|b</th>\n<th></th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
            "<td>x<!-- raw HTML omitted -->y</td>\n<td><a "
            "href=\"/u\">l</a></td>\n</tr>\n</tbody>\n</table>\n");
}

// Every corpus page converted and read back with cmark-gfm keeps its text
// (nothing escaped wrongly turns into markup, nothing is lost) and its
// headings, tables and code blocks.
TEST(Convert, CorpusRoundTripKeepsText) {
  if (!HaveCmarkGfm()) GTEST_SKIP() << "cmark-gfm not installed";
  std::filesystem::path corpus = std::filesystem::path(QUARN_CORPUS_DIR) / "readability-test-pages";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "corpus not found";
  int pages = 0;
  std::vector<std::string> failed;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    auto src = entry.path() / "source.html";
    if (!std::filesystem::exists(src)) continue;
    std::string page = base::ReadFile(src).value_or("");
    std::string md = Conv(page);
    auto back = CmarkGfm(md);
    ASSERT_TRUE(back) << entry.path();
    ++pages;
    Shape meant = MarkdownShape(md), read = HtmlShape(*back);
    if (!(meant == read))
      failed.push_back(entry.path().filename().string() + " shape: headings " +
                       std::to_string(meant.headings) + "/" + std::to_string(read.headings) +
                       " tables " + std::to_string(meant.tables) + "/" +
                       std::to_string(read.tables) + " fences " + std::to_string(meant.fences) +
                       "/" + std::to_string(read.fences) + "\n");
    std::string want = Ink(page, true), got = Ink(*back, false);
    if (want != got) {
      size_t i = 0;
      while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
      size_t from = i < 40 ? 0 : i - 40;
      failed.push_back(entry.path().filename().string() + " [want " + want.substr(from, 80) +
                       "] [got " + got.substr(from, 80) + "]\n");
    }
  }
  EXPECT_GT(pages, 0);
  std::string names;
  for (auto& f : failed) names += f + " ";
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << pages << " pages: " << names;
}

}  // namespace
}  // namespace quarn::lib::markdown
