/*
 * Runs the two passes over parsed pages and judges them by the tree they leave, since both edit
 * the document in place. One table pins when a noscript gives way to its markup, the other where
 * the text of each hidden block ends up. The last test adds markup to a document whose census was
 * already taken, so a pass that trusted the census of the empty body would return false.
 */
#include "extract/deferred.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/html/parse.h"
#include "lib/html/selector.h"

namespace quarn::extract {
namespace {

std::string para(const std::string& words, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<p>" + words + " " + std::to_string(i) + ".</p>";
  return out;
}

TEST(UnwrapContentNoscripts, OnlyWhenTheNoscriptIsThePage) {
  // Thirty paragraphs make 2000 bytes of markup and 1520 of visible text, so both 1000-byte
  // minimums are met and the two-to-one comparison decides. Against the 7 bytes of "Loading" the
  // noscript is unwrapped; against an article of the same 1520 bytes it stays, as 3040 would be
  // needed.
  const std::string posts = para("The first reply explains how the resolver picks versions", 30);
  struct Case {
    const char* what;
    std::string page;
    bool unwrapped;
  } cases[] = {
      {"content served only without scripting",
       "<body><div id=splash>Loading</div><noscript><div id=main>" + posts +
           "</div></noscript></body>",
       true},
      {"a notice asking for scripting",
       "<body><noscript><p>Please enable JavaScript to use this site.</p></noscript>" + posts +
           "</body>",
       false},
      {"a page with its own text beside a long fallback",
       "<body><article>" + posts + "</article><noscript><div>" + posts + "</div></noscript></body>",
       false},
      {"an image fallback", "<body><noscript><img src=a.jpg></noscript>" + posts + "</body>",
       false},
  };
  for (const Case& c : cases) {
    auto doc = lib::html::Parse(c.page);
    EXPECT_EQ(unwrapContentNoscripts(*doc), c.unwrapped) << c.what;
    // Unwrapped, its markup is elements of the page; left, the noscript stays.
    EXPECT_EQ(lib::html::MustCompile("noscript").MatchFirst(doc->Root()) == nullptr, c.unwrapped)
        << c.what;
    // A noscript swapped for its raw text would pass the check above; finding a paragraph under
    // #main shows that the markup became elements.
    if (c.unwrapped) {
      EXPECT_NE(lib::html::MustCompile("#main p").MatchFirst(doc->Root()), nullptr);
    }
  }
}

TEST(PlaceStreamedContent, MovesBlocksToTheirPlaceholders) {
  struct Case {
    const char* what;
    const char* page;
    const char* want;  // the body's text afterwards
  } cases[] = {
      {"a boundary and its fallback",
       "<body><div id=a><!--$?--><template id=B:0></template><i>spinner</i><!--/$--></div>"
       "<div hidden id=S:0>story</div></body>",
       "story"},
      {"a placeholder inside a streamed block",
       "<body><main><template id=B:1></template><!--/$--></main>"
       "<div hidden id=S:1>one <template id=P:2></template></div><div hidden id=S:2>two</div>"
       "</body>",
       "one two"},
      {"a block without a placeholder stays where it is",
       "<body><p>text</p><div hidden id=S:7>late</div></body>", "textlate"},
      {"a boundary without its closing comment keeps what follows",
       "<body><div><template id=B:3></template><p>after</p></div><div hidden id=S:3>lead</div>"
       "</body>",
       "leadafter"},
  };
  for (const Case& c : cases) {
    auto doc = lib::html::Parse(c.page);
    placeStreamedContent(*doc);
    std::string text;
    // The walk ignores the hidden attribute, so a block left in place still adds its text at its
    // old position. A move that kept the fallback would give "storyspinner".
    for (lib::html::Node* d = doc->Root(); d; d = d->NextInTree(doc->Root()))
      if (d->IsText()) text += d->data;
    EXPECT_EQ(text, c.want) << c.what;
  }
}

// Both passes are skipped on a page whose census lacks their tag: markup
// that comes in after the census was taken is still found.
TEST(DeferredContent, FoundWhenAddedAfterTheCensus) {
  const std::string posts = para("The first reply explains how the resolver picks versions", 30);
  const std::string pages[] = {
      "<div id=splash>Loading</div><noscript><div id=main>" + posts + "</div></noscript>",
      "<div><template id=B:0></template><!--/$--></div><div hidden id=S:0>story</div>",
  };
  for (const std::string& markup : pages) {
    auto doc = lib::html::Parse("<body></body>");
    (void)doc->TakeCensus();  // taken now, before the markup comes in
    lib::html::Node* body = doc->Body();
    for (lib::html::Node* n : lib::html::ParseFragment(markup, body, *doc)) body->AppendChild(n);
    // The first page is settled by the left side alone. The second has no noscript, so the left
    // side is false and the streamed move has to return true.
    EXPECT_TRUE(unwrapContentNoscripts(*doc) || placeStreamedContent(*doc)) << markup;
  }
}

}  // namespace
}  // namespace quarn::extract
