
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/images.h"
#include "extract/mode.h"
#include "extract/semantic/prune_cleanup.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/semantic.h"
#include "extract/semantic/semantic_math.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/semantic/semantic_test_util.h"
#include "extract/semantic/semantic_tidy.h"
#include "extract/semantic/semantic_title.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"

namespace quarn::extract {
namespace {

namespace html = lib::html;
using html::Node;
using semantic_testing::ById;
using semantic_testing::Trace;
using semantic_testing::Words;

// Prunes the element #root of page and returns the trace.
struct Pruned {
  std::unique_ptr<html::Document> doc;
  Node* root;
  Trace trace;
};
std::unique_ptr<Pruned> Prune(const std::string& page, const Mode& mode = "clean",
                              const std::string& url = "") {
  auto p = std::make_unique<Pruned>();
  p->doc = html::Parse(page);
  p->root = ById(*p->doc, "root");
  pruneChrome(p->root, *p->doc, url, mode, p->trace.Func());
  return p;
}

// The pruning's first and last passes and the title lookups, given a
// context that has ended, stop before the end of a page of many elements:
// what lies past the first stretch stays as it was.
TEST(SemanticPrune, CancelledPassesStopEarly) {
  std::string page = "<head></head><body><div id=r>";
  for (int i = 0; i < 3000; ++i)
    page += "<table><tr><td>cell</td></tr></table><img data-src=/i.png>";
  page += "</div><div id=o>";
  for (int i = 0; i < 3000; ++i) page += "<h2></h2>";
  page += "</div><h1 id=t>Last heading</h1><title>T</title></body>";
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  auto doc = html::Parse(page);
  Node* r = ById(*doc, "r");
  Node* o = ById(*doc, "o");
  auto count = [&](std::string_view sel) {
    return html::Find(doc->Root(), html::MustCompile(sel)).size();
  };
  EXPECT_EQ(pageTitleOf(*doc, ctx).title, "");
  EXPECT_EQ(pageTitleOf(*doc).title, "t");
  EXPECT_EQ(cleanTitle(*doc, "Last heading | Site", ctx), "Last heading | Site");
  unwrapLayoutTables(r, {}, ctx);
  EXPECT_GT(count("table"), 0u);
  dropOrphanHeadings(o, "", "", {}, ctx);
  EXPECT_EQ(count("h2"), 3000u);
  fixLazyImages(*doc, ctx);
  EXPECT_GT(count("img:not([src])"), 0u);
  // And the same passes run to the end while the context lives.
  unwrapLayoutTables(r);
  EXPECT_EQ(count("table"), 0u);
  fixLazyImages(*doc);
  EXPECT_EQ(count("img:not([src])"), 0u);
  dropOrphanHeadings(o, "", "", {});
  EXPECT_EQ(count("h2"), 0u);
  EXPECT_EQ(cleanTitle(*doc, "Last heading | Site"), "Last heading");
}

// ---- names ----

TEST(SemanticNames, NameKind) {
  struct {
    std::string name, want;
  } cases[] = {
      {"site-footer", "chrome"},
      {"SiteFooter", "chrome"},
      {"cookie-banner", "chrome"},
      {"cookie_banner", "chrome"},
      {"cookie banner", "chrome"},
      {"header", ""},
      {"main\tad", ""},
      {"main ad", "chrome"},
      {"related-posts", "listing"},
      {"related-box related-box--small", "listing"},
      {"recirc-module", "listing"},
      // a shop's other products beside the one on the page
      {"up-sells upsells products", "listing"},
      {"cross-sell-article", "listing"},
      {"bestsellers", ""},
      {"share-buttons", "chrome"},
      {"skip-link", "chrome"},
      {"article-body", ""},
      // a framework's short prefix before the name it writes
      {"ipsPager", "chrome"},
      {"ipsPager_prev", "chrome"},
      {"styles_ndsCarousel__yMTV9", "chrome"},
      {"ipsComment", ""},
      {"ipsType_richText", ""},
      // and the words its capitals mark in that name
      {"cPostShareMenu", "chrome"},
      {"cPost_contentWrap", ""},
      {"ipsCommentContent", ""},
      // two or three camel-cased words that make a name, without a prefix
      {"extraUserInfo", "chrome"},
      {"bentoCarouselSlides", ""},
      {"messageUserBlock", ""},
      {"mainPager", ""},
      {"iPhone", ""},
  };
  for (auto& c : cases) EXPECT_EQ(nameKind(c.name), c.want) << c.name;
  EXPECT_TRUE(tagIsChrome("site-footer"));
  EXPECT_TRUE(tagIsChrome("app-sidebar"));
  EXPECT_FALSE(tagIsChrome("footer"));
  EXPECT_FALSE(tagIsChrome("nav-thing"));
}

TEST(SemanticNames, TableOfContentsAndInPageLinks) {
  auto doc = html::Parse(
      "<body><div id=a class=toc><a href='#x'>x</a><a href='#y'>y</a></div>"
      "<div id=b class=toc><a href='#x'>x</a><a href='/other'>y</a></div>"
      "<div id=c class=toc>no links</div></body>");
  EXPECT_EQ(namedKind(ById(*doc, "a"), ""), "chrome");
  EXPECT_EQ(namedKind(ById(*doc, "b"), ""), "");
  EXPECT_EQ(namedKind(ById(*doc, "c"), ""), "chrome");
  EXPECT_FALSE(chromeNamed(ById(*doc, "a"), "complete"));

  // Kept by name, the answers still read what differs between elements of
  // one name: their links and their tags.
  auto same = html::Parse(
      "<body><div class=toc><a href='#x'>x</a></div><div class=toc><a href='/other'>y</a></div>"
      "<app-sidebar class=toc><a href='/other'>y</a></app-sidebar>"
      "<div class=toc><a href='#x'>x</a></div><p class=post>x</p></body>");
  const std::vector<std::string> want = {"chrome", "", "chrome", "chrome", ""};
  namedKinds names;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> got, alone;
    for (Node* e : html::Find(same->Root(), html::MustCompile("[class]"))) {
      got.push_back(names.of(e, ""));
      alone.push_back(namedKind(e, ""));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(alone, want);
  }

  EXPECT_TRUE(inPageLink("/guide#setup", "https://example.com/guide"));
  EXPECT_FALSE(inPageLink("/guide#setup", "https://example.com/other"));
  EXPECT_TRUE(inPageLink("  #top", ""));
  EXPECT_FALSE(inPageLink("/guide#setup", ""));
  EXPECT_FALSE(inPageLink("/guide", "https://example.com/guide"));
}

TEST(SemanticNames, GridWidth) {
  struct {
    std::string cls;
    int want;
  } cases[] = {{"col-12 col-md-4", 4}, {"col-sm-3 col-lg-8", 8}, {"span3", 3},
               {"span13", 0},          {"COL-MD-4", 4},          {"large-4", 4},
               {"col-wide-3", 3},      {"col-4 col-6", 4},       {"main", 0}};
  for (auto& c : cases) EXPECT_EQ(gridWidth(c.cls), c.want) << c.cls;
}

TEST(SemanticNames, NormalizeText) {
  EXPECT_EQ(normalizeText("  Hello, World -- 42! "), "hello world 42");
  EXPECT_EQ(normalizeText("\u00c9t\u00e9 \u2014 \u00e0 Paris"), "\u00e9t\u00e9 \u00e0 paris");
}

TEST(SemanticNames, VideoLink) {
  struct {
    std::string src, want;
  } cases[] = {
      {"//www.youtube.com/embed/abcDEF_12?x=1", "https://www.youtube.com/watch?v=abcDEF_12"},
      {"https://www.youtube-nocookie.com/embed/a-b_c1", "https://www.youtube.com/watch?v=a-b_c1"},
      {"http://player.vimeo.com/video/12345/extra", "https://vimeo.com/12345"},
      {"https://youtube.com/embed/short", ""},
      {"https://example.com//www.youtube.com/embed/abcdefg", ""},
      {"HTTPS://www.youtube.com/embed/abcdefg", ""},
  };
  auto doc = html::Parse("<body><iframe></iframe></body>");
  Node* f = html::FindFirst(doc->Root(), html::MustCompile("iframe"));
  for (auto& c : cases) {
    f->SetAttr("src", c.src);
    EXPECT_EQ(videoLink(f).value_or(""), c.want) << c.src;
  }
}

// ---- math and tidy ----

TEST(SemanticMath, PlaceholdersAndSplice) {
  auto doc = html::Parse(
      "<body><p id=p>Let <math display=block><semantics><mi>x</mi><annotation "
      "encoding='application/x-tex'>{\\displaystyle x^2}</annotation></semantics></math> be."
      "<math alttext='y'></math><math><mi>z</mi></math>"
      "<span id=h style='display:none'><math alttext='a+b'></math></span>"
      "<span id=v><math alttext='c'></math><img src=c.png></span></p></body>");
  auto tex = mathToText(*doc);
  ASSERT_EQ(tex.size(), 4u);
  EXPECT_EQ(tex[0], "$$x^2$$");
  EXPECT_EQ(tex[1], "$y$");
  EXPECT_EQ(tex[2], "$a+b$");
  EXPECT_EQ(tex[3], "$c$");
  EXPECT_EQ(ById(*doc, "h"), nullptr);  // the hidden wrapper went with it
  EXPECT_NE(ById(*doc, "v"), nullptr);
  std::string inner = html::InnerHTML(ById(*doc, "p"));
  EXPECT_NE(inner.find("<div>quarnmath0x</div>"), std::string::npos) << inner;
  EXPECT_NE(inner.find("<math><mi>z</mi></math>"), std::string::npos) << inner;

  std::vector<std::string> many;
  std::string text;
  for (int i = 0; i < 12; ++i) {
    many.push_back("$f" + std::to_string(i) + "$");
    text += "quarnmath" + std::to_string(i) + "x ";
  }
  EXPECT_EQ(spliceMath(text, many),
            "$f0$ $f1$ $f2$ $f3$ $f4$ $f5$ $f6$ $f7$ $f8$ $f9$ $f10$ $f11$ ");
}

TEST(SemanticMath, Tidy) {
  struct {
    std::string in, want;
  } cases[] = {
      {"see [](/x) and ![](/y.png)", "see  and ![](/y.png)"},
      {"[](/a)[](/b)x", "x"},
      {"a\n-\n * \nb", "a\nb"},
      {"```\n-\n  \n```", "```\n-\n  \n```"},
      {"a\n\n\n\nb  \t", "a\n\nb"},
      {"a\n\n```\ncode\n```\n\nb", "a\n\n```\ncode\n```\nb"},
      // A br's hard break stays while the paragraph goes on, and only then.
      {"The Courier  \n1 Mill Lane   \nLeeds", "The Courier  \n1 Mill Lane  \nLeeds"},
      {"end  \n\nnext", "end\n\nnext"},
      {"a  \n-\nb  ", "a\nb"},
      // A bullet alone goes with \t, \n, \f, \r and spaces around it, and
      // only with those.
      {"a\n-\r\n\f*\f\n\t - \t\nb", "a\nb"},
      {"a\n\v-\n-\u00a0\n--\n-x\n*-\nb", "a\n\v-\n-\u00a0\n--\n-x\n*-\nb"},
      // A fence the dropped empty links join keeps its blank lines.
      {"``[](/a)`\n\n\n\nx\n~~[](/b)~", "```\n\n\n\nx\n~~~"},
      {"  ~~~  \n\n\ny  \n~~~", "~~~  \n\n\ny  \n~~~"},
  };
  for (auto& c : cases) EXPECT_EQ(tidyMarkdown(c.in), c.want) << c.in;
  EXPECT_EQ(quoteFences("> ```\ncode\nmore\n```\nafter"), "> ```\n> code\n> more\n> ```\nafter");
  EXPECT_EQ(quoteFences("> > ~~~\n> > x\n>\n> > ~~~"), "> > ~~~\n> > x\n> > >\n> > ~~~");
}

// The bullet test reads a line as the pattern it stands for does: its
// white space is ASCII's without the vertical tab, and one mark alone.
TEST(SemanticMath, EmptyBulletLineAgreesWithItsPattern) {
  lib::re::Regexp pattern = lib::re::MustCompile(R"(^\s*[-*]\s*$)");
  for (const char* line :
       {"-",       "*",       " - ",  "\t*\t", "\f-\r", "\v-",   "-\v",  "--",
        "**",      "- -",     "+",    "",      " ",     "-x",    "x-",   "\u00a0-",
        "-\u00a0", "\u2003*", "- \n", "\n-",   "\xff-", "-\xff", "\x85-"})
    EXPECT_EQ(emptyBulletLine(line), pattern.MatchString(line)) << '"' << line << '"';
}

// ---- root choice and titles ----

TEST(SemanticRoot, LandmarksAndArticles) {
  auto root = [](const std::string& body) {
    auto doc = html::Parse("<body>" + body + "</body>");
    Node* r = semanticRoot(*doc);
    return r ? r->AttrOr("id") : std::string("none");
  };
  std::string other = "<div>" + Words(400) + "</div>";
  EXPECT_EQ(root("<main id=m>" + Words(39) + "</main>" + other), "none");
  EXPECT_EQ(root("<main id=m>" + Words(40) + "</main>" + other), "m");
  EXPECT_EQ(root("<div role=main id=m>" + Words(40) + "</div>"), "m");
  // A titled text right after a small main region is part of the page's
  // content; chrome or a link list there is not.
  std::string guide = "<div><h2>Guide</h2><p>" + Words(200) + "</p></div>";
  EXPECT_EQ(root("<div id=page><div><main id=m>" + Words(40) + "</main></div>" + guide + "</div>"),
            "page");
  EXPECT_EQ(
      root("<div id=page><main id=m>" + Words(40) + "</main><footer>" + guide + "</footer></div>"),
      "m");
  EXPECT_EQ(
      root("<article id=a>" + Words(120) + "</article><article id=b>" + Words(100) + "</article>"),
      "none");
  EXPECT_EQ(root("<article id=a>" + Words(120) + "</article><div>" + Words(180) + "</div>"), "a");
  EXPECT_EQ(root("<article id=a>" + Words(100) + "</article><div>" + Words(300) + "</div>"),
            "none");
}

// A cancelled context ends the root choice and the pruning between their
// rules and passes: no root, nothing dropped.
TEST(SemanticRoot, CancelledChoiceAndPruningStop) {
  std::string page = "<body><article id=root>" + Words(300) +
                     "<nav id=nav><a href=/>Home</a></nav></article></body>";
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  auto doc = html::Parse(page);
  EXPECT_NE(semanticChooseRoot(*doc, "clean"), nullptr);
  EXPECT_EQ(semanticChooseRoot(*doc, "clean", ctx), nullptr);
  Trace trace;
  pruneChrome(ById(*doc, "root"), *doc, "", "clean", trace.Func(), ctx);
  EXPECT_EQ(trace.All(), "");
  EXPECT_NE(ById(*doc, "nav"), nullptr);
  pruneChrome(ById(*doc, "root"), *doc, "", "clean", trace.Func());
  EXPECT_EQ(ById(*doc, "nav"), nullptr) << trace.All();
}

TEST(SemanticRoot, UniformSections) {
  auto card = "<div class=card><h3>Title</h3><p>" + Words(40) + "</p></div>";
  auto doc = html::Parse("<body><div id=c>" + card + card + card + "</div><p>" + Words(50) +
                         "</p></body>");
  Node* r = uniformSectionRoot(*doc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->AttrOr("id"), "c");
  auto two = html::Parse("<body><div id=c>" + card + card + "<div>x</div></div></body>");
  EXPECT_EQ(uniformSectionRoot(*two), nullptr);
  auto list = html::Parse("<body><ul id=c><li class=card><h3>T</h3>" + Words(40) +
                          "</li><li class=card><h3>T</h3>" + Words(40) +
                          "</li><li class=card><h3>T</h3>" + Words(40) + "</li></ul></body>");
  EXPECT_EQ(uniformSectionRoot(*list), nullptr);
}

TEST(SemanticRoot, ProseDescent) {
  std::string prose = "<p>" + Words(60) + "</p>";
  auto doc = html::Parse(
      "<body><div class=menu><a href=/a>A</a> <a href=/b>B</a></div>"
      "<div id=content>" +
      prose + prose + "</div><footer>f</footer></body>");
  Node* r = proseRoot(*doc, "clean");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->AttrOr("id"), "content");

  auto table = html::Parse("<body><table id=t><tr><td id=cell>" + prose + prose +
                           "</td></tr></table></body>");
  r = proseRoot(*table, "clean");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->AttrOr("id"), "cell");

  // A sibling named "sidebar" with prose is left behind only in "clean".
  std::string side = "<div class=sidebar><p>" + Words(30) + "</p></div>";
  auto named = html::Parse("<body><div id=content>" + prose + prose + "</div>" + side + "</body>");
  EXPECT_EQ(proseRoot(*named, "clean")->AttrOr("id"), "content");
  EXPECT_EQ(proseRoot(*named, "complete"), nullptr);  // stuck at a body without headings

  // A header holding the page title before the prose stops the descent.
  auto titled = html::Parse(
      "<title>The Big Story Today | Site</title><body><div id=w><div "
      "class=hd><span>The Big Story Today</span></div><div>" +
      prose + prose + "</div></div></body>");
  EXPECT_EQ(proseRoot(*titled, "clean")->AttrOr("id"), "w");
}

// A named cookie or consent banner beside the content neither draws the
// descent into it nor holds it at the body; a block only named so, or a
// preference centre longer than a banner, is read as any block.
TEST(SemanticRoot, ConsentNoticeBesideContent) {
  std::string prose = "<p>" + Words(60) + "</p>";
  std::string banner =
      "<div id=cookie_><div class=cookie_title>Your Privacy</div><p>We use cookies to tailor "
      "ads and measure visits. By clicking Accept you agree to this, or withdraw your consent "
      "in the settings.</p><button>Accept</button></div>";
  std::string centre = "<div class=consent-sdk><h2>Your privacy</h2>";
  for (int i = 0; i < 8; ++i) centre += "<p>" + Words(25) + "</p>";
  centre += "</div>";
  struct row {
    std::string beside, root;  // root: the id proseRoot gives, "" for none
  };
  for (const row& c : std::vector<row>{
           {banner, "content"},
           // A banner of more prose than the content, after a block of the
           // same class (none) asked first.
           {"<div id=cookie_><p>We use cookies to tailor ads and measure visits, with your "
            "consent. " +
                Words(115) + "</p></div>",
            "content"},
           {"<div class=cookies><p>Oat and raisin cookies baked each morning with butter from "
            "the valley farm, packed in paper bags and sold by the dozen at the market stall on "
            "Saturdays.</p></div>",
            ""},
           {centre, ""},
       }) {
    auto doc =
        html::Parse("<body><div id=content>" + prose + prose + "</div>" + c.beside + "</body>");
    Node* r = proseRoot(*doc, "clean");
    EXPECT_EQ(r ? r->AttrOr("id") : "", c.root) << c.beside;
  }
}

// The consent name is read from the class and id as they stand, whatever
// their case or script, and from a name given after the page was parsed:
// a page whose names none of them could be is told so once.
TEST(SemanticRoot, ConsentNamesWhateverTheirForm) {
  std::string prose = "<p>" + Words(60) + "</p>";
  std::string words =
      "<p>We use cookies to tailor ads and measure visits. By clicking Accept you agree to "
      "this, or withdraw your consent in the settings.</p><button>Accept</button>";
  struct row {
    std::string attrs;  // the banner's, as written
    std::string set;    // a class given after the census was taken
    std::string root;   // the id proseRoot gives, "" for none
  };
  for (const row& c : std::vector<row>{
           {"id=COOKIE_", "", "content"},
           {"class='box Consent-panel'", "", "content"},
           {"class=box id=site-cookies", "", "content"},
           // The Kelvin sign lower-cases to "k".
           {"class=\"coo\xE2\x84\xAAie\"", "", "content"},
           {"class=box", "cookie-bar", "content"},
           {"class=box", "", ""},
           {"", "", ""},
       }) {
    auto doc = html::Parse("<body><div id=content>" + prose + prose + "</div><div data-b " +
                           c.attrs + ">" + words + "</div></body>");
    (void)doc->TakeCensus();  // taken before the name below is given
    if (!c.set.empty())
      html::FindFirst(doc->Root(), html::MustCompile("[data-b]"))->SetAttr("class", c.set);
    Node* r = proseRoot(*doc, "clean");
    EXPECT_EQ(r ? r->AttrOr("id") : "", c.root) << c.attrs << " " << c.set;
  }
}

// A short notice the page shows over its content (hidden by its inline
// style until scripts open it) or above its masthead does not hold the
// descent; shown blocks beside the content, one with a heading before the
// masthead and a long hidden block still do.
TEST(SemanticRoot, PageNoticeBesideContent) {
  std::string note =
      "<p>You have been chosen to take a short survey on this site for a study "
      "of its readers, of how they find what they look for and what they would "
      "change.</p><button>Take it</button>";
  std::string content = "<div id=content><header><a href=/>Home</a></header><p>" + Words(60) +
                        "</p><p>" + Words(60) + "</p></div>";
  struct row {
    std::string before, after, root;  // root: the id proseRoot gives, "" for none
  };
  for (const row& c : std::vector<row>{
           {"<div style='display: none'>" + note + "</div>", "", "content"},
           {"", "<div class=overlay style=visibility:hidden>" + note + "</div>", "content"},
           {"<div class=bar>" + note + "</div>", "", "content"},
           {"", "<div class=bar>" + note + "</div>", ""},
           {"<div class=bar><h2>Survey</h2>" + note + "</div>", "", ""},
           {"<div style=display:none><p>" + Words(200) + "</p></div>", "", ""},
       }) {
    auto doc = html::Parse("<body>" + c.before + content + c.after + "</body>");
    Node* r = proseRoot(*doc, "clean");
    EXPECT_EQ(r ? r->AttrOr("id") : "", c.root) << c.before << c.after;
  }
}

// The body is the root when its blocks share out the content and no other
// rule finds one; a story holding most of the prose beside a stray block
// is left to readability.
TEST(SemanticRoot, BodyOfSharedOutContent) {
  std::string lead = "<div class=hero><h1>Bike locks</h1><p>" + Words(40) + "</p></div>";
  std::string grid = "<div class=grid>";
  for (int i = 0; i < 3; ++i) grid += "<div class=tile><p>" + Words(30) + "</p></div>";
  grid += "</div>";
  struct row {
    std::string page;
    RootRule rule;
  };
  for (const row& c : std::vector<row>{
           {"<body><div id=top>" + lead + grid + "</div><section><p>" + Words(120) +
                "</p></section></body>",
            RootRule::kBody},
           {"<body><div id=top><p>" + Words(30) + "</p></div><section><p>" + Words(300) +
                "</p></section></body>",
            RootRule::kNone},
       }) {
    auto doc = html::Parse(c.page);
    RootRule rule = RootRule::kNone;
    Node* r = semanticChooseRoot(*doc, "clean", {}, &rule);
    EXPECT_EQ(rule, c.rule) << c.page;
    if (c.rule == RootRule::kBody) {
      EXPECT_TRUE(r && r->Is("body")) << c.page;
    }
  }
}

TEST(SemanticTitle, CleanTitle) {
  struct {
    std::string head, body, want;
  } cases[] = {
      {"<title>News | Big Post Name</title>", "", "Big Post Name"},
      {"<title>One Two Three Four | Section | Site</title>", "", "One Two Three Four | Section"},
      {"<title>Alpha - Beta</title>", "", "Alpha - Beta"},
      {"<title>The  Real\nTitle - Site</title>", "<h1>The real  title</h1>", "The real title"},
      {"", "<h1>Heading</h1>", ""},
  };
  for (auto& c : cases) {
    auto doc = html::Parse(c.head + "<body>" + c.body + "</body>");
    Node* t = html::FindFirst(doc->Root(), html::MustCompile("title"));
    std::string pageTitle = t ? std::string(lib::base::TrimSpace(t->Text())) : "";
    EXPECT_EQ(cleanTitle(*doc, pageTitle), c.want) << c.head;
  }
}

// A root is only the page's title while its words outside headings stay
// under the bound, wherever the title heading stands among them.
TEST(SemanticTitle, OnlyThePageTitle) {
  struct row {
    std::string root;
    bool want;
  };
  for (const row& c : std::vector<row>{
           {"<h1>Big News</h1><p>one two three</p>", true},
           {"", true},
           {"<p>one two</p><p>three</p>", true},
           {"<h2>Other Thing</h2><p>one</p>", false},
           // Seven words, then the eighth after the title.
           {"<p>one two three four</p><p>five six seven</p><h1>Big News</h1>", true},
           {"<p>one two three four</p><p>five six seven</p><h1>Big News</h1><p>eight</p>", false},
           // Words enough before a heading that is not the title, and in it.
           {"<p>one two three four five six seven eight</p><h2>Other</h2>", false},
           {"<h1>Big News of the day one two three four five six seven</h1>", false},
       }) {
    auto doc = html::Parse("<title>Big News</title><body><div id=r>" + c.root + "</div></body>");
    EXPECT_EQ(onlyThePageTitle(*doc, ById(*doc, "r")), c.want) << c.root;
  }
}

TEST(SemanticTitle, RescueTitle) {
  auto doc = html::Parse(
      "<head><meta property='og:title' content='A Fine Headline'></head><body>"
      "<header><h1>A Fine Headline</h1></header><div id=r><p>text</p></div></body>");
  Node* r = ById(*doc, "r");
  rescueTitle(*doc, r);
  ASSERT_NE(r->FirstElementChild(), nullptr);
  EXPECT_EQ(html::OuterHTML(r->FirstElementChild()), "<h1>A Fine Headline</h1>");
}

// ---- pruning passes ----

// What a disclosure button opens is folded text, which the link-block
// pass leaves; a block that names itself a foldout in its own markup is
// none, and its links go as any other link block.
TEST(SemanticPrune, FoldoutsAreWhatAButtonOpens) {
  std::string links;
  for (int i = 0; i < 6; ++i)
    links += "<li><a href=/p" + std::to_string(i) + ">" + Words(3, "link") + "</a></li>";
  std::string page = "<body><div id=root><p>" + Words(300) +
                     "</p>"
                     "<div id=opened><button aria-expanded=false>More</button>"
                     "<ul id=inOpened>" +
                     links +
                     "</ul></div>"
                     "<div id=own data-foldout><ul id=inOwn>" +
                     links + "</ul></div></div></body>";
  auto p = Prune(page);
  EXPECT_NE(ById(*p->doc, "inOpened"), nullptr) << p->trace.All();
  EXPECT_TRUE(p->trace.Has("link-block ul#inOwn")) << p->trace.All();
}

TEST(SemanticPrune, StructuralPasses) {
  std::string page =
      "<body><div id=root><p>" + Words(300) +
      "</p>"
      "<img id=math alt='{\\displaystyle x}' src=m.png>"
      "<iframe id=yt src='//www.youtube.com/embed/abcDEF_12?x=1'></iframe>"
      "<iframe id=other src='https://example.com/embed'></iframe>"
      "<nav id=nav><a href=/>Home</a></nav>"
      "<div id=tabs role=tablist><a href=#a>A</a></div>"
      "<div id=tabs2 role=tablist><button aria-controls=p1>One</button></div>"
      "<form id=f14><p>" +
      Words(14) + "</p></form><form id=f15><p>" + Words(15) +
      "</p></form>"
      "<div id=tb><button id=plain>Close</button><button id=disc aria-expanded=false>"
      "<span id=icon></span>Show more</button></div>"
      "<img id=spacer width=1 src=s.gif><img id=keep width=01 src=k.gif>"
      "<a id=js3 href='JavaScript:void(0)'>three words here</a>"
      "<a id=js2 href='javascript:x()'>two words</a>"
      "<details><div id=inDetails aria-hidden=true>kept</div></details>"
      "<div id=ah aria-hidden=true>gone</div>"
      "<div id=uf hidden=until-found>" +
      Words(5) +
      "</div>"
      "<div id=ctl hidden>" +
      Words(5) +
      "</div><a aria-controls=ctl>t</a>"
      "<div id=hid hidden>" +
      Words(5) +
      "</div>"
      "<span id=sr10 class=sr-only>" +
      Words(10) +
      "</span>"
      "<span id=sr30 class=sr-only>" +
      Words(30) +
      "</span>"
      "<div id=bang class='!hidden'>" +
      Words(3) +
      "</div>"
      "<div id=dnone class=d-none>" +
      Words(20) +
      "</div>"
      "<aside id=a7>" +
      Words(7) +
      "</aside>"
      "<aside id=aimg>" +
      Words(2) +
      "<img src=a.png></aside>"
      "<aside id=alinks>" +
      Words(5) + " <a href=/x>" + Words(35) +
      "</a></aside>"
      "</div></body>";
  auto p = Prune(page);
  const Trace& t = p->trace;
  for (auto want :
       {"math-fallback img#math", "non-content iframe#other", "landmark nav#nav",
        "tablist div#tabs", "form form#f14", "button button#plain", "spacer img#spacer",
        "script-link a#js2", "aria-hidden div#ah", "hidden div#hid", "sr-only span#sr10",
        "hidden-class div#bang", "aside aside#a7", "aside-links aside#alinks"})
    EXPECT_TRUE(t.Has(want)) << want << "\n" << t.All();
  for (auto keep :
       {"tabs2", "f15", "keep", "inDetails", "uf", "ctl", "sr30", "dnone", "aimg", "tb"})
    EXPECT_NE(ById(*p->doc, keep), nullptr) << keep << "\n" << t.All();
  EXPECT_EQ(ById(*p->doc, "icon"), nullptr);
  EXPECT_EQ(ById(*p->doc, "disc"), nullptr);                   // unwrapped, text stays
  EXPECT_FALSE(ById(*p->doc, "tb")->HasAttr("data-foldout"));  // the run's state, not the page's
  std::string out = html::InnerHTML(p->root);
  EXPECT_NE(out.find("Show more"), std::string::npos);
  EXPECT_NE(out.find("three words here"), std::string::npos);
  EXPECT_EQ(out.find("two words"), std::string::npos);
  EXPECT_NE(out.find("<p><a href=\"https://www.youtube.com/watch?v=abcDEF_12\">"
                     "https://www.youtube.com/watch?v=abcDEF_12</a></p>"),
            std::string::npos)
      << out;

  // In "complete" a hiding class alone keeps 20 words; with "sidebar" it goes in "clean".
  auto c = Prune("<body><div id=root><p>" + Words(100) + "</p><div id=d class='d-none sidebar'>" +
                 Words(20) + "</div></div></body>");
  EXPECT_TRUE(c->trace.Has("hidden-class div#d")) << c->trace.All();
  auto k = Prune("<body><div id=root><p>" + Words(100) + "</p><div id=d class='d-none sidebar'>" +
                     Words(20) + "</div></div></body>",
                 "complete");
  EXPECT_NE(ById(*k->doc, "d"), nullptr);
}

// A wrapper repeating an earlier sibling's text is another layout's copy
// and goes; repeated paragraphs (a refrain) and code examples stay.
TEST(SemanticPrune, RepeatedLayoutCopies) {
  std::string intro = "<p>" + Words(20, "intro") + "</p>";
  std::string refrain = Words(16, "refrain");
  std::string code = "<div class=example><pre>" + Words(20, "code") + "</pre></div>";
  auto p = Prune("<body><div id=root><p>" + Words(200) + "</p><div><span id=large>" + intro +
                 "</span><span id=medium>" + intro + "</span><span id=small>" + intro +
                 "</span></div><p id=r1>" + refrain + "</p><p id=r2>" + refrain + "</p>" + code +
                 code + "</div></body>");
  for (auto keep : {"large", "r1", "r2"})
    EXPECT_NE(ById(*p->doc, keep), nullptr) << keep << "\n" << p->trace.All();
  for (auto gone : {"medium", "small"})
    EXPECT_EQ(ById(*p->doc, gone), nullptr) << gone << "\n" << p->trace.All();
  std::string out = html::InnerHTML(p->root);
  size_t first = out.find(Words(20, "code"));
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find(Words(20, "code"), first + 1), std::string::npos) << out;
}

TEST(SemanticPrune, ClassHiddenFieldLists) {
  // A long block hidden by class stays (scripts show it), unless it lists
  // fields named like identifiers.
  std::string fields, labels;
  for (int i = 0; i < 4; ++i)
    fields += "<dt>price_tier_" + std::to_string(i) + ":</dt><dd>" + Words(5) + "</dd>";
  for (int i = 0; i < 4; ++i)
    labels += "<dt>Price tier " + std::to_string(i) + ":</dt><dd>" + Words(5) + "</dd>";
  auto p = Prune("<body><div id=root><p>" + Words(200) + "</p><dl id=fields class=hide>" + fields +
                 "</dl><dl id=labels class=hide>" + labels + "</dl><div id=data class=d-none><p>" +
                 Words(40) + "</p></div></div></body>");
  EXPECT_EQ(ById(*p->doc, "fields"), nullptr) << p->trace.All();
  for (auto keep : {"labels", "data"})
    EXPECT_NE(ById(*p->doc, keep), nullptr) << keep << "\n" << p->trace.All();
}

TEST(SemanticPrune, RootWordsCountedBeforeThePasses) {
  // 250 words of the root sit in a hidden block: the 200-word gate still
  // opens, so the permalink inside the heading goes.
  auto p = Prune("<body><div id=root><div hidden>" + Words(230) +
                 "</div><h2>Setup<a id=pl "
                 "href='#setup'>\u00b6</a></h2><p>" +
                 Words(20) + "</p></div></body>");
  EXPECT_TRUE(p->trace.Has("permalink a#pl")) << p->trace.All();
}

TEST(SemanticPrune, NamedPassesOnlyInClean) {
  std::string page = "<body><div id=root><div class=row><div id=main class=col-md-9><p>" +
                     Words(300) + "</p></div><div id=side class=col-md-3>" + Words(15) +
                     "</div></div>"
                     "<div id=comments>" +
                     Words(50) +
                     "</div>"
                     "<div id=share class=share-buttons>" +
                     Words(3) +
                     "</div>"
                     "<ul id=rel class=related-posts><li><a href=/p1>" +
                     Words(10) +
                     "</a></li></ul>"
                     "<strong id=st class=share>Share</strong>"
                     "<div id=fb>Was this page helpful? Yes No</div>"
                     "<p id=next>Next: Installing the tool</p><p id=steps>Next steps</p>"
                     "<div id=big class=social>" +
                     Words(200) +
                     "</div>"
                     "</div></body>";
  auto p = Prune(page);
  for (auto want : {"grid-sidebar div#side", "comments div#comments", "named div#share",
                    "named ul#rel", "phrase div#fb", "phrase p#next"})
    EXPECT_TRUE(p->trace.Has(want)) << want << "\n" << p->trace.All();
  for (auto keep : {"st", "steps", "big", "main"}) EXPECT_NE(ById(*p->doc, keep), nullptr) << keep;

  auto c = Prune(page, "complete");
  for (auto keep : {"side", "comments", "share", "rel", "fb", "next"})
    EXPECT_NE(ById(*c->doc, keep), nullptr) << keep << "\n" << c->trace.All();
}

TEST(SemanticPrune, CommentsThatHoldMuchOfThePageStay) {
  // Comment-named elements hold 40 % of the root: nothing goes, and the
  // link block inside them is shielded.
  std::string links;
  for (int i = 0; i < 10; ++i)
    links += "<a href=/p" + std::to_string(i) + ">link " + std::to_string(i) + "</a> ";
  auto p = Prune("<body><div id=root><p>" + Words(300) + "</p><div id=comments><p>" + Words(180) +
                 "</p><div id=lb>" + links + "</div></div></div></body>");
  EXPECT_NE(ById(*p->doc, "comments"), nullptr) << p->trace.All();
  EXPECT_NE(ById(*p->doc, "lb"), nullptr) << p->trace.All();

  // A comment-named element holding half of the root blocks the whole pass.
  auto bulk = Prune("<body><div id=root><p>" + Words(100) +
                    "</p><div class=comment-list id=big>"
                    "<p>" +
                    Words(120) + "</p><div id=small class=comment>" + Words(5) +
                    "</div></div></div></body>");
  EXPECT_NE(ById(*bulk->doc, "small"), nullptr) << bulk->trace.All();

  // Otherwise small comment sections go.
  auto small = Prune("<body><div id=root><p>" + Words(950) + "</p><div id=comments>" + Words(50) +
                     "</div></div></body>");
  EXPECT_TRUE(small->trace.Has("comments div#comments")) << small->trace.All();
}

TEST(SemanticPrune, LinkBlocksTOCsAndHubs) {
  std::string links;
  for (int i = 0; i < 10; ++i)
    links += "<a href=/p" + std::to_string(i) + ">link " + std::to_string(i) + "</a> ";
  std::string page =
      "<body><div id=root><div id=menu>" + links +
      "</div><h2>Alpha</h2><h2>Beta</h2><h2>Gamma</h2>"
      "<ul id=list><li><a href=#a>Alpha</a></li><li><a href=#b>Beta</a></li><li><a "
      "href=#c>Gamma</a></li><li><a href=#d>Delta</a></li><li><a href=#e>Eps</a></li></ul>"
      "<p>" +
      Words(300) +
      "</p>"
      "<h3>Related articles</h3><div id=rel>" +
      links +
      "</div>"
      "<h2 id=h>Setup <a id=pl href=#setup>\u00b6</a><a id=arrow aria-label='Permalink to Setup' "
      "href=/x>-></a><a id=copy aria-label='Copy link' href=/y>Copy</a></h2><p>" +
      Words(10) + "</p></div></body>";
  auto p = Prune(page);
  for (auto want : {"toc ul#list", "link-block div#menu", "link-block div#rel", "permalink a#pl",
                    "permalink a#arrow"})
    EXPECT_TRUE(p->trace.Has(want)) << want << "\n" << p->trace.All();
  EXPECT_NE(ById(*p->doc, "copy"), nullptr);

  auto c = Prune(page, "complete");
  EXPECT_TRUE(c->trace.Has("link-block div#menu")) << c->trace.All();
  EXPECT_NE(ById(*c->doc, "rel"), nullptr) << c->trace.All();  // introduced in "complete"
  // Any other recirculation heading marks its list as other stories in
  // both modes.
  std::string latest = page;
  latest.replace(latest.find("Related articles"), 16, "Latest stories");
  auto l = Prune(latest, "complete");
  EXPECT_TRUE(l->trace.Has("link-block div#rel")) << l->trace.All();

  // Below 200 words nothing of this pass runs.
  auto small = Prune("<body><div id=root><p>" + Words(150) + "</p><div id=menu>" + links +
                     "</div></div></body>");
  EXPECT_NE(ById(*small->doc, "menu"), nullptr);

  // Teaser cards and link blocks holding 40 % of the root make a hub.
  std::string cards;
  for (int i = 0; i < 4; ++i)
    cards += "<div class=c><h3><a href=/s" + std::to_string(i) + ">Story " + std::to_string(i) +
             "</a></h3>" + Words(40) + "</div>";
  auto hub =
      Prune("<body><div id=root><div id=grid>" + cards + "</div><p>" + Words(200) +
            "</p><h2>Head <a id=anchor href=#head>#</a></h2><p>" + Words(5) + "</p></div></body>");
  EXPECT_TRUE(hub->trace.Has("hub-keep:teasers div#grid")) << hub->trace.All();
  EXPECT_NE(ById(*hub->doc, "grid"), nullptr);
  EXPECT_NE(ById(*hub->doc, "anchor"), nullptr);
}

// A card under a name's inline box that says the name again and goes on
// goes where the line runs on around the box; a box alone on its line (a
// list's entry) or a span that does not repeat the name stays.
TEST(SemanticPrune, HoverCardsInALine) {
  struct Case {
    const char* line;
    bool goes;
  } cases[] = {
      {"<p>Written with <span><a href=/p/ann>Ann Berg</a><span id=card><span>Ann Berg</span> "
       "<span>Editor</span> <a href=/n/1>Latest news</a></span></span> of the paper.</p>",
       true},
      {"<p><a href=/p/ann>Ann Berg <span id=card>Ann Berg, editor of the paper</span></a></p>",
       false},
      {"<p>Written with <a href=/p/ann>Ann Berg <span id=card>the editor of the paper</span></a> "
       "today.</p>",
       false},
      // A menu entry's blurb that names the entry further on, a date beside
      // a post's number: no card opens with them.
      {"<p>See <a href=/voice><span>Voice</span><span id=card>Make it easier to scale voice "
       "with us.</span></a> and more.</p>",
       false},
      {"<p>Ann <span class=infos><time id=card>September 5, 2024, 11:26pm</time> "
       "<span>2</span></span> wrote.</p>",
       false},
      // A teaser whose link's kicker its text says again, a date under it.
      {"<div><a href=/s><b>Port crowds</b><span id=card><span>Port crowds:</span> <span>ferries "
       "leave people behind</span></span></a> <span>12 May</span></div>",
       false},
      // A longer wording of a link's text (for screen readers) is no card.
      {"<p>Read <a href=/d>See all details<span id=card>See all details on coverage</span></a> "
       "first.</p>",
       false},
  };
  for (const Case& c : cases) {
    auto p = Prune("<body><div id=root><p>" + Words(150) + "</p>" + c.line + "<p>" + Words(50) +
                   "</p></div></body>");
    bool gone = p->trace.Has("hover-card span#card") || p->trace.Has("hover-card time#card");
    EXPECT_EQ(gone, c.goes) << c.line << "\n" << p->trace.All();
  }
}

// The headings with no content after them in the root go, wherever the
// last content sits: before them, deep below an earlier block, inside a
// heading, or in the last heading's own words (one pass: the heading
// before that one stays).
TEST(SemanticPrune, OrphanHeadingsAfterTheLastContent) {
  struct Case {
    const char* body;
    const char* kept;  // the ids of the headings left, in order
  } cases[] = {
      {"<h2 id=a>A</h2><p>Words here.</p><h2 id=b>B</h2>", "a"},
      {"<section><h2 id=a>A</h2><div><div><p>Deep words.</p></div></div></section>"
       "<div><h3 id=b>B</h3></div><h2 id=c>C</h2>",
       "a b"},
      {"<h2 id=a>A</h2><p>Words.</p><h2 id=b>B <img src=x.png></h2><h3 id=c></h3>", "a"},
      {"<h2 id=a>A</h2><div><h3 id=b>B</h3></div><!-- c -->", "a"},
      {"<h2 id=a></h2><div><h3 id=b></h3></div>", ""},
      {"<h2 id=a>A</h2><table><tr><td></td></tr></table><div><h3 id=b>B</h3></div>", "a"},
  };
  for (const Case& c : cases) {
    auto doc = html::Parse(std::string("<div id=o>") + c.body + "</div>");
    dropOrphanHeadings(ById(*doc, "o"), "", "", {});
    std::string kept;
    for (const Node* h : html::Find(doc->Root(), html::MustCompile("h2, h3")))
      kept += (kept.empty() ? "" : " ") + h->AttrOr("id");
    EXPECT_EQ(kept, c.kept) << c.body;
  }
}

// Before the last content, a label the root repeats goes where it closes
// its post's block over an emptied box; a closing heading of its own (a
// reviewer's name), one over content, or one that links stays.
TEST(SemanticPrune, OrphanLabelsClosingTheirPost) {
  auto post = [](const char* id, const char* label, const char* box) {
    return std::string(
               "<div class=post><div class=text><p>The words of the post.</p></div>"
               "<div class=side><div class=box><div><h2 id=") +
           id + ">" + label + "</h2></div><div class=form>" + box + "</div></div></div></div>";
  };
  struct Case {
    std::string body;
    const char* kept;
  } cases[] = {
      {post("a", "Comments", "") + post("b", "2 Comments", "") + "<p>After.</p>", ""},
      {post("a", "Comments", "<p>A reply.</p>") + post("b", "Comments", "") + "<p>After.</p>", "a"},
      {post("a", "Ann", "") + post("b", "Bo", "") + "<p>After.</p>", "a b"},
      {post("a", "<a href=/c>Comments</a>", "") + post("b", "<a href=/c>Comments</a>", "") +
           "<p>After.</p>",
       "a b"},
      // No box under the label: a column that ends with it.
      {"<div><p>One.</p><h2 id=a>More</h2></div><div><p>Two.</p><h2 id=b>More</h2></div><p>3</p>",
       "a b"},
  };
  for (const Case& c : cases) {
    auto doc = html::Parse("<div id=o>" + c.body + "</div>");
    dropOrphanHeadings(ById(*doc, "o"), "", "", {});
    std::string kept;
    for (const Node* h : html::Find(doc->Root(), html::MustCompile("h2")))
      kept += (kept.empty() ? "" : " ") + h->AttrOr("id");
    EXPECT_EQ(kept, c.kept) << c.body;
  }
}

TEST(SemanticPrune, LayoutTablesAndOrphanHeadings) {
  auto p = Prune(
      "<title>Page Title Words Here</title><body><div id=root>"
      "<table id=lt role=presentation><tr><td><p>para one</p></td></tr></table>"
      "<table id=dt><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>"
      "<h1 id=t>Page Title Words Here</h1><p>text</p>"
      "<h2 id=keep>Kept</h2><h3 id=later>Later</h3><img src=i.png>"
      "<h2 id=o1>Orphan</h2><strong id=lab>Share this:</strong>"
      "</div></body>");
  EXPECT_TRUE(p->trace.Has("layout-table table#lt")) << p->trace.All();
  EXPECT_EQ(ById(*p->doc, "lt")->Tag(), "div");
  EXPECT_EQ(ById(*p->doc, "dt")->Tag(), "table");
  // The words of a later heading or label are content for the headings before it.
  EXPECT_TRUE(p->trace.Has("orphan-heading strong#lab")) << p->trace.All();
  for (auto keep : {"keep", "later", "o1"}) EXPECT_NE(ById(*p->doc, keep), nullptr) << keep;

  auto titled = Prune(
      "<title>Page Title Words Here</title><body><div id=root><p>x</p>"
      "<h1 id=t>Page Title Words Here</h1><p id=long>See the notes below for the "
      "details:</p><h2 id=end>End</h2><p id=tags>Tags:</p></div></body>");
  EXPECT_NE(ById(*titled->doc, "t"), nullptr);
  EXPECT_TRUE(titled->trace.Has("orphan-heading p#tags")) << titled->trace.All();
  EXPECT_NE(ById(*titled->doc, "end"), nullptr);
  EXPECT_NE(ById(*titled->doc, "long"), nullptr);
}

TEST(SemanticPrune, SideBySideItemsSpaced) {
  struct Case {
    const char* row;
    const char* text;
  };
  const Case cases[] = {
      {"<div><span class=m>1994</span><span class=m>2h 22m</span><span class=m>R</span></div>",
       "1994 2h 22m R"},
      {"<li><span>SKU: 12</span><!-- x --><span>MFR: 99</span></li>", "SKU: 12 MFR: 99"},
      // Already spaced, of two classes, alone, or not in a row's container.
      {"<div><span class=m>1994</span> <span class=m>R</span></div>", "1994 R"},
      {"<div><span class=a>$19</span><span class=b>.99</span></div>", "$19.99"},
      {"<div><span class=m>alone</span></div>", "alone"},
      {"<p><span class=r>grand</span><span class=r>children</span></p>", "grandchildren"},
      {"<div><span class=r>grand</span><span class=r>children</span>.</div>", "grandchildren."},
      // A word in letters, one to each span.
      {"<div><span class=l>W</span><span class=l>o</span><span class=l>rd</span></div>", "Word"},
      // Fields of classes of their own: a label and its value, a brand and a name.
      {"<div><span class=name>Publisher</span><span class=value>Harbour Books</span></div>",
       "Publisher Harbour Books"},
      {"<span role=heading><span class=brand>HOKA</span><span class=title>Clifton 10, 2 oz.</span>"
       "</span>",
       "HOKA Clifton 10, 2 oz."},
      {"<div><span class=n>print.</span><span class=p>me</span></div>", "print.me"},
      {"<div><!-- f --><span class=name>Publisher</span><span class=value>Harbour Books</span>"
       "</div>",
       "Publisher Harbour Books"},
      {"<div>By <span class=name>Publisher</span><span class=value>Harbour Books</span></div>",
       "By PublisherHarbour Books"},
      // Not fields: a line of code, a field without a class, runs inside code.
      {"<div><span class=n>print</span><span class=p>(</span><span class=n>x</span></div>",
       "print(x"},
      {"<div><span>Foot</span><span class=b>ball</span></div>", "Football"},
      {"<code><div><span class=k>self</span><span class=n>value</span></div></code>", "selfvalue"},
  };
  for (const auto& c : cases) {
    auto doc = html::Parse(std::string("<body><div id=root>") + c.row + "</div></body>");
    Node* root = ById(*doc, "root");
    spaceSideBySideItems(root);
    EXPECT_EQ(root->Text(), c.text) << c.row;
  }
  // Spans that became spans after the page's names were first counted.
  auto doc = html::Parse(
      "<body><div id=root><div><b class=m>1994</b><b class=m>Rock</b></div>"
      "<div><b class=name>Publisher</b><b class=value>Harbour</b></div></div>"
      "</body>");
  (void)doc->TakeCensus();  // counted while the page held no span
  Node* root = ById(*doc, "root");
  for (Node* b : html::Find(root, html::MustCompile("b"))) b->Rename("span");
  spaceSideBySideItems(root);
  EXPECT_EQ(root->Text(), "1994 RockPublisher Harbour");
}

TEST(SemanticPrune, PassOrder) {
  // The trace shows the fixed pass order: structural, named, link blocks, final clean-up.
  std::string links;
  for (int i = 0; i < 10; ++i)
    links += "<a href=/p" + std::to_string(i) + ">link " + std::to_string(i) + "</a> ";
  auto p =
      Prune("<body><div id=root><div id=menu>" + links + "</div><h2 id=o>End</h2><p>" + Words(300) +
            "</p><div id=ad class=ad>Buy</div><script>x</script>"
            "<table id=lt border=0><tr><td>x</td></tr></table><h2 id=orphan>Tail</h2>"
            "</div></body>");
  std::vector<std::string> want = {"non-content script", "named div#ad", "link-block div#menu",
                                   "layout-table table#lt", "orphan-heading h2#orphan"};
  EXPECT_EQ(p->trace.events, want) << p->trace.All();
}

// ---- the whole extractor ----

// Each testdata/semantic/NAME.html converts to NAME.md; a first line
// "<!-- mode: complete -->" selects the mode.
TEST(SemanticExtract, Fixtures) {
  auto dir = std::filesystem::path(QUARN_SOURCE_DIR) / "extract/testdata/semantic";
  int seen = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".html") continue;
    ++seen;
    std::string page = lib::base::ReadFile(entry.path()).value_or("");
    Mode mode = page.starts_with("<!-- mode: complete -->") ? "complete" : "clean";
    auto md = entry.path();
    md.replace_extension(".md");
    auto got = semanticExtract(page, "https://example.com/post", mode);
    ASSERT_TRUE(got) << entry.path();
    std::string want = lib::base::ReadFile(md).value_or("");
    std::string title = want.substr(0, want.find('\n'));
    std::string body(lib::base::TrimSpace(want.substr(want.find('\n') + 1)));
    EXPECT_EQ(got->title, title) << entry.path();
    EXPECT_EQ(got->markdown, body) << entry.path();
  }
  EXPECT_GT(seen, 0);
}

TEST(SemanticExtract, ExtractTriesTheSemanticStrategyFirst) {
  std::string page =
      "<title>Intro | Site</title><body><nav><a href=/>Home</a></nav><main><h1>"
      "Intro</h1><p>" +
      Words(45) +
      "</p><div class=share-buttons>Share</div>"
      "</main></body>";
  auto got = New().Extract(Background(), "", page);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "Intro");
  // The headline the title carries leaves the text in mode clean.
  EXPECT_EQ(got->markdown, Words(45));
  auto complete = NewWithMode("complete").Extract(Background(), "", page);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->markdown, "# Intro\n\n" + Words(45) + "\n\nShare");
  EXPECT_FALSE(semanticExtract("<body><p>tiny</p></body>", "", "clean"));
}

}  // namespace
namespace {

TEST(Semantic, ScreenWidthClasses) {
  struct Case {
    const char* classes;
    bool narrow;
    bool wide = false;  // shown from a breakpoint up
  };
  const Case cases[] = {
      {"px-5 md:hidden", true},
      {"!lg:hidden flex", true},
      {"d-lg-none", true},
      {"mobile-only banner", true},
      {"product-description hidden-up-md", true},
      {"sm:block md:hidden", true},         // shown from sm, hidden again from md
      {"md:hidden xl:block", false, true},  // shown again on a desktop
      {"d-md-none d-xl-flex", false, true},
      {"max-md:hidden", false},  // the wide layout's copy
      {"hidden md:block", false, true},
      {"d-none d-lg-block", false, true},
      {"hidden lg:flex xl:hidden", true},
      {"md:grid-cols-2 lg:flex", false, true},
      {"hover:hidden", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(semantic_detail::narrowScreenOnly(c.classes), c.narrow) << c.classes;
    EXPECT_EQ(semantic_detail::wideScreenShown(c.classes), c.wide) << c.classes;
  }
}

}  // namespace
}  // namespace quarn::extract
