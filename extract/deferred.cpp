#include "extract/deferred.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/html/census.h"
#include "lib/html/parse.h"

namespace quarn::extract {

namespace html = lib::html;
using html::Node;

namespace {

// Markup shorter than this is a notice or an image fallback, not content.
constexpr size_t kMinContentBytes = 1000;

bool unseen(const Node* n) {
  return n->IsElement() && (n->Is("script") || n->Is("style") || n->Is("noscript") ||
                            n->Is("template") || n->Is("svg"));
}

// Bytes of text other than white space in root's subtree, outside scripts,
// styles and noscripts: what a reader sees of it.
size_t visibleBytes(const Node* root) {
  size_t n = 0;
  for (const Node* d = root->first_child; d;) {
    if (unseen(d)) {
      d = d->NextSkippingChildren(root);
      continue;
    }
    if (d->IsText())
      for (char c : d->data)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') ++n;
    d = d->NextInTree(root);
  }
  return n;
}

}  // namespace

bool unwrapContentNoscripts(html::Document& doc) {
  // The census tells a page without noscripts (nearly every one) without
  // a walk over its nodes.
  if (!doc.TakeCensus().MayHaveTag("noscript")) return false;
  Node* body = nullptr;
  std::vector<Node*> noscripts;
  for (Node* d = doc.Root(); d; d = d->NextInTree(doc.Root())) {
    if (!d->IsElement()) continue;
    if (!body && d->Is("body")) body = d;
    if (d->Is("noscript") && d->Text().size() >= kMinContentBytes) noscripts.push_back(d);
  }
  if (!body || noscripts.empty()) return false;
  size_t rest = visibleBytes(body);
  bool changed = false;
  for (Node* ns : noscripts) {
    if (!body->Contains(ns)) continue;
    Node* holder = doc.CreateElement("div");
    for (Node* n : html::ParseFragment(ns->Text(), holder, doc)) holder->AppendChild(n);
    size_t inside = visibleBytes(holder);
    // The noscript is the page only when it holds most of its text.
    if (inside < kMinContentBytes || inside < 2 * rest) continue;
    ns->ReplaceWith(holder->ChildNodes());
    changed = true;
  }
  return changed;
}

bool placeStreamedContent(html::Document& doc) {
  // Streamed blocks go only in place of templates: a page with none has
  // nothing to place.
  if (!doc.TakeCensus().MayHaveTag("template")) return false;
  std::unordered_map<std::string, Node*> placeholders;
  std::vector<Node*> blocks;
  for (Node* d = doc.Root(); d; d = d->NextInTree(doc.Root())) {
    if (!d->IsElement()) continue;
    const std::string* id = d->Attr("id");
    if (!id || id->size() < 3 || (*id)[1] != ':') continue;
    if (d->Is("template") && ((*id)[0] == 'B' || (*id)[0] == 'P'))
      placeholders.emplace(id->substr(2), d);
    else if (d->Is("div") && (*id)[0] == 'S' && d->HasAttr("hidden"))
      blocks.push_back(d);
  }
  bool changed = false;
  for (Node* block : blocks) {
    auto it = placeholders.find(block->AttrOr("id").substr(2));
    if (it == placeholders.end()) continue;
    Node* place = it->second;
    placeholders.erase(it);
    if (block->Contains(place) || !place->parent) continue;
    if (place->AttrOr("id")[0] == 'B') {
      // The fallback shown meanwhile (a spinner, a skeleton) goes with it,
      // when the comment closing it is found.
      Node* end = place->next_sibling;
      while (end && !(end->type == html::NodeType::Comment && end->data == "/$"))
        end = end->next_sibling;
      while (end && place->next_sibling != end) place->next_sibling->Detach();
    }
    place->ReplaceWith(block->ChildNodes());
    changed = true;
  }
  return changed;
}

}  // namespace quarn::extract
