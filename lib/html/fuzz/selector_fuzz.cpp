// Fuzz entry point for the CSS selector engine.
//
// The first line of the input is the selector, the rest the page. Checks:
// compiling never crashes; a compiled selector's matches are unique, in
// document order, and each one satisfies Is; FindFirst is the first match;
// Closest of a match is the match itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "lib/html/parse.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace html = quarn::lib::html;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view text = in.substr(0, nl);
  std::string_view page = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  auto sel = html::Selector::Compile(text);
  if (!sel) return 0;
  Require(sel->String() == text);
  auto doc = html::Parse(page);
  const html::Node* root = doc->Root();
  auto found = html::Find(root, *sel);
  std::set<const html::Node*> seen(found.begin(), found.end());
  Require(seen.size() == found.size());
  size_t i = 0;
  for (const html::Node* n = root->first_child; n; n = n->NextInTree(root)) {
    if (i < found.size() && found[i] == n) {
      Require(html::Is(n, *sel));
      Require(html::Closest(n, *sel) == n);
      ++i;
    }
  }
  Require(i == found.size());  // every match was met, in order
  Require(html::FindFirst(root, *sel) == (found.empty() ? nullptr : found.front()));
  return 0;
}
