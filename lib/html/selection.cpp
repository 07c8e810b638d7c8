/*
 * Queries and edits lists of nodes in a tree. The free functions work on one node; the Selection
 * methods apply them, or the node's own methods, to each node of the list and gather the results
 * in a new Selection. Results that may repeat or come out of order go through DocumentOrder by way
 * of the vector constructor, while those already in order are stored directly. A Selection holds
 * plain pointers, so the nodes must outlive it.
 */
#include "lib/html/selection.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "lib/html/parse.h"
#include "lib/html/render.h"

namespace quarn::lib::html {
namespace {

// Sorts nodes into document order and drops duplicates. Nodes of one tree
// are ordered by their position in a walk from their topmost ancestor;
// nodes of separate (detached) trees keep their first-seen order.
std::vector<Node*> DocumentOrder(std::vector<Node*> nodes) {
  std::vector<Node*> out;
  if (nodes.empty()) return out;
  std::unordered_set<Node*> seen;
  std::vector<Node*> unique;
  for (Node* n : nodes)
    if (n && seen.insert(n).second) unique.push_back(n);
  // With one node or none there is nothing to sort, which spares the walk over the whole tree.
  if (unique.size() <= 1) return unique;
  // Group by root, then walk each root once.
  std::vector<Node*> roots;
  // The map's iteration order is unspecified, so roots records the order in which the trees were
  // first seen.
  std::unordered_map<Node*, std::vector<Node*>> by_root;
  for (Node* n : unique) {
    Node* r = n;
    while (r->parent) r = r->parent;
    auto [it, fresh] = by_root.try_emplace(r);
    if (fresh) roots.push_back(r);
    it->second.push_back(n);
  }
  for (Node* r : roots) {
    auto& members = by_root[r];
    // A tree with a single wanted node needs no walk either.
    if (members.size() == 1) {
      out.push_back(members[0]);
      continue;
    }
    std::unordered_set<Node*> want(members.begin(), members.end());
    for (Node* n = r; n; n = n->NextInTree(r))
      if (want.count(n)) out.push_back(n);
  }
  return out;
}

}  // namespace

std::vector<Node*> Find(const Node* n, const Selector& sel) {
  return sel.MatchAll(n);
}
std::vector<Node*> Find(const Node* n, const Selector& sel, const base::Context& ctx) {
  base::ContextPoll stop(ctx);
  return sel.MatchAll(n, &stop);
}
Node* FindFirst(const Node* n, const Selector& sel) {
  return sel.MatchFirst(n);
}
Node* FindFirst(const Node* n, const Selector& sel, const base::Context& ctx) {
  base::ContextPoll stop(ctx);
  return sel.MatchFirst(n, &stop);
}
bool Is(const Node* n, const Selector& sel) {
  return sel.Match(n);
}

Node* Closest(const Node* n, const Selector& sel) {
  // Nodes that are not elements are stepped over, so a search from a text node goes on with its
  // parent.
  for (const Node* x = n; x; x = x->parent)
    if (x->IsElement() && sel.Match(x)) return const_cast<Node*>(x);
  return nullptr;
}

bool Has(const Node* n, const Selector& sel) {
  return sel.MatchFirst(n) != nullptr;
}

std::vector<Node*> Parents(const Node* n, const Selector* sel) {
  std::vector<Node*> out;
  if (!n) return out;
  // Stops at the first parent that is not an element, so the Document node is never in the result.
  for (Node* x = n->parent; x && x->IsElement(); x = x->parent)
    if (!sel || sel->Match(x)) out.push_back(x);
  return out;
}

std::vector<Node*> Siblings(const Node* n) {
  std::vector<Node*> out;
  if (!n || !n->parent) return out;
  for (Node* c = n->parent->first_child; c; c = c->next_sibling)
    if (c != n && c->IsElement()) out.push_back(c);
  return out;
}

std::vector<Node*> ReplaceWithHTML(Node* n, std::string_view html) {
  if (!n || !n->parent) return {};
  // The nodes are created in n's own document, and the parse comes before the replacement because
  // it needs n's parent as its context.
  auto nodes = ParseFragment(html, n->parent, *n->owner());
  n->ReplaceWith(nodes);
  return nodes;
}

std::vector<Node*> PrependHTML(Node* n, std::string_view html) {
  if (!n) return {};
  auto nodes = ParseFragment(html, n, *n->owner());
  // Taken once, before the loop. Inserting each node before this same child keeps their order: i
  // and b put before x give i, b, x, whereas reading first_child again each time would give b, i,
  // x.
  Node* first = n->first_child;
  for (Node* x : nodes) n->InsertBefore(x, first);
  return nodes;
}

std::vector<Node*> AppendHTML(Node* n, std::string_view html) {
  if (!n) return {};
  auto nodes = ParseFragment(html, n, *n->owner());
  for (Node* x : nodes) n->AppendChild(x);
  return nodes;
}

Selection::Selection(Node* n) {
  if (n) nodes_.push_back(n);
}

Selection::Selection(std::vector<Node*> nodes) : nodes_(DocumentOrder(std::move(nodes))) {}

Selection Selection::Of(const Document& doc, const Selector& sel) {
  Selection s;
  s.nodes_ = sel.MatchAll(doc.Root());
  return s;
}

Selection Selection::First() const {
  // On an empty list Get returns null, which the constructor drops, so the result is an empty
  // Selection. Eq relies on the same for an index past the end.
  return Selection(Get(0));
}
Selection Selection::Last() const {
  return nodes_.empty() ? Selection() : Selection(nodes_.back());
}
Selection Selection::Eq(size_t i) const {
  return Selection(Get(i));
}

Selection Selection::Find(const Selector& sel) const {
  // Matches below a single node are already unique and in document order, so they skip
  // DocumentOrder and its walk from the root.
  if (nodes_.size() == 1) {
    Selection s;
    s.nodes_ = sel.MatchAll(nodes_[0]);
    return s;
  }
  // Listed nodes may be nested: with an outer and an inner div both selected, a p in the inner one
  // is found twice. The constructor removes the repeat.
  std::vector<Node*> all;
  for (Node* n : nodes_) {
    auto m = sel.MatchAll(n);
    all.insert(all.end(), m.begin(), m.end());
  }
  return Selection(std::move(all));
}

Selection Selection::Find(std::string_view sel) const {
  // Built-in selectors are compiled once and kept.
  static std::mutex mu;
  // Shared by all threads and guarded by mu. Entries are never removed, so the map grows by one
  // for every distinct string passed in; hence the limit to built-in selectors.
  static std::unordered_map<std::string, Selector> cache;
  std::unique_lock lock(mu);
  auto it = cache.find(std::string(sel));
  if (it == cache.end()) it = cache.emplace(std::string(sel), MustCompile(sel)).first;
  // Copied while the lock is held, so that the matching below runs without it and a long search
  // does not hold up other threads.
  Selector s = it->second;
  lock.unlock();
  return Find(s);
}

Selection Selection::Filter(const Selector& sel) const {
  return FilterFunc([&](Node* n) { return sel.Match(n); });
}

Selection Selection::Not(const Selector& sel) const {
  return FilterFunc([&](Node* n) { return !sel.Match(n); });
}

// A subset of an ordered list stays ordered, so the kept nodes are stored directly. Filter, Not
// and Has all build on this.
Selection Selection::FilterFunc(const std::function<bool(Node*)>& keep) const {
  Selection s;
  for (Node* n : nodes_)
    if (keep(n)) s.nodes_.push_back(n);
  return s;
}

bool Selection::Is(const Selector& sel) const {
  return std::any_of(nodes_.begin(), nodes_.end(), [&](Node* n) { return sel.Match(n); });
}

Selection Selection::Has(const Selector& sel) const {
  // The html:: qualifier is needed here and in the methods below, since the member of the same
  // name hides the free function.
  return FilterFunc([&](Node* n) { return html::Has(n, sel); });
}

Selection Selection::Closest(const Selector& sel) const {
  std::vector<Node*> out;
  for (Node* n : nodes_)
    if (Node* c = html::Closest(n, sel)) out.push_back(c);
  // Several nodes often share one closest match, such as cells of the same row; the constructor
  // leaves it in once.
  return Selection(std::move(out));
}

Selection Selection::Parent() const {
  std::vector<Node*> out;
  for (Node* n : nodes_)
    if (n->parent && n->parent->IsElement()) out.push_back(n->parent);
  return Selection(std::move(out));
}

Selection Selection::Parents(const Selector* sel) const {
  std::vector<Node*> out;
  for (Node* n : nodes_) {
    auto p = html::Parents(n, sel);
    out.insert(out.end(), p.begin(), p.end());
  }
  // Each node's ancestors arrive nearest first, but the constructor sorts them, so the outermost
  // comes first here, unlike in the free function.
  return Selection(std::move(out));
}

Selection Selection::Children() const {
  std::vector<Node*> out;
  for (Node* n : nodes_) {
    auto c = n->Children();
    out.insert(out.end(), c.begin(), c.end());
  }
  return Selection(std::move(out));
}

// A selected node can be in the result as the sibling of another one: for a and b selected among
// a, b, c, the first gives b and c, the second a and c, and together they make a, b, c.
Selection Selection::Siblings() const {
  std::vector<Node*> out;
  for (Node* n : nodes_) {
    auto c = html::Siblings(n);
    out.insert(out.end(), c.begin(), c.end());
  }
  return Selection(std::move(out));
}

Selection Selection::Next() const {
  std::vector<Node*> out;
  for (Node* n : nodes_)
    if (Node* x = n->NextElementSibling()) out.push_back(x);
  return Selection(std::move(out));
}

Selection Selection::Prev() const {
  std::vector<Node*> out;
  for (Node* n : nodes_)
    if (Node* x = n->PrevElementSibling()) out.push_back(x);
  return Selection(std::move(out));
}

std::string Selection::Text() const {
  std::string out;
  // Nothing is put between the nodes, so two items "a" and "b" give "ab".
  for (Node* n : nodes_) out += n->Text();
  return out;
}

std::optional<std::string> Selection::Attr(std::string_view name) const {
  if (nodes_.empty()) return std::nullopt;
  // Returns a copy, which later changes to the attribute do not affect.
  if (const std::string* v = nodes_[0]->Attr(name)) return *v;
  return std::nullopt;
}

std::string Selection::AttrOr(std::string_view name, std::string_view fallback) const {
  auto v = Attr(name);
  // The fallback stands in only for nullopt; an attribute found with an empty value gives the
  // empty string.
  return v ? *v : std::string(fallback);
}

void Selection::SetAttr(std::string_view name, std::string_view value) const {
  for (Node* n : nodes_) n->SetAttr(name, value);
}

void Selection::RemoveAttr(std::string_view name) const {
  for (Node* n : nodes_) n->RemoveAttr(name);
}

std::string Selection::OuterHTML() const {
  return nodes_.empty() ? "" : html::OuterHTML(nodes_[0]);
}
std::string Selection::HTML() const {
  return nodes_.empty() ? "" : html::InnerHTML(nodes_[0]);
}

void Selection::Remove() const {
  // The list itself is left as it is, so the detached nodes can still be reached through this
  // Selection.
  for (Node* n : nodes_) n->Detach();
}

void Selection::Unwrap() const {
  for (Node* n : nodes_) n->Unwrap();
}

void Selection::Rename(std::string_view tag) const {
  for (Node* n : nodes_) n->Rename(tag);
}

void Selection::ReplaceWithHTML(std::string_view html) const {
  // The markup is parsed anew for each node, as every place needs nodes of its own and its parent
  // sets the parsing context. A node without a parent is skipped, and this Selection goes on
  // listing the old nodes, not the new ones.
  for (Node* n : nodes_) html::ReplaceWithHTML(n, html);
}

void Selection::Each(const std::function<void(size_t, Node*)>& fn) const {
  for (size_t i = 0; i < nodes_.size(); ++i) fn(i, nodes_[i]);
}

}  // namespace quarn::lib::html
