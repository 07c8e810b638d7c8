// Fuzz entry point for the HTML parser with its pre-pass.
//
// Checks, for any input: parsing with and without the depth cap never
// fails, every walk stays inside the tree, the fragment parser accepts the
// input in a few contexts, and, for a page whose tree stays under the depth
// cap and with fewer formatting elements than the formatting cap, the
// capped parse builds exactly what the uncapped parse builds (the pre-pass
// may only ever change pages that reach a cap). The adoption of a
// misnested formatting element can move a block that was opened deep up
// the tree, so the final tree may be shallower than the parser's stack of
// open elements ever was; such pages are left out of the comparison.
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/html/selector.h"

namespace {

namespace html = quarn::lib::html;

constexpr int kCap = 64;        // small, so that short inputs reach it
constexpr int kFormatting = 8;  // likewise

[[noreturn]] void Fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "html fuzz: %s\n--- capped\n%.*s\n--- parser alone\n%.*s\n", what,
               static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

// The deepest element nesting of the tree, walked iteratively.
int Depth(const html::Document& doc) {
  int deepest = 0;
  const html::Node* root = doc.Root();
  for (const html::Node* n = root->first_child; n; n = n->NextInTree(root)) {
    if (!n->IsElement()) continue;
    int d = 0;
    for (const html::Node* p = n; p && p != root; p = p->parent) ++d;
    if (d > deepest) deepest = d;
    if (deepest > 4 * kCap) break;  // deep enough to skip the comparison
  }
  return deepest;
}

// The HTML formatting elements of the tree (each active formatting
// element of the parse is one of them).
int FormattingElements(const html::Document& doc) {
  static const html::Selector kFormattingElements =
      html::MustCompile("a, b, big, code, em, font, i, nobr, s, small, strike, strong, tt, u");
  return int(kFormattingElements.MatchAll(doc.Root()).size());
}

// True when the parser moved an element while adopting a misnested
// formatting element (a block opened under it moves up the tree).
bool AdoptionMovedAnElement(std::string_view in) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, in.data(), in.size());
  bool moved = false;
  std::vector<const GumboNode*> todo{out->document};
  while (!todo.empty() && !moved) {
    const GumboNode* n = todo.back();
    todo.pop_back();
    if (n->parse_flags & GUMBO_INSERTION_ADOPTION_AGENCY_MOVED) moved = true;
    const GumboVector* kids = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children
                              : (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)
                                  ? &n->v.element.children
                                  : nullptr;
    for (unsigned i = 0; kids && i < kids->length; ++i)
      todo.push_back(static_cast<const GumboNode*>(kids->data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return moved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto capped = html::Parse(in, {.max_depth = kCap, .max_formatting = kFormatting});
  auto alone = html::Parse(in, {.max_depth = 0, .max_formatting = 0});
  std::string a = html::Render(*capped);
  // The cap counts open elements below the document; html, head and body
  // are among them, so a tree with fewer levels than the cap is untouched.
  if (Depth(*alone) < kCap && FormattingElements(*alone) < kFormatting &&
      !AdoptionMovedAnElement(in)) {
    std::string b = html::Render(*alone);
    if (a != b) Fail("a cap changed a page under the caps", a, b);
  }
  (void)html::Render(*html::Parse(in));

  html::Document owner;
  for (std::string_view ctx : {"body", "table", "tr", "select", "p", "textarea", "svg"}) {
    html::Node* context = owner.CreateElement(ctx);
    for (html::Node* n : html::ParseFragment(in, context, owner)) (void)html::OuterHTML(n);
  }
  return 0;
}
