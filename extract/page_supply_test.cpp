#include "extract/page_supply.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/context.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"

namespace quarn::extract {
namespace {

namespace html = lib::html;

constexpr std::string_view kPage =
    "<html><head><title>T</title></head><body><noscript><p>Shown without scripts</p></noscript>"
    "<div class=hide>gone when made ready</div><p>Story <img src=\"data:image/png;base64,AAAA\">"
    "</p><pre><code>x = 1</code></pre></body></html>";

// What the supply does to every page it makes ready: here, drops the
// div.hide blocks.
void dropHide(html::Document& d) {
  for (html::Node* n : html::Find(d.Root(), html::MustCompile("div.hide"))) n->Detach();
}

// A page kept before a change comes back from replace as the page built
// afresh would: prepared, made ready, and without the change.
TEST(PageSupply, KeptCopyReplacesAsABuiltPage) {
  Context ctx = Background();
  for (bool keep : {false, true}) {
    pageSupply pages(ctx, kPage, nullptr, dropHide);
    auto doc = pages.prepared();
    ASSERT_TRUE(doc);
    auto want = pages.readable();
    ASSERT_TRUE(want);
    if (keep) pages.keep(**doc);
    (*doc)->Body()->RemoveAllChildren();  // a strategy's pruning
    ASSERT_FALSE(pages.replace(*doc)) << keep;
    ASSERT_TRUE(*doc);
    EXPECT_TRUE(pages.replaced());
    EXPECT_EQ(html::Render(**doc), html::Render(**want)) << keep;
    EXPECT_EQ(html::Render(**doc).find("gone when made ready"), std::string::npos) << keep;
    doc->reset();
    want->reset();
    pages.release();
  }
}

// A copy the context cut short is not handed out: replace answers with the
// context's error instead of a part of the page.
TEST(PageSupply, KeepAfterTheContextEndsKeepsNothing) {
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  pageSupply pages(ctx, kPage, nullptr, dropHide);
  auto doc = pages.prepared();
  ASSERT_TRUE(doc);
  cancel();
  pages.keep(**doc);
  EXPECT_TRUE(pages.replace(*doc));
  EXPECT_FALSE(*doc);
  pages.release();
}

}  // namespace
}  // namespace quarn::extract
