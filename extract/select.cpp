/*
 * Turns the parts of a page matched by a selector into Markdown. The tree is parsed, matched and
 * edited in place, lazy images first and links second, and only then are the matches written out
 * as HTML, joined and converted. An unusable selector or an empty match list ends the run early
 * with an empty string, while a URL or conversion error is passed up.
 */
#include "extract/select.h"

#include <unordered_set>

#include "extract/codeblocks.h"
#include "extract/images.h"
#include "lib/base/strings.h"
#include "lib/html/base_url.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/html/selector.h"
#include "lib/markdown/markdown.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

void resolveSelectedLinks(const std::vector<Node*>& matches,
                          const std::optional<lib::url::URL>& page_url) {
  if (!page_url || page_url->host.empty()) return;
  std::vector<Node*> elements;
  // Nested matches reach the same element by several walks; the set lets it into the list once.
  std::unordered_set<const Node*> seen;
  auto add = [&](Node* n) {
    if (seen.insert(n).second) elements.push_back(n);
  };
  for (Node* m : matches)
    for (Node* n = m->NextInTree(m); n; n = n->NextInTree(m))
      if (n->IsElement() && (n->HasAttr("href") || n->HasAttr("src"))) add(n);
  // The walks above start below each match, so a match that is itself a link is added here.
  for (Node* m : matches) add(m);
  for (Node* el : elements) {
    for (std::string_view name : {"href", "src"}) {
      const std::string* v = el->Attr(name);
      if (!v || v->empty()) continue;
      auto ref = lib::url::Parse(*v);
      if (!ref || !ref->scheme.empty()) continue;
      el->SetAttr(name, page_url->ResolveReference(*ref).String());
    }
  }
}

Result<std::string> ExtractSelectorWithURL(std::string_view page_url, std::string_view page,
                                           std::string_view selector) {
  auto parsed = lib::url::Parse(page_url);
  if (!parsed) return Fail(parsed.error());
  *parsed = lib::url::PasswordHidden(std::move(*parsed));  // links show no password of the page's
  auto doc = html::Parse(page);
  auto sel = html::Selector::Compile(selector);
  if (!sel) return std::string();
  std::vector<Node*> matches = sel->MatchAll(doc->Root());
  if (matches.empty()) return std::string();
  fixLazyImages(*doc);
  // Against the base the page names, if it names one.
  resolveSelectedLinks(matches,
                       parsed->host.empty() ? *parsed : html::DocumentBase(doc->Root(), *parsed));
  std::string joined;
  // A match inside another is written twice, once within its ancestor and once alone.
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i) joined += "\n\n";
    joined += html::OuterHTML(matches[i]);
  }
  joined = normalizeCodeBlocks(stripDataURIs(joined));
  auto md = lib::markdown::Convert(joined);
  if (!md) return Fail(md.error());
  return std::string(base::TrimSpace(*md));
}

}  // namespace quarn::extract
