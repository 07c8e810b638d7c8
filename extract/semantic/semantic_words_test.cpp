#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/semantic/semantic.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/semantic/semantic_test_util.h"
#include "extract/semantic/semantic_words.h"
#include "lib/base/context.h"
#include "lib/html/parse.h"
#include "lib/html/selection.h"

namespace quarn::extract {
namespace {

namespace html = lib::html;
using html::Node;
using semantic_testing::ById;
using semantic_testing::Trace;
using semantic_testing::Words;

// ---- words ----

TEST(SemanticWords, WordsIn) {
  struct {
    std::string text;
    int want;
  } cases[] = {
      {"Hello, world \u2014 42 !", 3},
      {"a\u00a0b\u00a0c", 3},
      {"(a) | - --", 1},
      {"", 0},
      {"\xff\xfe abc", 1},
      // Han and kana characters are words of their own (no spaces between
      // words in those scripts); Hangul is spaced and counts by pieces.
      {"\u65e5\u672c\u8a9e text", 4},
      {"Tokyo\u6771\u4eac\u3002", 3},
      {"\ud55c\uad6d\uc5b4 \ub2e8\uc5b4", 2},
  };
  for (auto& c : cases) EXPECT_EQ(wordsIn(c.text), c.want) << c.text;
}

// The count reads eight ASCII bytes at a time: every mix of letters,
// spaces, other ASCII and other characters, across those steps, counts as
// piece by piece.
TEST(SemanticWords, WordsInAgreesAcrossEightByteSteps) {
  // Pieces between spaces that hold a letter or digit; a Han character
  // counts alone and ends its piece.
  auto reference = [](const std::vector<std::string_view>& parts) {
    int count = 0;
    bool word = false;
    for (std::string_view t : parts) {
      if (t == " " || t == "\t" || t == "\u00a0") {
        word = false;
      } else if (t == "\u65e5") {
        ++count;
        word = false;
      } else if (t == "a" || t == "Z" || t == "7" || t == "\u00e9") {
        if (!word) ++count;
        word = true;
      }
    }
    return count;
  };
  const std::vector<std::string_view> alphabet = {"a", "Z",      "7",      " ",      "\t",  "-",
                                                  "(", "\u00a0", "\u00e9", "\u65e5", "\xff"};
  uint32_t seed = 12345;
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string_view> parts;
    std::string text;
    int len = static_cast<int>(seed % 40);
    for (int k = 0; k < len; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // Mostly ASCII, as prose is, so that whole steps of eight occur.
      size_t pick = (seed >> 16) % 32;
      std::string_view part = alphabet[pick < alphabet.size() ? pick : pick % 6];
      parts.push_back(part);
      text += part;
    }
    seed = seed * 1664525u + 1013904223u;
    ASSERT_EQ(wordsIn(text), reference(parts)) << text;
  }
}

TEST(SemanticWords, CountsSkipNonTextAndProseRules) {
  auto doc = html::Parse(
      "<body><div id=a>one two<script>x y z</script><style>p{}</style><svg><text>s v g</text></svg>"
      "<template>t t</template><noscript>n n</noscript><nav>three four</nav></div></body>");
  Node* a = ById(*doc, "a");
  EXPECT_EQ(countWords(a), 4);
  EXPECT_EQ(paragraphWords(a), 0);  // loose run of 2 words, nav is not prose

  struct {
    std::string body;
    int want;
  } cases[] = {
      {"<div id=x>" + Words(19) + "<p>" + Words(30) + "</p></div>", 30},
      {"<div id=x>" + Words(20) + "<p>" + Words(30) + "</p></div>", 50},
      {"<div id=x>" + Words(12) + "<!-- c -->" + Words(12) + "</div>", 0},
      {"<div id=x>" + Words(12) + "<b>" + Words(12) + "</b></div>", 24},
      {"<ul><li id=x>" + Words(5) + " <a href=/>" + Words(5) + "</a></li></ul>", 0},
      {"<ul><li id=x>" + Words(6) + " <a href=/>" + Words(4) + "</a></li></ul>", 10},
      {"<ul><li id=x><a href=/>" + Words(20) + "</a></li></ul>", 20},
      {"<footer id=x><p>" + Words(30) + "</p></footer>", 0},
  };
  for (auto& c : cases) {
    auto d = html::Parse("<body>" + c.body + "</body>");
    EXPECT_EQ(paragraphWords(ById(*d, "x")), c.want) << c.body;
  }
}

TEST(SemanticWords, CacheMatchesCounters) {
  auto doc = html::Parse(
      "<body><div id=r><p>one <a href=/>two three</a></p><script>x</script>"
      "<ul><li><a href=/>four</a></li></ul></div></body>");
  Node* r = ById(*doc, "r");
  wordCache c(r);
  EXPECT_EQ(c.count(r), countWords(r));
  EXPECT_EQ(c.linkCount(r), linkWords(r));
  EXPECT_EQ(c.count(r), 4);
  EXPECT_EQ(c.linkCount(r), 3);
  EXPECT_DOUBLE_EQ(c.density(r), 0.75);
  EXPECT_EQ(c.count(doc->CreateElement("p")), 0);  // inserted later: no entry
}

// The tallies are kept by node number; nodes made after the parse and
// moved into the subtree have numbers far from the rest, which the table
// must still find (and, when they spread it thinly, keep apart).
TEST(SemanticWords, CacheFindsNodesMadeLater) {
  for (int filler : {0, 10, 5000}) {
    auto doc = html::Parse("<body><div id=r><p>one two</p></div><div id=f></div></body>");
    Node* r = ById(*doc, "r");
    Node* f = ById(*doc, "f");
    for (int i = 0; i < filler; ++i) f->AppendChild(doc->CreateElement("i"));
    Node* late = doc->CreateElement("p");
    late->AppendChild(doc->CreateText("three four five"));
    Node* link = doc->CreateElement("a");
    link->AppendChild(doc->CreateText("six"));
    late->AppendChild(link);
    r->PrependChild(late);
    wordCache c(r);
    EXPECT_EQ(c.count(r), 6) << filler;
    EXPECT_EQ(c.count(late), 4) << filler;
    EXPECT_EQ(c.linkCount(r), 1) << filler;
    EXPECT_EQ(c.count(f), 0) << filler;  // outside the subtree
    EXPECT_EQ(paragraphWords(r), 6) << filler;
  }
}

// The root choice's tallies of the whole page stand in for a root's own
// only while the page is unchanged: the cache made from them answers as a
// fresh one does for every node of the page (its ancestors and the nodes
// outside it have no figures), and after a change, or for another page,
// it counts afresh.
TEST(SemanticWords, PageTallyServesAnUnchangedSubtree) {
  // With a script (whose text no tally reaches) and without: the root's
  // numbers then run unbroken, and its run of the page's figures is copied
  // whole.
  auto page = [](bool script) {
    return std::string("<body><p id=o>outside words here</p><p>middle</p><div id=r><p>one ") +
           "<a href=/>two three</a></p>" + (script ? "<script>x y</script>" : "") +
           "<ul id=l><li><a href=/>four</a></li></ul>" + Words(200) + "</div></body>";
  };
  auto same = [](const html::Document& doc, const wordCache& got, const wordCache& want) {
    for (const Node* n = doc.Root(); n; n = n->NextInTree(doc.Root())) {
      EXPECT_EQ(got.count(n), want.count(n)) << n->data;
      EXPECT_EQ(got.linkCount(n), want.linkCount(n)) << n->data;
    }
  };
  struct Case {
    const char* name;
    bool change;  // the page changes after the tally
    bool other;   // the tally is of another page
    bool gap;     // a paragraph moved into the root before the tally: the
                  // root's numbers skip the paragraph between
  };
  for (bool script : {true, false})
    for (const Case& c :
         {Case{"unchanged", false, false, false}, Case{"changed", true, false, false},
          Case{"another page", false, true, false},
          Case{"numbers with a gap", false, false, true}}) {
      SCOPED_TRACE(std::string(c.name) + (script ? ", with a script" : ""));
      auto doc = html::Parse(page(script));
      auto other = html::Parse(page(script));
      if (c.gap) ById(*doc, "r")->AppendChild(ById(*doc, "o"));
      pageTally t;
      ASSERT_NE(semanticChooseRoot(c.other ? *other : *doc, "clean", {}, nullptr, {}, &t), nullptr);
      ASSERT_NE(t.table, nullptr);
      Node* r = ById(*doc, "r");
      // A change that makes no node: the list (one linked word) moves out.
      if (c.change) r->parent->AppendChild(ById(*doc, "l"));
      wordCache reused(r, &t, {});
      same(*doc, reused, wordCache(r));
      EXPECT_EQ(reused.count(r), c.change ? 203 : c.gap ? 207 : 204);
      EXPECT_EQ(reused.count(r->parent), 0);  // the body lies outside the root
    }
}

// A node's figures depend on its subtree alone: the page's tally, taken
// from the document node, holds for every node what a tally of that
// node's own subtree finds (so none leaks in from a sibling, and headings,
// runs of text and link figures add up the same at every level).
TEST(SemanticWords, PageTallyAgreesWithEverySubtreesOwn) {
  auto doc = html::Parse("<body><div id=a><h2>head</h2><p>one <a href=/>two</a></p>" + Words(20) +
                         "<b>three</b><!-- c --><ul><li>" + Words(3) + " <a href=/>" + Words(4) +
                         "</a></li><li><section><h3>deep</h3>x</section></li></ul></div>"
                         "<nav><p>" +
                         Words(30) +
                         "</p></nav><script>s c r</script><template><h1>t</h1></template>"
                         "<div><div></div><p></p></div>" +
                         Words(25) + "</body>");
  // A node made after the parse, with a number past the others, moved in.
  Node* late = doc->CreateElement("p");
  late->AppendChild(doc->CreateText("late words"));
  ById(*doc, "a")->PrependChild(late);
  semantic_detail::StatsTable page;
  semantic_detail::tallyTree(doc->Root(), page);
  int seen = 0;
  for (const Node* n = doc->Root(); n; n = n->NextInTree(doc->Root())) {
    const semantic_detail::Stats* got = page.find(n);
    if (!got) continue;  // inside a script or template
    ++seen;
    semantic_detail::StatsTable own;
    semantic_detail::tallyTree(n, own);
    const semantic_detail::Stats* want = own.find(n);
    ASSERT_NE(want, nullptr) << n->data;
    EXPECT_EQ(got->words, want->words) << n->data;
    EXPECT_EQ(got->links, want->links) << n->data;
    EXPECT_EQ(got->prose, want->prose) << n->data;
    EXPECT_EQ(got->heading, want->heading) << n->data;
  }
  EXPECT_GT(seen, 30);
  const semantic_detail::Stats* body = page.find(doc->Body());
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->heading);
  EXPECT_EQ(body->words, 2 + 1 + 2 + 20 + 1 + 7 + 2 + 30 + 25);
  EXPECT_EQ(page.find(ById(*doc, "a"))->links, 5);
  EXPECT_EQ(page.find(doc->Root())->words, body->words);
}

// The walk that tallies a page lists its bodies as a Find of them does,
// those the tally does not read inside (a script, a template, an svg)
// and those nested in another included.
TEST(SemanticWords, TallyListsEveryBody) {
  auto doc = html::Parse(
      "<body><div id=d></div><svg id=g><g></g></svg><script id=s>x</script>"
      "<template id=t></template><p>text</p></body>");
  for (const char* in : {"d", "g", "s", "t"}) {
    Node* b = doc->CreateElement("body");
    b->AppendChild(doc->CreateText(in));
    Node* at = ById(*doc, in);
    at->AppendChild(b);
  }
  std::vector<const Node*> want;
  for (const Node* b : html::Find(doc->Root(), QUARN_SEL("body"))) want.push_back(b);
  ASSERT_EQ(want.size(), 5u);
  semantic_detail::StatsTable m;
  std::vector<const Node*> bodies;
  semantic_detail::tallyTree(doc->Root(), m, bodies);
  EXPECT_EQ(bodies, want);
  // From below the page's body, the body itself is not listed.
  bodies.clear();
  semantic_detail::tallyTree(doc->Body(), m, bodies);
  EXPECT_EQ(bodies, std::vector<const Node*>(want.begin() + 1, want.end()));
}

TEST(SemanticWords, CancelledTallyKeepsNoFigures) {
  std::string page = "<body><div id=r>";
  for (int i = 0; i < 5000; ++i) page += "<p>w</p>";
  auto doc = html::Parse(page + "</div></body>");
  Node* r = ById(*doc, "r");
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  EXPECT_EQ(wordCache(r, ctx).count(r), 5000);
  cancel();
  EXPECT_EQ(wordCache(r, ctx).count(r), 0);
  semantic_detail::StatsTable m;
  semantic_detail::tallyTree(r, m, ctx);
  EXPECT_EQ(m.find(r), nullptr);
}

TEST(SemanticWords, DeepTreesDoNotExhaustTheStack) {
  std::string page = "<body><div id=r>";
  for (int i = 0; i < 200000; ++i) page += "<span>";
  page += "deep words here";
  html::ParseOptions opts;
  opts.max_depth = 0;
  auto doc = html::Parse(page, opts);
  Node* r = ById(*doc, "r");
  EXPECT_EQ(countWords(r), 3);
  EXPECT_EQ(wordCache(r).count(r), 3);
  EXPECT_EQ(paragraphWords(r), 0);
  Trace trace;
  pruneChrome(r, *doc, "", "clean", trace.Func());  // must simply finish
}

}  // namespace
}  // namespace quarn::extract
