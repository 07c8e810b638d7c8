/*
 * Walks the tree for the first base element carrying an href; that element settles the answer,
 * even when its value fails to parse.
 */
#include "lib/html/base_url.h"

#include "lib/base/strings.h"

namespace quarn::lib::html {

url::URL DocumentBase(const Node* root, const url::URL& page) {
  for (const Node* n = root; n; n = n->NextTowardElements(root)) {
    if (!n->Is("base")) continue;
    const std::string* href = n->Attr("href");
    if (!href) continue;
    auto ref = url::Parse(base::TrimSpace(*href));
    if (!ref) return page;
    return page.ResolveReference(*ref);
  }
  return page;
}

}  // namespace quarn::lib::html
