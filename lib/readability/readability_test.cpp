#include "lib/readability/readability.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "lib/html/parse.h"
#include "lib/html/render.h"

namespace quarn::lib::readability {
namespace {

std::string Para(const std::string& words, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += words + ", ";
  return "<p>" + s + "and that is the end of it.</p>";
}

std::string ArticlePage(const std::string& title, const std::string& extra_body = "") {
  return "<html><head><title>" + title +
         "</title></head><body>"
         "<div class=\"menu\"><a href=\"/a\">Home</a> <a href=\"/b\">About</a></div>"
         "<div id=\"content\" class=\"article\">" +
         Para("The quick brown fox jumps over the lazy dog", 6) +
         Para("Another sentence about <a href=\"rel/link\">foxes</a> and dogs", 6) + extra_body +
         "</div>"
         "<div class=\"sidebar\"><ul><li><a href=\"/x\">Other story</a></li></ul></div>"
         "<div class=\"comments\"><p>Nice post!</p></div>"
         "</body></html>";
}

TEST(Readability, ExtractsTheArticleAndDropsChrome) {
  auto url = url::Parse("https://ex.com/dir/page.html");
  auto a = Parse(ArticlePage("A fine article about foxes and dogs"), *url);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->title, "A fine article about foxes and dogs");
  EXPECT_TRUE(a->content.starts_with("<div id=\"readability-page-1\" class=\"page\">"))
      << a->content;
  EXPECT_NE(a->text_content.find("quick brown fox"), std::string::npos);
  EXPECT_EQ(a->text_content.find("Home"), std::string::npos);
  EXPECT_EQ(a->text_content.find("Other story"), std::string::npos);
  EXPECT_EQ(a->text_content.find("Nice post"), std::string::npos);
  // Relative links are resolved against the page.
  EXPECT_NE(a->content.find("href=\"https://ex.com/dir/rel/link\""), std::string::npos)
      << a->content;
  // Classes are stripped by default except "page".
  EXPECT_EQ(a->content.find("class=\"article\""), std::string::npos);
}

TEST(Readability, ContentHtmlCanBeLeftToTheTree) {
  auto url = url::Parse("https://ex.com/dir/page.html");
  std::string page = ArticlePage("A fine article about foxes and dogs");
  auto whole = Parse(page, *url);
  ASSERT_TRUE(whole.has_value());
  auto doc = html::Parse(page);
  Options opts;
  opts.skip_content_html = true;
  auto a = ParseDocument(*doc, *url, opts);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->content, "");
  ASSERT_NE(a->content_node, nullptr);
  EXPECT_EQ(html::InnerHTML(a->content_node), whole->content);
  EXPECT_EQ(a->text_content, whole->text_content);
  // The text can be left to the tree too.
  auto tree_doc = html::Parse(page);
  opts.skip_text_content = true;
  auto t = ParseDocument(*tree_doc, *url, opts);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->text_content, "");
  EXPECT_EQ(t->length, 0u);
  ASSERT_NE(t->content_node, nullptr);
  EXPECT_EQ(html::InnerHTML(t->content_node), whole->content);
  EXPECT_EQ(t->title, whole->title);
  EXPECT_EQ(t->excerpt, whole->excerpt);
}

// With no description in the page's metadata the excerpt is its first
// paragraph's text, without the white space around it (JavaScript's, so a
// no-break space goes too) and nothing taken from within it.
TEST(Readability, ExcerptIsTheFirstParagraphTrimmed) {
  auto url = url::Parse("https://ex.com/dir/page.html");
  struct Case {
    const char* around;
    const char* inside;
  } cases[] = {
      {"", ""},
      {"  \n\t", ""},
      {"\xC2\xA0 \xE2\x80\x83", ""},
      {" ", "  \xC2\xA0"},
  };
  for (const auto& c : cases) {
    std::string words = std::string("The quick brown fox") + c.inside + " jumps over the lazy dog";
    std::string first = Para(words, 6);
    std::string text = first.substr(3, first.size() - 7);  // inside <p>…</p>
    std::string page = "<html><head><title>Foxes</title></head><body><div class=\"article\"><p>" +
                       std::string(c.around) + text + c.around + "</p>" +
                       Para("Another sentence about foxes and dogs", 6) + "</div></body></html>";
    auto a = Parse(page, *url);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_EQ(a->excerpt, text) << c.around;
  }
}

// A retry starts from the page as it came, whether a copy was kept from the
// start or the page is built again at the first retry (once), and whether
// the page was lent or handed over: the same article. A page handed over
// gets the page built again back as it was built.
TEST(Readability, RetriesFromAPageBuiltAgain) {
  auto url = url::Parse("https://ex.com/dir/page.html");
  std::string words;
  for (int i = 0; i < 80; ++i) words += "word" + std::to_string(i) + " and, ";
  // Each page, and whether it is built again for the retries: a page with
  // less text than an article needs is copied at the start instead, since
  // every attempt on it fails.
  const std::pair<std::string, int> cases[] = {
      // the text sits in an unlikely-named block: found on a later attempt
      {"<html><body><div class=sidebar><p>" + words + "</p><p>" + words +
           "</p><script>x</script><noscript><img src=a.png></noscript></div></body></html>",
       1},
      // the same, with what the page's preparation renames or takes out
      // (a font, a run of breaks, a style) inside the block: the page built
      // again goes through it too
      {"<html><body><div class=sidebar><p><font>" + words + "</font></p>" + words + "<br><br>" +
           words + "<style>p{}</style><p>" + words + "</p></div></body></html>",
       1},
      // too little text on every attempt: the longest is taken
      {"<html><body><div><p>Short text, only a few words.</p></div><br><br>x</body></html>", 0},
      // the same, and the article, copied out of its attempt's document,
      // still has its links mended against the page's base
      {"<html><head><base href=/sub/></head><body><div><p>Short, <a "
       "href='javascript:go()'>run it</a> and <a href=rel>rel</a>.</p></div></body></html>",
       0},
      // the first attempt takes the hidden body out of the tree
      {"<html><body hidden><div><p>Short text, only a few words.</p></div></body></html>", 0},
      {"<html><body><table summary=t><tr><td>Short, "
       "text.</td><td>a</td></tr></table></body></html>",
       0},
  };
  for (const auto& [page, built_again] : cases) {
    SCOPED_TRACE(page);
    auto kept_doc = html::Parse(page);
    auto kept = ParseDocument(*kept_doc, *url, {});
    int builds = 0;
    Options opts;
    opts.rebuild_page = [&]() -> Result<std::unique_ptr<html::Document>> {
      ++builds;
      return html::Parse(page);
    };
    auto doc = html::Parse(page);
    auto lent = ParseDocument(*doc, *url, opts);
    EXPECT_EQ(builds, built_again);
    builds = 0;
    std::unique_ptr<html::Document> built;
    auto handed = ParseDocument(html::Parse(page), *url, opts, &built);
    EXPECT_EQ(builds, built_again);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(html::Render(*built), html::Render(*html::Parse(page)));
    ASSERT_EQ(kept.has_value(), lent.has_value());
    ASSERT_EQ(kept.has_value(), handed.has_value());
    if (!kept) continue;
    for (const Article* a : {&*lent, &*handed}) {
      EXPECT_EQ(a->content, kept->content);
      EXPECT_EQ(a->text_content, kept->text_content);
      ASSERT_NE(a->content_node, nullptr);
      EXPECT_EQ(html::InnerHTML(a->content_node), a->content);
    }
    if (page.find("javascript:") != std::string::npos) {
      EXPECT_NE(kept->text_content.find("run it"), std::string::npos);
      EXPECT_NE(kept->content.find("https://ex.com/sub/rel"), std::string::npos) << kept->content;
    }
  }
}

// A body of texts and comments alone fails the first attempt (no block
// holds its text) and is found again on a retry, which puts the body's own
// nodes back instead of building the page again: the article is the one a
// page built again gives.
TEST(Readability, RetriesOnABodyOfTextsWithItsOwnNodes) {
  auto url = url::Parse("https://ex.com/page.html");
  std::string words;
  for (int i = 0; i < 30; ++i)
    words += "<!--c" + std::to_string(i) + "-->word" + std::to_string(i) + " and ";
  struct Case {
    std::string page;
    int builds;  // of the page built again
  };
  const Case cases[] = {
      {words + words, 0},
      // too little text on every attempt: the longest, copied out of its
      // attempt, is taken while the body gets its nodes back
      {"<html><head><title>T</title></head><body>a<!--x-->b c.<!--y--></body></html>", 0},
      // an element in the body: built again
      {words + "<span></span>" + words, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    int builds = 0;
    Options opts;
    opts.rebuild_page = [&]() -> Result<std::unique_ptr<html::Document>> {
      ++builds;
      return html::Parse(c.page);
    };
    // The whole body, in the wrapper an article made on the page gets.
    const std::string want = "<div id=\"readability-page-1\" class=\"page\">" +
                             html::InnerHTML(html::Parse(c.page)->Body()) + "</div>";
    auto lent_doc = html::Parse(c.page);
    auto kept = ParseDocument(*lent_doc, *url, {});
    auto lent = ParseDocument(*html::Parse(c.page), *url, opts);
    auto handed = ParseDocument(html::Parse(c.page), *url, opts);
    for (const auto* a : {&kept, &lent, &handed}) {
      ASSERT_TRUE(a->has_value());
      EXPECT_EQ((*a)->content, want);
    }
    EXPECT_EQ(builds, 2 * c.builds);
  }
}

// A retry goes without one more flag (unlikely blocks stripped, class
// weights, conditional cleaning); a retry without a flag that changed
// nothing in the attempt before would be that attempt again, and is not
// made. Each attempt takes the page's empty block out once.
TEST(Readability, RetriesOnlyWithoutAFlagThatChangedSomething) {
  auto url = url::Parse("https://ex.com/page.html");
  const std::pair<std::string, int> cases[] = {
      // no class or id, nothing cleaned: one attempt
      {"<html><body><div></div><div><p>Short text, only a few words.</p></div></body></html>", 1},
      // an unlikely block stripped, then no weight: two attempts
      {"<html><body><div></div><div><p>Short text, only a few words.</p></div>"
       "<span class=sidebar>aside</span></body></html>",
       2},
      // a weighed class on a block no rule strips: the first attempt
      // changed nothing by stripping, so the second goes without both
      {"<html><body><div></div><div class=article><p>Short text, only a few "
       "words.</p><p>And some more of them.</p></div></body></html>",
       2},
  };
  for (const auto& [page, attempts] : cases) {
    SCOPED_TRACE(page);
    int empties = 0;
    Options opts;
    opts.on_remove = [&](std::string_view why, const html::Node*) { empties += why == "empty"; };
    auto doc = html::Parse(page);
    (void)ParseDocument(*doc, *url, opts);  // the attempts are what is counted
    EXPECT_EQ(empties, attempts);
  }
}

TEST(Readability, OptionsKeepClassesAndLinksWithoutHost) {
  Options opts;
  opts.keep_classes = true;
  auto a = Parse(ArticlePage("A fine article about foxes and dogs"), std::nullopt, opts);
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->content.find("href=\"rel/link\""), std::string::npos);
  auto blank = url::Parse("about:blank");
  auto b = Parse(ArticlePage("A fine article about foxes and dogs"), *blank, opts);
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(b->content.find("href=\"rel/link\""), std::string::npos);
}

// A math renderer's container carries a context-menu class; the formula
// inside it is text of the article, not a menu.
TEST(Readability, KeepsRenderedFormulaInMenuNamedContainer) {
  std::string formula =
      "<span class=\"MathJax CtxtMenu_Attached_0\"><math><mi>a</mi><mo>=</mo>"
      "<mn>42</mn></math></span>";
  auto a = Parse(ArticlePage("A fine article about foxes and dogs",
                             "<p>The answer is</p>" + formula + "<p>as stated.</p>"),
                 std::nullopt);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_NE(a->text_content.find("42"), std::string::npos) << a->content;
  // Without the renderer's name the menu class still marks chrome.
  auto b = Parse(ArticlePage("A fine article about foxes and dogs",
                             "<div class=\"CtxtMenu\"><p>Menu entry words</p></div>"),
                 std::nullopt);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->text_content.find("Menu entry"), std::string::npos) << b->content;
}

TEST(Readability, Titles) {
  struct Case {
    const char* title;
    const char* h1;
    const char* want;
  };
  const Case cases[] = {
      {"The Story of the Fox and the Dog | Example News", "", "The Story of the Fox and the Dog"},
      {"Example News | Fox", "", "Example News | Fox"},  // too few words: kept whole
      {"Site Name: A long headline about a fox and a dog", "",
       "A long headline about a fox and a dog"},
      {"Short", "The one and only heading of the page", "The one and only heading of the page"},
  };
  for (const Case& c : cases) {
    std::string page = std::string("<title>") + c.title + "</title><body>" +
                       (c.h1[0] ? std::string("<h1>") + c.h1 + "</h1>" : std::string()) +
                       Para("Words of the article body go here", 8) + "</body>";
    auto a = Parse(page, std::nullopt);
    ASSERT_TRUE(a.has_value()) << c.title;
    EXPECT_EQ(a->title, c.want) << c.title;
  }
  // Metadata wins over the title element.
  auto a = Parse(
      "<head><title>T</title><meta property=\"og:title\" content=\"Meta &amp; "
      "title\"></head><body>" +
          Para("Words of the article body go here", 8) + "</body>",
      std::nullopt);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->title, "Meta & title");
}

// The page's preparation renames every font, also one that a noscript's
// image brings in, the page holding no other.
TEST(Readability, PreparesTagsANoscriptBringsIn) {
  const std::string body_text = Para("The quick brown fox jumps over the lazy dog", 8);
  for (std::string image : {"<font><img src=\"real.jpg\"></font>",
                            "<span><img src=\"lazy.gif\"></span><noscript><font><img "
                            "src=\"real.jpg\"></font></noscript>"}) {
    auto a = Parse("<body><div id=\"content\">" + body_text + image + body_text + "</div></body>",
                   std::nullopt);
    ASSERT_TRUE(a.has_value()) << image;
    EXPECT_NE(a->content.find("real.jpg"), std::string::npos) << a->content;
    EXPECT_EQ(a->content.find("<font"), std::string::npos) << a->content;
  }
}

TEST(Readability, EmptyPageHasNoArticle) {
  auto a = Parse("<html><body><div></div></body></html>", std::nullopt);
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(Is(a.error(), ErrNoArticle));
  // Pages with no character but white space once scripts and styles are
  // gone: none has an article, no page is built again for a retry, and
  // a copy kept for the retries is handed back as it came. Without a
  // length to reach, an empty article is the answer.
  const std::string blank[] = {
      "<body>" + std::string(2000, ' ') + "<a href=x></a><a href=y>\n\t</a></body>",
      "<body><p>\u00a0 \u3000</p><script>var words = 'plenty of words here';</script>"
      "<style>p { color: red }</style><noscript><p>hidden words</p></noscript></body>",
      "<body>" +
          [] {
            std::string t;
            for (int i = 0; i < 300; ++i) t += "<table><tr><td>";
            return t;
          }() +
          "</body>",
  };
  for (const std::string& page : blank) {
    SCOPED_TRACE(page.substr(0, 80));
    int builds = 0;
    Options opts;
    opts.rebuild_page = [&]() -> Result<std::unique_ptr<html::Document>> {
      ++builds;
      return html::Parse(page);
    };
    std::unique_ptr<html::Document> built;
    auto none = ParseDocument(html::Parse(page), std::nullopt, opts, &built);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(Is(none.error(), ErrNoArticle));
    EXPECT_EQ(builds, 0);
    if (built) {
      EXPECT_EQ(html::Render(*built), html::Render(*html::Parse(page)));
    }
    Options any;
    any.char_threshold = 0;
    auto empty = Parse(page, std::nullopt, any);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->text_content.find("words"), std::string::npos);
  }
  // A short page still yields its text, as the best of the attempts.
  auto b = Parse("<body><p>Just a few words here.</p></body>", std::nullopt);
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(b->text_content.find("few words"), std::string::npos);
}

TEST(Readability, DataTablesSurviveCleaning) {
  std::string table = "<table><tr><th>Name</th><th>Value</th></tr>";
  for (int i = 0; i < 12; ++i)
    table += "<tr><td><a href=\"/r\">row</a></td><td>" + std::to_string(i) + "</td></tr>";
  table += "</table>";
  auto a = Parse(ArticlePage("A fine article about foxes and dogs", table), std::nullopt);
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->content.find("<th>Name</th>"), std::string::npos) << a->content;
}

// A lazy image's source is set from where the page keeps it, whichever of
// img, picture or figure holds it; a figure without an image gets one.
TEST(Readability, LazyImagesGetTheirSource) {
  struct row {
    std::string markup, want;
  };
  for (const row& c : std::vector<row>{
           {"<p><img data-src=\"a/one.jpg\" alt=x> A caption of the picture.</p>",
            " src=\"a/one.jpg\""},
           {"<p><picture data-srcset=\"b/two.png 2x\"></picture> A caption of it.</p>",
            " srcset=\"b/two.png 2x\""},
           {"<figure data-src=\"c/three.webp\"><figcaption>A caption of the figure</figcaption>"
            "</figure>",
            "<img src=\"c/three.webp\""},
       }) {
    auto a = Parse(ArticlePage("A fine article about foxes and dogs", c.markup), std::nullopt);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_NE(a->content.find(c.want), std::string::npos) << c.markup << "\n" << a->content;
  }
}

// inner wrapped in `depth` elements opened by open_tag and closed by close_tag.
std::string Nest(int depth, const std::string& open_tag, const std::string& close_tag,
                 const std::string& inner) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open_tag;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close_tag;
  return out;
}

// Cleaning goes from the innermost block out: a block judged after a link
// list inside it was removed is judged on what is left of it, at any depth.
TEST(Readability, CleaningSeesWhatWasRemovedBelow) {
  std::string links;
  for (int i = 0; i < 8; ++i)
    links += "<a href=\"/l" + std::to_string(i) + "\">a link with some words</a> ";
  for (int depth : {1, 40}) {
    std::string body =
        Nest(depth, "<div class=\"box\"><p>A short note at this level of the box.</p>", "</div>",
             "<div><p>" + links + "</p><p>" + links + "</p></div>");
    auto a = Parse(ArticlePage("A fine article about foxes and dogs", body), std::nullopt);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_NE(a->text_content.find("A short note at this level"), std::string::npos)
        << "depth " << depth << ": " << a->content;
    EXPECT_EQ(a->text_content.find("a link with some words"), std::string::npos)
        << "depth " << depth << ": " << a->content;
  }
}

// A container is scored on what is left of it once the unlikely parts in
// it are gone, however deep they sit.
TEST(Readability, ScoresWhatIsLeftAfterRemovals) {
  std::string links;
  for (int i = 0; i < 40; ++i)
    links += "<li><a href=\"/l" + std::to_string(i) + "\">another story with a long name</a></li>";
  for (int depth : {0, 40}) {
    std::string page =
        "<html><body><main><div id=\"one\">" + Para("Words of the first and main story", 8) +
        Para("More words of the first and main story", 8) + "<div>" +
        Nest(depth, "<span>", "</span>", "<div class=\"sidebar\"><ul>" + links + "</ul></div>") +
        "</div></div></main><div class=\"wrap\"><div id=\"two\">" +
        Para("Words of the second story", 6) + "</div></div></body></html>";
    auto a = Parse(page, std::nullopt);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_NE(a->text_content.find("first and main story"), std::string::npos)
        << "depth " << depth << ": " << a->content;
    EXPECT_EQ(a->text_content.find("another story"), std::string::npos)
        << "depth " << depth << ": " << a->content;
  }
}

// The article's cleaning judges a block on what the steps before it left
// of it and made of it, though the scoring looked at the block before them:
// an input the plain cleaning took out counts no more, a table marked as
// data since then protects the block it is in, a line break taken out
// before a paragraph no longer makes its block look empty.
TEST(Readability, CleaningJudgesWhatTheStepsBeforeLeft) {
  const std::string kept = "Words of a box that is part of the story.";
  const std::string links =
      "<a href=\"/a\">one link of the table</a> <a href=\"/b\">another link of it</a>";
  struct row {
    std::string box, want;
  };
  for (const row& c : std::vector<row>{
           {"<div class=\"box\"><p>" + kept + "</p><input name=\"q\"></div>", kept},
           {"<div class=\"box\"><p>" + kept + "</p><table><caption>Counts</caption><tr><td>" +
                links + "</td><td>" + links + "</td></tr></table></div>",
            kept},
           {"<div class=\"box\"><br><p><img src=\"x.jpg\"></p></div>", "x.jpg"},
           // A figure holding text alone until its lazy image is made in it:
           // the box is judged with the image.
           {"<div class=\"box\"><figure data-src=\"fox.jpg\">A fox</figure><ul></ul></div>",
            "fox.jpg"},
       }) {
    auto a = Parse(ArticlePage("A fine article about foxes and dogs", c.box), std::nullopt);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_NE(a->content.find(c.want), std::string::npos) << c.box << "\n" << a->content;
  }
}

// A markup put in an article: the text gone must be gone from the
// article, the text kept must be in it (either may be empty).
struct GoneAndKept {
  std::string markup, gone, kept;
};

void ExpectGoneAndKept(const GoneAndKept& c) {
  auto a = Parse(ArticlePage("A fine article about foxes and dogs", c.markup), std::nullopt);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  if (!c.gone.empty()) {
    EXPECT_EQ(a->content.find(c.gone), std::string::npos) << c.markup << "\n" << a->content;
  }
  if (!c.kept.empty()) {
    EXPECT_NE(a->content.find(c.kept), std::string::npos) << c.markup << "\n" << a->content;
  }
}

// A block below the article named for sharing goes, however it is named;
// the presentational attributes go from everything but an svg's subtree.
TEST(Readability, ShareBlocksAndStylesGoFromTheArticle) {
  for (const GoneAndKept& c : std::vector<GoneAndKept>{
           {"<p class=\"share-tools\">Send this to a friend</p>", "Send this", ""},
           {"<p id=\"story_share\">Send this to a friend</p>", "Send this", ""},
           {"<p class=\"Share\">Send this to a friend</p>", "Send this", ""},
           {"<p class=\"shareholders\">Holders of shares met today</p>", "", "Holders of shares"},
           {"<p style=\"color:red\" align=\"left\">Red words<svg style=\"fill:red\">"
            "<rect style=\"x\" width=\"4\"></rect></svg><span style=\"y\">more</span></p>",
            "style=\"y\"", "<svg style=\"fill:red\"><rect style=\"x\" width=\"4\">"},
           {"<p bgcolor=\"red\" valign=\"top\" border=\"1\" title=\"t\">More words</p>", "red",
            "<p title=\"t\">More words"},
           {"<p cellspacing=\"2\" background=\"b.png\" hspace=\"1\" vspace=\"1\" "
            "frame=\"box\" rules=\"all\" lang=\"en\">More words</p>",
            "b.png", "<p lang=\"en\">More words"},
       })
    ExpectGoneAndKept(c);
}

// The cleaning looks for the tags an article holds, and a text density
// counts the blocks below by their exact names (one byte off is another
// element); hidden elements go from beside ones with no attributes.
TEST(Readability, CleaningAndHidingGoByExactNames) {
  for (const GoneAndKept& c : std::vector<GoneAndKept>{
           {"<footer>Footer words</footer><p>Plain words</p>", "Footer words", "Plain words"},
           {"<aside>Aside words</aside>", "Aside words", ""},
           {"<button>Button words</button>", "Button words", ""},
           {"<form><spen>Spen words</spen></form><form><span>Span words</span></form>",
            "Spen words", "Span words"},
           {"<div style=\"display: none\">Hidden words</div><div>Shown words</div>", "Hidden words",
            "Shown words"},
           {"<p hidden>Hidden words</p><p>Shown words</p>", "Hidden words", "Shown words"},
           {"<p aria-hidden=\"true\">Hidden words</p><p title=\"t\">Shown words</p>",
            "Hidden words", "Shown words"},
           // Attributes are found in one pass over an element's list: by
           // exact name, wherever they stand in it.
           {"<p class=\"x\" title=\"t\" hidden>Hidden words</p><p hiddenx hidde>Shown words</p>",
            "Hidden words", "Shown words"},
           {"<p title=\"t\" aria-hidden=\"true\">Hidden words</p>"
            "<p aria-hiddem=\"true\" styl=\"display: none\">Shown words</p>",
            "Hidden words", "Shown words"},
           {"<div role=\"dialog\" title=\"t\" aria-modal=\"true\">Dialog words</div>"
            "<div aria-modal=\"true\" rolx=\"dialog\">Box words</div>",
            "Dialog words", "Box words"},
           {"<div data-x=\"1\" id=\"sidebar\">Side words</div><div ids=\"sidebar\">Box words</div>",
            "Side words", "Box words"},
           {"<div title=\"t\" class=\"sidebar\">Side words</div>"
            "<div classs=\"sidebar\">Box words</div>",
            "Side words", "Box words"},
           {"<p>Written by <span title=\"t\" rel=\"author\">Ann Smith</span> here.</p>",
            "Ann Smith", "Written by"},
           {"<p>Written by <span rell=\"author\" itemprops=\"author\">Ann Smith</span> here.</p>",
            "", "Ann Smith"},
       })
    ExpectGoneAndKept(c);
}

// A paragraph with nothing to show (no text, image or embed below it)
// goes from the article; one with any of them stays.
TEST(Readability, EmptyParagraphsGo) {
  struct row {
    std::string markup;
    bool kept;
  };
  for (const row& c : std::vector<row>{
           {"<p id=\"e\"> \n </p>", false},
           {"<p id=\"e\"><span> </span><br></p>", false},
           {"<p id=\"e\"><img src=\"a.jpg\"></p>", true},
           {"<p id=\"e\"><iframe src=\"https://www.youtube.com/embed/x\"></iframe></p>", true},
           {"<p id=\"e\"><b>.</b></p>", true},
       }) {
    auto a = Parse(ArticlePage("A fine article about foxes and dogs", c.markup), std::nullopt);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_EQ(a->content.find("id=\"e\"") != std::string::npos, c.kept) << c.markup << "\n"
                                                                        << a->content;
  }
}

// Blocks the cleaning emptied go, and a block holding one block alone
// becomes that block (which takes its attributes).
TEST(Readability, NestedBlocksAreSimplified) {
  for (const GoneAndKept& c : std::vector<GoneAndKept>{
           {"<section id=\"e\"><iframe src=\"https://ads.example/x\"></iframe></section>",
            "id=\"e\"", ""},
           {"<section id=\"s\"><div><p>Words of a box that is part of the story.</p>"
            "<p>More words of the box.</p></div></section>",
            "<section", "<div id=\"s\"><p>Words of a box"},
       })
    ExpectGoneAndKept(c);
}

// The media's addresses are resolved against the page in an article
// without a link too.
TEST(Readability, MediaAddressesAreResolved) {
  auto url = url::Parse("https://ex.com/dir/page.html");
  std::string words;
  for (int i = 0; i < 12; ++i) words += "<p>Plain words of the story, and more of them here.</p>";
  for (const auto& [media, want] : std::vector<std::pair<std::string, std::string>>{
           {"<p><img src=\"pics/a.jpg\"> A caption of the picture.</p>",
            "src=\"https://ex.com/dir/pics/a.jpg\""},
           {"<p><video poster=\"/p.png\"></video> A caption of the film.</p>",
            "poster=\"https://ex.com/p.png\""},
       }) {
    auto a =
        Parse("<html><body><div id=\"content\">" + words + media + "</div></body></html>", *url);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_NE(a->content.find(want), std::string::npos) << media << "\n" << a->content;
  }
}

void* RunDeep(void* arg) {
  auto* out = static_cast<bool*>(arg);
  std::string page = "<body>";
  for (int i = 0; i < 200000; ++i) page += "<span>";
  page += Para("Deep words of the article body go here", 10);
  auto a = Parse(page, std::nullopt);
  *out = a.has_value();
  return nullptr;
}

// Deep pages are walked without recursion: a small stack is enough.
TEST(Readability, DeepPageOnSmallStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  bool ok = false;
  ASSERT_EQ(pthread_create(&t, &attr, RunDeep, &ok), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(ok);
}

// The tags to score are matched by exact name, as a set when every one is
// a tag the search knows and name by name when one is not (center).
TEST(Readability, ScoredTagsMatchByExactName) {
  std::string centered, plain;
  for (int i = 0; i < 8; ++i) {
    centered += "<center>Centered words about foxes, dogs, cats, and birds in the park.</center>";
    plain += "<p>Plain words about trees, rivers, hills, and roads in the valley.</p>";
  }
  const std::string page = "<html><body><section id=\"q\">" + centered +
                           "</section><section id=\"r\">" + plain + "</section></body></html>";
  struct row {
    std::vector<std::string> tags;
    bool centered_wins;
  };
  for (const row& c : std::vector<row>{
           {{"center"}, true},
           {{"center", "h2"}, true},
           {{"h2", "center"}, true},
           {{"p"}, false},
           {{"p", "h2"}, false},
           {{"p", "centers"}, false},
           {{"cente", "p"}, false},
       }) {
    Options opts;
    opts.tags_to_score = c.tags;
    auto a = Parse(page, std::nullopt, opts);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    const std::string kept = c.centered_wins ? "Centered words" : "Plain words";
    const std::string gone = c.centered_wins ? "Plain words" : "Centered words";
    EXPECT_NE(a->content.find(kept), std::string::npos) << c.tags[0] << "\n" << a->content;
    EXPECT_EQ(a->content.find(gone), std::string::npos) << c.tags[0] << "\n" << a->content;
  }
}

}  // namespace
}  // namespace quarn::lib::readability
