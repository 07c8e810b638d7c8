
#include "extract/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/answer_edges.h"
#include "extract/article_over_root.h"
#include "extract/break_lines.h"
#include "extract/extract_internal.h"
#include "extract/mode.h"
#include "extract/post.h"
#include "extract/raw.h"
#include "extract/repeated_paragraphs.h"
#include "extract/runaway_title.h"
#include "extract/semantic/semantic_words.h"
#include "extract/shortcodes.h"
#include "extract/story_extent.h"
#include "extract/story_lines.h"
#include "extract/story_text.h"
#include "extract/tables.h"
#include "extract/trace.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/html/selector.h"
#include "lib/readability/readability.h"

namespace quarn::extract {
namespace {

TEST(ParseMode, Values) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : {Case{"", "clean"}, Case{"clean", "clean"}, Case{" Complete\n", "complete"},
                        Case{"CLEAN", "clean"}, Case{"\tcomplete ", "complete"}}) {
    auto m = ParseMode(c.in);
    ASSERT_TRUE(m.has_value()) << c.in;
    EXPECT_EQ(*m, c.want);
  }
  auto bad = ParseMode(" fast");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "extract mode must be \"clean\" or \"complete\", got \" fast\"");
  EXPECT_EQ(NewWithMode("").mode(), "clean");
  EXPECT_EQ(NewWithMode("complete").mode(), "complete");
  EXPECT_EQ(New().mode(), "clean");
}

TEST(LinkBase, Forms) {
  struct Case {
    const char* url;
    const char* want;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"about:blank", ""}, Case{"//h.example/p?q=1", "https://h.example/p?q=1"},
        Case{"http://h.example/a/b#f", "http://h.example/a/b#f"}, Case{"/just/a/path", ""}}) {
    auto u = lib::url::Parse(c.url);
    ASSERT_TRUE(u.has_value()) << c.url;
    EXPECT_EQ(linkBase(*u), c.want) << c.url;
  }
}

std::string Para(int i) {
  return "<p>Paragraph " + std::to_string(i) +
         " of the article says a good deal about foxes, dogs, rivers and the many other things "
         "that live "
         "along the banks of a quiet river in the countryside.</p>";
}

// A context cancelled from another thread while a long page is extracted,
// whichever stage is running then, ends the call with the context's error;
// a call that finished first gives the whole result, never a part of it.
TEST(Extract, CancelledFromAnotherThread) {
  std::string nested, links, article = "<html><body><article>";
  for (int i = 0; i < 20000; ++i) nested += "<table><tr><td>";
  for (int i = 0; i < 100000; ++i) links += "<a href=x>";
  for (int i = 0; i < 3000; ++i) article += Para(i);
  for (const std::string* page : {&nested, &links, &article}) {
    auto full = New().Extract(Background(), "https://example.com/", *page);
    ASSERT_TRUE(full.has_value());
    for (int delay_ms : {0, 5, 20, 60, 150}) {
      auto [ctx, cancel] = lib::base::WithCancel(Background());
      std::thread canceller([&, cancel = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        cancel();
      });
      auto r = New().Extract(ctx, "https://example.com/", *page);
      canceller.join();
      if (r) {
        EXPECT_EQ(r->markdown, full->markdown) << page->substr(0, 30) << " " << delay_ms;
      } else {
        EXPECT_TRUE(lib::base::Is(r.error(), lib::base::Canceled))
            << page->substr(0, 30) << " " << delay_ms << ": " << r.error().Message();
      }
    }
  }
}

TEST(Extract, EmptyPageKeepsTitle) {
  auto r = New().Extract(Background(), "",
                         "<html><head><title> Nothing here </title></head><body></body></html>");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->title, "Nothing here");
  EXPECT_EQ(r->markdown, "");
}

TEST(Extract, BadURLFails) {
  auto r = New().Extract(Background(), "http://[::1", "<p>x</p>");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "parse \"http://[::1\": missing ']' in host");
}

TEST(Extract, RawConversionAndLinkBase) {
  const std::string page =
      "<title>T</title><p>See <a href=\"guide/start\">the guide</a>.</p>"
      "<table><tr><th>k</th><th>v</th></tr><tr><td>a<br>b</td><td>c</td></tr></table>";
  auto rel = New().Extract(Background(), "", page);
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(rel->title, "T");
  EXPECT_EQ(rel->markdown, "See [the guide](guide/start).\n\n|k|v|\n|---|---|\n|a<br />b|c|");
  auto abs = New().Extract(Background(), "//ex.com/docs/", page);
  ASSERT_TRUE(abs.has_value());
  EXPECT_NE(abs->markdown.find("[the guide](https://ex.com/docs/guide/start)"), std::string::npos)
      << abs->markdown;
}

// Whichever strategy converts the page, its links and images resolve
// against the base it names, not against its address.
TEST(Extract, LinksResolveAgainstTheDocumentBase) {
  const std::string head = "<html><head><title>Guide</title><base href=\"/real/\"></head><body>";
  const std::string links =
      "<p>Read <a href=\"intro.html\">the introduction</a> first.</p>"
      "<p><img src=\"pic.png\" alt=\"diagram\"></p>";
  std::string readable = head + "<div class=\"article\">";
  for (int i = 0; i < 6; ++i) readable += Para(i);
  const std::string pages[] = {
      head + links + "</body></html>",  // converted whole
      head + "<article><h1>Guide</h1>" + Para(0) + Para(1) + links + "</article></body></html>",
      readable + links + "</div></body></html>",
  };
  for (const std::string& page : pages) {
    auto r = New().Extract(Background(), "https://ex.com/base/", page);
    ASSERT_TRUE(r.has_value()) << page;
    EXPECT_NE(r->markdown.find("[the introduction](https://ex.com/real/intro.html)"),
              std::string::npos)
        << r->markdown;
    EXPECT_NE(r->markdown.find("![diagram](https://ex.com/real/pic.png)"), std::string::npos)
        << r->markdown;
  }
}

// The caller's parse gives what the page alone gives, and stays as it was.
TEST(Extract, WithTheCallersParse) {
  std::string article = "<html><head><title>Foxes</title></head><body><div class=article>";
  for (int i = 0; i < 6; ++i) article += Para(i);
  article += "</div></body></html>";
  const std::string pages[] = {
      article,
      "<title>T</title><p>x<img src=\"data:image/png;base64,AAAA\"></p>",
      "<title>Code</title><table><tr><td class=gutter>1\n2</td><td><pre>a\nb</pre></td></tr>"
      "</table>",
      "<p>no title, raw text only</p>",
  };
  for (const std::string& page : pages) {
    auto alone = New().Extract(Background(), "https://ex.com/a", page);
    auto doc = lib::html::Parse(page);
    std::string before = lib::html::Render(*doc);
    auto shared = New().Extract(Background(), "https://ex.com/a", page, doc.get());
    ASSERT_TRUE(alone.has_value() && shared.has_value()) << page;
    EXPECT_EQ(shared->title, alone->title) << page;
    EXPECT_EQ(shared->markdown, alone->markdown) << page;
    EXPECT_EQ(shared->page_title, alone->page_title) << page;
    EXPECT_EQ(lib::html::Render(*doc), before) << page;
  }
}

// The page title callers fall back to is read from the decoded page.
TEST(Extract, PageTitleIsDecoded) {
  auto r = New().Extract(Background(), "",
                         "<meta charset=windows-1252><title>Caf\xe9 menu</title><p>x</p>");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->page_title, "Caf\u00e9 menu");
}

TEST(Extract, ReadabilityArticle) {
  std::string page =
      "<html><head><title>Foxes and dogs of the river bank</title></head><body>"
      "<div class=\"menu\"><a href=\"/\">Home</a></div><div class=\"article\">";
  for (int i = 0; i < 6; ++i) page += Para(i);
  page += "</div><div class=\"comments\"><p>Great!</p></div></body></html>";
  auto r = New().Extract(Background(), "https://ex.com/a", page);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->title, "Foxes and dogs of the river bank");
  EXPECT_TRUE(r->markdown.starts_with("Paragraph 0 of the article")) << r->markdown;
  EXPECT_EQ(r->markdown.find("Home"), std::string::npos);
  EXPECT_EQ(r->markdown.find("Great!"), std::string::npos);
}

// The readability article drops a data table that sits in a sidebar, so
// the whole page is converted instead.
TEST(Extract, RawTableFallback) {
  std::string page =
      "<html><head><title>River page | Site</title></head><body><div class=\"article\">";
  for (int i = 0; i < 6; ++i) page += Para(i);
  page +=
      "</div><div class=\"sidebar\"><table><tr><th>Fish</th><th>Count</th></tr>"
      "<tr><td>Trout</td><td>12</td></tr></table></div></body></html>";
  auto article = lib::readability::Parse(page, std::nullopt);
  ASSERT_TRUE(article.has_value());
  EXPECT_EQ(countDataTables(page), 1);
  EXPECT_EQ(countDataTables(article->content), 0);
  auto r = rawTableFallback("", page, article->content);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->title, "River page | Site");
  EXPECT_NE(r->markdown.find("|Fish|Count|\n|---|---|\n|Trout|12|"), std::string::npos)
      << r->markdown;
  EXPECT_NE(r->markdown.find("Paragraph 5"), std::string::npos);
  // No fallback when the article keeps its tables or the page has none.
  EXPECT_FALSE(rawTableFallback("", page, page).has_value());
  EXPECT_FALSE(rawTableFallback("", "<p>no tables</p>", "<p>x</p>").has_value());
}

TEST(Extract, NonUTF8Page) {
  std::string page = "<meta charset=\"windows-1252\"><title>Caf\xe9</title><p>na\xefve</p>";
  auto r = New().Extract(Background(), "", page);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->title, "Caf\u00e9");
  EXPECT_EQ(r->markdown, "na\u00efve");
}

TEST(Extract, ConcurrentUse) {
  Extractor ex = New();
  std::string page = "<title>T</title><div class=\"article\">";
  for (int i = 0; i < 6; ++i) page += Para(i);
  page += "</div>";
  auto want = ex.Extract(Background(), "https://ex.com/", page);
  ASSERT_TRUE(want.has_value());
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r = ex.Extract(Background(), "https://ex.com/", page);
        if (!r || r->markdown != want->markdown || r->title != want->title) ++mismatches[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// Every page of the test-page corpus comes out as titled Markdown.
TEST(Extract, Corpus) {
  std::filesystem::path corpus = std::filesystem::path(QUARN_CORPUS_DIR) / "readability-test-pages";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "corpus not found";
  Extractor ex = New();
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    auto src = entry.path() / "source.html";
    if (!std::filesystem::exists(src)) continue;
    ++pages;
    auto r = ex.Extract(Background(), "http://fakehost/test/page.html",
                        lib::base::ReadFile(src).value_or(""));
    ASSERT_TRUE(r.has_value()) << entry.path();
    EXPECT_FALSE(r->markdown.empty()) << entry.path();
    // Titled whenever the page has a title element with text (some pages
    // carry their title only in metadata).
    if (!Title(lib::base::ReadFile(src).value_or("")).empty()) {
      EXPECT_FALSE(r->title.empty()) << entry.path();
    }
  }
  EXPECT_GT(pages, 100);
}

// A stretch of the text said again in its order goes, and so does a long
// block said again alone; a shorter paragraph said again alone, a copy of
// fewer lines, code and tables stay.
// Shortcodes go where the page closes their name or gives it attributes,
// with their family; code, a lone bracketed name and a footnote mark stay.
TEST(Shortcodes, OnlyTheBuildersOwn) {
  struct Case {
    const char* html;
    const char* text;  // the body's text after
  } cases[] = {
      {"<p>[vc_row][vc_column]A[/vc_column][vc_empty_space][/vc_row]</p>", "  A   "},
      {"<p>[et_pb_text admin_label=\"Text\" _builder_version=\"4.9\"]B</p>", " B"},
      {"<p>[caption id='attachment_9' width=300]C[/caption]</p>", " C "},
      {"<p>[work_mem] and [1] and [edit]</p>", "[work_mem] and [1] and [edit]"},
      {"<p>D</p><pre>[vc_row x=\"1\"]</pre>", "D[vc_row x=\"1\"]"},
  };
  for (const Case& c : cases) {
    auto doc = lib::html::Parse(c.html);
    (void)dropShortcodesIn(*doc);  // the text says what changed
    const lib::html::Node* body = lib::html::FindFirst(doc->Root(), lib::html::MustCompile("body"));
    EXPECT_EQ(body->Text(), c.text) << c.html;
  }
}

TEST(RepeatedParagraphs, LaterCopyOfAStretchGoes) {
  auto para = [](char c) {
    std::string p = "Paragraph ";
    p += c;
    return p +
           " of the story holds enough words to be read as a paragraph of the text itself, and "
           "some more.";
  };
  std::string a = para('a'), b = para('b'), c = para('c'), d = para('d');
  std::string statement = "A statement";
  for (int i = 0; i < 30; ++i) statement += " said on every slide";
  std::string card =
      "## [Scaling containers on new processors](/scaling)\n\nBy Harshad Sane and Andrew "
      "Halaney\n\nNov 7, 2025, 11 min read";
  std::string broken =
      "Scaling containers on new processors  \nBy Harshad Sane and Andrew Halaney  \nNov 7, "
      "2025, 11 min read";
  std::string items =
      "- A call with one of our writers\n- Two rounds of revisions on the draft\n- The final "
      "file in two formats";
  std::string other = "## Latest posts of the team";
  std::string titles =
      "Scaling containers on new processors\n\nThe mill by the river reopens\n\nA new "
      "bridge for the old town";
  std::string longWords = "## Supercalifragilistic expialidocious";
  struct Case {
    std::string md;
    std::optional<std::string> want;
  } cases[] = {
      {a + "\n\n" + b + "\n\n" + c + "\n\n## Recap\n\n" + a + "\n\n" + b + "\n\n" + c,
       a + "\n\n" + b + "\n\n" + c + "\n\n## Recap"},
      {a + "\n\n" + b + "\n\n" + c + "\n\n" + d + "\n\n" + b + "\n\n" + c + "\n\n" + d + "\n\nEnd.",
       a + "\n\n" + b + "\n\n" + c + "\n\n" + d + "\n\nEnd."},
      {a + "\n\n" + a + "\n\n" + a + "\n\n" + a, std::nullopt},  // one paragraph again
      {a + "\n\n" + b + "\n\n" + c + "\n\n" + a + "\n\n" + c + "\n\n" + b, std::nullopt},
      {a + "\n\n" + b + "\n\n" + a + "\n\n" + b, std::nullopt},  // two lines only
      {statement + "\n\n" + a + "\n\n" + statement + "\n\n" + b,
       statement + "\n\n" + a + "\n\n" + b},
      {"```\n" + a + "\n" + b + "\n" + c + "\n```\n\n```\n" + a + "\n" + b + "\n" + c + "\n```",
       std::nullopt},
      // A card's short lines said again, each a block: a layout's copy.
      {card + "\n\n" + other + "\n\n" + card, card + "\n\n" + other},
      // The same lines as a paragraph's broken lines, or opening the
      // entries of a list (a plan's features under the next plan), stay.
      {broken + "\n\n" + other + "\n\n" + broken, std::nullopt},
      {items + "\n\n" + other + "\n\n" + items, std::nullopt},
      // After a stretch went, the cards' pass reads the lines that are left
      // afresh: their words are not those of the lines that stood there.
      {a + "\n\n" + b + "\n\n" + c + "\n\n## Recap\n\n" + a + "\n\n" + b + "\n\n" + c + "\n\n" +
           titles + "\n\n" + longWords + "\n\n" + titles,
       a + "\n\n" + b + "\n\n" + c + "\n\n## Recap\n\n" + titles + "\n\n" + longWords},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutRepeatedParagraphs(c.md), c.want) << c.md;
}

// The heading that ends the answer with nothing of its own after it goes
// (a rule between aside); a card's linked title, an outline of headings,
// a heading alone and one over code stay.
TEST(TrailingHeading, GoesWhenItHeadsNothing) {
  const std::string p =
      "The board voted on Tuesday to move the timetable forward by two weeks this winter.";
  std::string breaks, fencedLines;
  for (int i = 0; i < 10; ++i) breaks += "\n\n* * *", fencedLines += "A line of code.\n\n";
  struct Case {
    std::string md;
    std::optional<std::string> want;
  } cases[] = {
      {"# Story\n\n" + p + "\n\n## More on this\n", "# Story\n\n" + p},
      {p + "\n\n* * *\n\n## More on this", p + "\n\n* * *"},
      {p + "\n\n## More on this\n\n" + p, std::nullopt},
      {p + "\n\n### [Chapel Cove Steps](/walks/3)", std::nullopt},  // a card's title
      {p + "\n\n## Setup\n\n## Usage", std::nullopt},               // an outline
      {"## More on this", std::nullopt},
      {p + "\n\n```\n## not a heading\n```", std::nullopt},
      {p + "\n\n![](a.png)\n\n## Gallery", std::nullopt},
      // More thematic breaks than the text's tail holds, and a fenced
      // block whose blank lines split no blocks.
      {p + breaks + "\n\n## More on this", p + breaks},
      {p + "\n\n```\n" + fencedLines + "```\n\n" + p + "\n\n## More on this",
       p + "\n\n```\n" + fencedLines + "```\n\n" + p},
      // Blank lines of spaces, CR LF, a no-break space; seven and eight
      // breaks (the tail's bound) before the heading.
      {"\n" + p + "\r\n \r\n\u00a0\n* * *\n \n## More on this\r\n",
       "\n" + p + "\r\n \r\n\u00a0\n* * *"},
      {p + breaks.substr(0, 7 * 7) + "\n\n## More on this", p + breaks.substr(0, 7 * 7)},
      {p + breaks.substr(0, 8 * 7) + "\n\n## More on this", p + breaks.substr(0, 8 * 7)},
      {breaks.substr(2, 8 * 7 - 2) + "\n\n## More on this", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutTrailingHeading(c.md), c.want) << c.md;
    // A text holding a fence's mark is read from its start: the same
    // answer (the mark in a code span opens no fence).
    if (c.md.starts_with('#') || c.md.starts_with('*')) continue;
    std::string marked = "`~~~` " + c.md;
    auto got = withoutTrailingHeading(marked);
    if (c.want)
      EXPECT_EQ(got, "`~~~` " + *c.want) << marked;
    else
      EXPECT_EQ(got, std::nullopt) << marked;
  }
}

TEST(TitleHeadline, GoesOnlyWhereItSaysTheTitleAtTheTop) {
  const std::string body =
      "The board voted on Tuesday to move the timetable forward by two weeks this winter.";
  struct Case {
    std::string md, title;
    std::optional<std::string> want;
  } cases[] = {
      {"# Ferry: Timetable *Moves*\n\n" + body, "Ferry timetable moves", body},
      {"Local\n\n## Ferry timetable moves\n\n" + body, "Ferry timetable moves", "Local\n\n" + body},
      {"# Ferry timetable moves on\n\n" + body, "Ferry timetable moves", std::nullopt},
      {"# [Ferry timetable moves](/other)\n\n" + body, "Ferry timetable moves", std::nullopt},
      {body + "\n\n## Ferry timetable moves", "Ferry timetable moves", std::nullopt},
      {"a\n\nb\n\nc\n\n# Ferry timetable moves", "Ferry timetable moves", std::nullopt},
      {"# Ferry\n\n" + body, "", std::nullopt},
      // A no-break space or a dash between the words is a gap like any.
      {"# *Skoda:\u00a0Der lange Weg*\n\n" + body, "Skoda: Der lange Weg", body},
      {"# Fähre \u2013 Fahrplan\n\n" + body, "Fähre - Fahrplan", body},
      {"# Fähren fahren\n\n" + body, "Fähre fahren", std::nullopt},
      // The headline that opens a title still carrying the site's name.
      {"# Ferry timetable moves forward\n\n" + body, "Ferry timetable moves forward: Coast Log",
       body},
      {"# Ferry timetable\n\n" + body, "Ferry timetable moves forward: Coast Log", std::nullopt},
      {"# Timetable moves forward: Coast Log\n\n" + body,
       "Ferry timetable moves forward: Coast Log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutTitleHeadline(c.md, c.title), c.want) << c.md;
}

// Two paragraphs of prose the story's extent and its line tests read.
const std::string kFerryLine =
    "The ferry crossed the river again on Monday after the floods had kept it at the "
    "north landing for weeks.";
const std::string kLambsLine =
    "Farmers took their lambs to the market in town on the first crossing, the "
    "ferryman said at the landing.";

// A story's line breaks are read as blocks only in a layout cell or a
// block of breaks holding two paragraphs of prose and most of the text;
// a data table's cells, a list's lines and a post among longer text stay.
TEST(BreakLines, StoryLinesBecomeBlocks) {
  const std::string p = kFerryLine;
  const std::string q = kLambsLine;
  std::string long_text;
  for (int i = 0; i < 4; ++i) long_text += "\n\n" + p + " " + q;
  struct Case {
    std::string md;
    BreakLines which;
    std::optional<std::string> want;
  } cases[] = {
      {"|[Share](/s)|Local<br />" + p + "<br />" + q + "<br />[More](/m)|\n|---|---|",
       BreakLines::kCells, "[Share](/s)\n\nLocal\n\n" + p + "\n\n" + q + "\n\n[More](/m)"},
      {"|" + p + "|" + q + "|\n|---|---|\n|" + q + "|" + p + "|", BreakLines::kCells, std::nullopt},
      {"Posted Monday  \n" + p + "  \n" + q + "  \nPrint", BreakLines::kBreaks,
       "Posted Monday\n\n" + p + "\n\n" + q + "\n\nPrint"},
      {"Posted Monday  \n" + p + "  \n" + q, BreakLines::kCells, std::nullopt},
      {"- " + p + "  \n" + q + "  \nmore", BreakLines::kBreaks, std::nullopt},
      {"Posted Monday  \n" + p + "  \n" + q + long_text, BreakLines::kBreaks, std::nullopt},
      // Short rows, a fence and a plain table before the story's table:
      // the story is found after rows no cell of which can hold it.
      {"|a|b|\n|---|---|\n\n```\n|x|\n```\n\n|c|d|\n|[Share](/s)|Local<br />" + p + "<br />" + q +
           "|",
       BreakLines::kCells,
       "|a|b|\n|---|---|\n\n```\n|x|\n```\n\nc\n\nd\n\n[Share](/s)\n\nLocal\n\n" + p + "\n\n" + q},
  };
  for (const auto& c : cases) EXPECT_EQ(breakLinesAsBlocks(c.md, c.which), c.want) << c.md;
}

// The story's extent gives no text where it keeps every byte of the
// Markdown (the caller keeps its own), and the text it keeps wherever it
// drops one, be it a menu, a readers' thread or only a last newline.
TEST(Extract, StoryExtentWholeOrCut) {
  const std::string p = kFerryLine;
  const std::string q = kLambsLine;
  struct Case {
    std::string md;
    std::optional<std::string> want;
  } cases[] = {
      {p + "\n\n" + q, std::nullopt},
      {"[Home](/) [About](/a) [Contact](/c)\n\n" + p + "\n\n" + q, p + "\n\n" + q},
      {p + "\n\n" + q + "\n", p + "\n\n" + q},
      {"- [One](/1)\n- [Two](/2)", std::nullopt},
      {"", std::nullopt},
      // Prose after short lines, on the text's last line without a feed.
      {"[Home](/) [About](/a) [Contact](/c)\n\nx\n\n" + p + "\n" + q, p + "\n" + q},
  };
  for (const auto& c : cases) EXPECT_EQ(storyExtent(c.md), c.want) << c.md;
}

// A line's pictures are no link text: a long alternative text does not
// make a paragraph of prose a list of links.
TEST(Extract, ProseLineReadsPastPictures) {
  const std::string p = kFerryLine;
  std::string alt =
      "the ferry at the north landing in the morning mist, seen from the bridge on a grey and "
      "cold day above the river";
  struct Case {
    std::string line;
    bool want;
  } cases[] = {
      {p, true},
      {"![" + alt + "](f.jpg) " + p, true},
      {"[" + alt + "](f.html) " + p, false},
      {"![a](f.jpg) short line.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(proseLine(c.line), c.want) << c.line;
}

// A line shorter than a paragraph's words is no prose without reading
// it: stripping the marks never lengthens a text (without NUL), whatever
// the marks it holds.
TEST(Extract, StrippedMarkdownIsNeverLonger) {
  for (std::string_view md :
       {"**a**", "\\*x\\*", "```\na b\n```", "`c`", "[t](u \"v\")", "![x](y)", "&lt;b&gt;",
        "# h\n## i", "a<br />b", "- # x", "x  \ny", "_e_ __f__", "a\u00ADb", "[](z)", "\\|"})
    EXPECT_LE(StripMarkdown(md).size(), md.size()) << md;
}

// The words the weighing counts: the fields of a text holding a word, as
// NextField and wordsIn read them, over ASCII runs of any length and
// beside other bytes (Han, non-ASCII spaces, a cut rune).
TEST(ArticleOverRoot, BagWordsAreTheFieldsHoldingAWord) {
  auto fields = [](std::string_view text) {
    int n = 0;
    std::string_view f;
    for (size_t at = 0; !(f = lib::base::NextField(text, at)).empty();) n += wordsIn(f) > 0;
    return n;
  };
  std::string long_ascii;
  for (int i = 0; i < 40; ++i) long_ascii += i % 3 ? "word " : "-- |a|b|\n";
  for (std::string_view text : std::initializer_list<std::string_view>{
           "", " ", "a", "--", "a b  c\td\ve", "|a|1|\n|---|", "\u4e2d\u6587", "a\u4e2d b",
           "\u4e2da\u4e2d", "x\u00a0y", "abcdefgh\u3000ijklmnop qrstu", "caf\u00e9 ok", "\xff \xe3",
           "\u00e9", "-- \u00bb --", "12345678 12345678\u2014x", std::string_view(long_ascii)}) {
    EXPECT_EQ(bagWords(text), fields(text)) << text;
    std::string longer = long_ascii + std::string(text) + long_ascii;
    EXPECT_EQ(bagWords(longer), fields(longer)) << text;
  }
}

// The story cut in the answer's own bytes is the story written apart:
// the same text, the same thread, and the answer untouched where the
// extent keeps it whole (a lead, a thread, CR LF and blank lines of
// spaces between the blocks, a fenced block holding a blank line).
TEST(StoryExtent, InPlaceIsTheAnswerWrittenApart) {
  const std::string p = kFerryLine;
  const std::string q = kLambsLine;
  std::string story = p + "\n\n" + q + "\n\n" + p + "\n\n" + q;
  struct Case {
    std::string md;
    bool changes;  // in the plain reading (not readability's, not standing)
  } cases[] = {
      {"[Home](/) [About](/about)\n\n" + story, true},
      {story + "\n\nReader comments\n\nGood news for the farmers.", true},
      {"\n\n  " + story + "\n\nReader comments\n\nGood news.\n", true},
      {"Menu\r\n   \r\n" + p + "\r\n\r\n" + q + "\r\n\r\n\r\n[Print](/print)", true},
      {"[Home](/)\n\n" + p + "\n\n```\nrun\n\nagain\n```\n\n" + q, true},
      {"Home\n\nAbout us", false},
      {story, false},
  };
  for (const auto& c : cases)
    for (auto [readability_alone, standing] :
         {std::pair{false, false}, {true, false}, {false, true}}) {
      SCOPED_TRACE(testing::Message()
                   << c.md << " readability " << readability_alone << " standing " << standing);
      bool copied_went = false, went = false;
      std::string copied = storyExtent(c.md, &copied_went, nullptr, readability_alone,
                                       BreakLines::kNone, {}, standing)
                               .value_or(c.md);
      std::string in_place = c.md;
      bool changed = storyExtentInPlace(in_place, &went, readability_alone, {}, standing);
      EXPECT_EQ(changed, copied.size() != c.md.size());
      EXPECT_EQ(in_place, changed ? copied : c.md);
      EXPECT_EQ(went, copied_went);
      if (!readability_alone && !standing) {
        EXPECT_EQ(changed, c.changes);
      }
    }
}

}  // namespace
}  // namespace quarn::extract

namespace quarn::extract {
namespace {

// The trace names the strategy that gave the result, and why the one
// before it gave way.
TEST(Extract, TraceNamesTheStrategy) {
  struct row {
    std::string page, strategy, gave_way;
  };
  std::string story;
  for (int i = 0; i < 120; ++i) story += "the harbour reopened today after the storm ";
  for (const row& c : std::vector<row>{
           {"<html><body><main><h1>Harbour</h1><p>" + story + "</p><p>" + story +
                "</p></main></body></html>",
            "strategy:semantic", ""},
           {"<html><body></body></html>", "strategy:raw",
            "semantic: no root; readability: no article text"},
       }) {
    std::string strategy, why;
    Extractor ex("clean", [&](const TraceReason& r, const lib::html::Selection&) {
      if (r.name.starts_with("strategy:")) {
        strategy = r.name;
        why = r.rule;
      }
    });
    ASSERT_TRUE(ex.Extract(Background(), "https://example.com/a", c.page));
    EXPECT_EQ(strategy, c.strategy) << c.strategy;
    EXPECT_EQ(why, c.gave_way) << c.strategy;
  }
}

TEST(Extract, CancelledContextAnswersCancelled) {
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  std::string page = "<html><body><article>";
  for (int i = 0; i < 20000; ++i) page += "<p>words and <a href=/x>links</a> here</p>";
  auto r = New().Extract(ctx, "https://ex.com/", page);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(lib::base::Is(r.error(), lib::base::Canceled)) << r.error().Message();
}

// A title whose end tag is lost holds the rest of the page; it is closed at
// the end of its first line, and only then.
TEST(RunawayTitle, ClosedAtItsFirstLine) {
  struct Case {
    const char* page;
    const char* want;  // nullptr: left as it is
  } cases[] = {
      {"<html><head><title>Story\nvar a;\n</head><body><p>x</p>",
       "<html><head><title>Story</title>\nvar a;\n</head><body><p>x</p>"},
      {"<TITLE lang=en>\n  Story</Script></HEAD><BODY>",
       "<TITLE lang=en>\n  Story</title></Script></HEAD><BODY>"},
      {"<title>Story</title></head><body><p>x</p>", nullptr},
      {"<title>Story</TITLE ></head><body>", nullptr},
      {"<title>Only a title, nothing after it", nullptr},
      {"<head></head><body><p>No title</p></body>", nullptr},
      {"<title>\n\n</head><body>", "<title>\n\n</title></head><body>"},
      // Saved without its head's end and body tag: the body's blocks show
      // the title swallowed them.
      {"<html><head><title>Gale hits the coast'+ q +'\");\n</SCRIPT>\n<div class=page><p>x</p>",
       "<html><head><title>Gale hits the coast'+ q +'\");</title>\n</SCRIPT>\n<div "
       "class=page><p>x</p>"},
      {"<title>Only a title <b>set bold</b>", nullptr},
      // Tags are found in any case, past tags of other names and bytes
      // that are no ASCII.
      {"<t><Td><\xc3\xa9><TiTlE>Story\n<Ta><DIV>x",
       "<t><Td><\xc3\xa9><TiTlE>Story</title>\n<Ta><DIV>x"},
      {"<title>Story\n<tbody></tITLE><div>", nullptr},
      {"<T\xc3\xa9><Ti\xc3\x8dTLE><tItLe>Story\n<p>x",
       "<T\xc3\xa9><Ti\xc3\x8dTLE><tItLe>Story</title>\n<p>x"},
  };
  for (const auto& c : cases) {
    auto got = closeRunawayTitle(c.page);
    if (!c.want) {
      EXPECT_FALSE(got) << c.page;
    } else {
      ASSERT_TRUE(got) << c.page;
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Readability's article goes over a landmark root only where the article is
// most of the root: the story with a few other pages after it, not a
// listing of many entries one of which readability took.
TEST(ArticleOverLandmark, TakesTheArticleOnlyWhereItIsMostOfTheRoot) {
  std::string story;
  for (int p = 0; p < 3; ++p) {
    for (int s = 0; s < 6; ++s)
      story += "The harbour board met on Tuesday evening to weigh the ferry timetable again " +
               std::to_string(p * 6 + s) + ". ";
    story += "\n\n";
  }
  auto tail = [](int entries) {
    std::string out = "## More from the harbour\n\n";
    for (int i = 0; i < entries; ++i)
      out += "- [Another story of the harbour number " + std::to_string(i) + "](/s/" +
             std::to_string(i) +
             ") with a long line of its own words about boats, quays, tides, nets, gulls, "
             "fishermen, storms, lighthouses, ropes and the old market hall\n";
    return out;
  };
  EXPECT_TRUE(articleOverLandmark(story + tail(3), story, false).has_value());
  EXPECT_FALSE(articleOverLandmark(story + tail(20), story, false).has_value());
  // A "related" heading readability's article holds too is its own, not
  // one after it: the article, its list included, is no better answer.
  std::string related = "## Related\n\n- [Ferry](/f)\n- [Quay](/q)\n\n";
  std::string rest = tail(3).substr(tail(3).find("- "));
  EXPECT_FALSE(articleOverLandmark(story + related + rest, story + related, false).has_value());
}

// A paragraph of prose ends a sentence with a full stop, a question or
// exclamation mark, ASCII or ideographic, a closing quote after it
// allowed, at the text's end or before a space; a comma of the same width
// is no stop.
TEST(StoryExtent, ProseLinesEndWithAnyStop) {
  const std::string han =
      "\u4eca\u5929\u6211\u4eec\u5728\u6cb3\u8fb9\u770b\u5230\u4e86\u4e00"
      "\u5ea7\u65b0\u6865\u548c\u8bb8\u591a\u884c\u4eba";
  struct {
    std::string line;
    bool prose;
  } cases[] = {
      {han + "\u3002", true},
      {han + "\uff01", true},
      {han + "\uff1f", true},
      {han + "\u3002\u201d", true},
      {han + "\u3002 " + han, true},
      {han + "\u3002" + han, false},
      {han, false},
      {han + "\uff0c", false},
      {han + "\xe3\x80", false},
      {han + "\xef", false},
      {"The bridge over the river was opened on Monday by the mayor and many people.", true},
      {"The bridge over the river was opened on Monday by the mayor and many people", false},
  };
  for (const auto& c : cases) EXPECT_EQ(proseLine(c.line), c.prose) << c.line;
  // The last stop decides, with its closers and what follows them; three
  // stops cutting a word off end no sentence, but for a marker of a word
  // or two after an earlier one.
  const std::string base =
      "The bridge over the river was opened on Monday by the mayor and many people";
  struct {
    std::string tail;
    bool prose;
  } ends[] = {
      {".\" And", true},
      {".) then", true},
      {".\u00a0More", true},
      {".x", false},
      {" in the U.S. and abroad", true},
      {" in the U.S.and", false},
      {"!?", true},
      {"?\u2019", true},
      {".\u201d |", true},
      {"...", false},
      {". Continued...", true},
      {". It went on and on for a long while, runnin...", false},
      {" ...", true},
      {"...\"", true},
      {"\u3002\u2019 x", true},
      {".\"\"x", false},
  };
  for (const auto& c : ends) EXPECT_EQ(proseLine(base + c.tail), c.prose) << c.tail;
}

// Readability's article that kept only the pictures of some of a list's
// entries (their headlines and summaries cleaned away) is no better than
// the root that holds those entries whole; an article whose entries all
// keep their words is taken over a root with a masthead's lines besides.
TEST(ArticleOverRoot, LosesToTheRootWhereItEmptiedEntries) {
  auto entry = [](int i, bool words) {
    std::string n = std::to_string(i);
    std::string out = "- [![Image for story " + n + "](/img/" + n + ".jpg)](/story/" + n + ")\n";
    if (words)
      out += "\n  [A story of the rental cars number " + n + "](/story/" + n +
             ")\n\n  The airport officials say rental cars are in high demand this spring, and "
             "that means the cars are running low for travellers " +
             n + ".\n";
    return out;
  };
  std::string root = "CAR RENTAL\n\n", emptied = root, whole = root;
  for (int i = 0; i < 6; ++i) {
    root += entry(i, true);
    emptied += entry(i, i >= 3);
    whole += entry(i, true);
  }
  std::string masthead =
      "Download the app and get your news faster with our mobile experience, our "
      "alerts, our newsletters, our podcasts, our weather maps and our video channel every day "
      "of the week.\n\n";
  EXPECT_FALSE(articleOverRoot(masthead + root, emptied, false).has_value());
  EXPECT_TRUE(articleOverRoot(masthead + root, whole, false).has_value());
}

// A root that holds little of readability's article and no paragraph of
// prose (a side column's lists, labels and boxes, short or long) misses
// the story the article holds; a root with a story of its own that the
// article does not hold (the article is the readers' thread under it)
// stays.
TEST(ArticleOverRoot, TakenWhereTheRootHoldsNoProse) {
  std::string article;
  for (int i = 0; i < 3; ++i)
    article += "People do not care how much you offer them " + std::to_string(i) +
               ", they care about whether you went past what they expected when they came "
               "into the shop this morning.\n\n";
  std::string column = "## Archives\n\n";
  for (int m = 1; m <= 4; ++m)
    column +=
        "- [Month " + std::to_string(m) + " of 2012](/archives/2012/" + std::to_string(m) + "/)\n";
  column += "\nFollow: [@writer](https://example.com/writer)\n";
  std::string long_column = column;
  for (int k = 0; k < 8; ++k)
    long_column += "\n## Links " + std::to_string(k) +
                   "\n\n- [The blog about quitting early](/dip)\n- [Books by the writer of "
                   "this blog](/books)\n- [The official site of the writer](/home)\n";
  std::string story =
      "The council voted on Tuesday to close the old bridge for repairs over the summer, after "
      "the engineers found cracks in two of its piers.\n\nThe work will take three months, and "
      "the buses will run over the new bridge to the north in the meantime, the council said.\n";
  struct {
    std::string root;
    bool taken;
  } cases[] = {{column, true}, {long_column, true}, {story + "\n" + column, false}};
  for (const auto& c : cases)
    EXPECT_EQ(articleOverRoot(c.root, article, false).has_value(), c.taken) << c.root;
  EXPECT_EQ(*articleOverRoot(long_column, article, false), article);
}

// A short article in a root of several times its words is a fragment of
// the page (a product's blurb over its details) where the rest is plain
// text, and a short story where the rest is link text (menus, archives,
// lists of other posts).
TEST(ArticleOverRoot, ShortArticleAmidLinksIsNoFragment) {
  std::string article =
      "The shirt of the week is printed on soft cotton and shows a castle at night, for the "
      "fans of the old play.\n\nThe shop sells it in six sizes and ships it all over the world "
      "for a small fee, with a second one at half price.\n\nThe writer of the blog has worn "
      "it twice this month and says the print has not faded in the wash at all.\n";
  std::string links, details;
  for (int i = 0; i < 30; ++i) {
    std::string n = std::to_string(i);
    links += "- [Another shirt of the blog number " + n + "](/archives/" + n + ")\n";
    details += "Detail " + n + ": the fabric weighs two hundred grams and is washed cold\n\n";
  }
  EXPECT_TRUE(articleOverRoot(links + "\n" + article + "\n" + links, article, false).has_value());
  EXPECT_FALSE(articleOverRoot(article + "\n" + details, article, false).has_value());
}

}  // namespace
}  // namespace quarn::extract
