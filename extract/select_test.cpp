/*
 * Runs the selector extraction from HTML text to finished Markdown, so each expected string covers
 * parsing, link resolution and conversion together. A table holds the cases that succeed, the
 * empty results among them; separate tests cover an inline image, matched only in part, and a page
 * URL that does not parse.
 */
#include "extract/select.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::extract {
namespace {

TEST(ExtractSelector, Cases) {
  struct Case {
    const char* name;
    const char* url;
    const char* html;
    const char* selector;
    const char* want;
  };
  const Case cases[] = {
      {"no match", "https://ex.com/", "<p>x</p>", "article", ""},
      {"selector that does not compile", "https://ex.com/", "<p>x</p>", "p[", ""},
      {"relative link under a directory", "https://ex.com/docs/",
       "<main><a href=\"guide/start\">g</a></main>", "main",
       "[g](https://ex.com/docs/guide/start)"},
      {"fragment link", "https://ex.com/docs/page?x=1", "<main><a href=\"#part\">p</a></main>",
       "main", "[p](https://ex.com/docs/page?x=1#part)"},
      {"protocol-relative", "http://ex.com/",
       "<main><img src=\"//cdn.ex.com/i.png\" alt=\"i\"></main>", "main",
       "![i](http://cdn.ex.com/i.png)"},
      {"absolute and script addresses stay", "https://ex.com/",
       "<main><a href=\"mailto:a@ex.com\">m</a> <a href=\"javascript:void(0)\">j</a></main>",
       "main", "[m](mailto:a@ex.com) [j](javascript:void%280%29)"},
      {"lazy image promoted then resolved", "https://ex.com/a/",
       "<div class=c><img src=\"/img/blank.gif\" data-src=\"pics/real.jpg\" alt=\"r\"></div>", ".c",
       "![r](https://ex.com/a/pics/real.jpg)"},
      {"match that is itself a link", "https://ex.com/a/", "<a class=l href=\"x\">x</a>", "a.l",
       "[x](https://ex.com/a/x)"},
      {"nested matches come out twice", "", "<div class=m>outer <div class=m>inner</div></div>",
       ".m", "outer\n\ninner\n\ninner"},
      {"empty URL leaves links", "", "<main><a href=\"guide/start\">g</a></main>", "main",
       "[g](guide/start)"},
      {"URL without host leaves links", "about:blank", "<main><a href=\"guide/start\">g</a></main>",
       "main", "[g](guide/start)"},
      {"against the base the page names", "https://ex.com/base/",
       "<head><base href=\"/real/\"></head><main><a href=\"intro.html\">i</a>"
       "<img src=\"pic.png\" alt=\"p\"></main>",
       "main", "[i](https://ex.com/real/intro.html)![p](https://ex.com/real/pic.png)"},
      {"code block", "", "<pre class=x><code class=\"language-go\">a := 1</code></pre>", "pre.x",
       "```go\na := 1\n```"},
  };
  for (const Case& c : cases) {
    auto r = ExtractSelectorWithURL(c.url, c.html, c.selector);
    // An assertion, since the next line reads the result's value; a failure here ends the whole
    // table, whereas a wrong text lets the remaining cases run.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(ExtractSelector, DataImageOmitted) {
  auto r = ExtractSelectorWithURL(
      "https://ex.com/", "<main><img src=\"data:image/png;base64,AAAA\" alt=\"x\"></main>", "main");
  ASSERT_TRUE(r.has_value());
  // Only the tail of the image is matched, which leaves the form of its alt text open.
  EXPECT_NE(r->find("](omitted)"), std::string::npos) << *r;
}

TEST(ExtractSelector, BadURL) {
  // The bracket opening the IPv6 host is never closed, so the URL fails to parse and the error
  // returns before the page is looked at.
  auto r = ExtractSelectorWithURL("http://[::1", "<p>x</p>", "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "parse \"http://[::1\": missing ']' in host");
}

}  // namespace
}  // namespace quarn::extract
