// jQuery-style operations over elements and lists of elements.
//
// Free functions over Node* for the common tests and walks, and Selection,
// a list of nodes in document order without duplicates, for chains. Every
// function accepts null nodes and empty lists (they give empty results).
// Operations that change the tree keep detached nodes valid (see dom.h).
//
// Thread safety: as the Document they work on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/html/dom.h"
#include "lib/html/selector.h"

namespace quarn::lib::html {

// Descendants of n (not n itself) that match, in document order.
std::vector<Node*> Find(const Node* n, const Selector& sel);
// The same, ending early with the matches found so far when ctx ends.
std::vector<Node*> Find(const Node* n, const Selector& sel, const base::Context& ctx);
// The first such descendant, or null.
Node* FindFirst(const Node* n, const Selector& sel);
// The same, null as well when ctx ends before a match.
Node* FindFirst(const Node* n, const Selector& sel, const base::Context& ctx);
// True when n is an element that matches.
bool Is(const Node* n, const Selector& sel);
// n or its nearest ancestor that matches, or null.
Node* Closest(const Node* n, const Selector& sel);
// True when some descendant of n matches.
bool Has(const Node* n, const Selector& sel);
// The ancestors of n, nearest first, that match (all with a null sel).
std::vector<Node*> Parents(const Node* n, const Selector* sel = nullptr);
// The other element children of n's parent, in order.
std::vector<Node*> Siblings(const Node* n);

// Replaces n by html parsed in the context of n's parent; returns the new
// nodes.
std::vector<Node*> ReplaceWithHTML(Node* n, std::string_view html);
// Parses html in n's context and puts the nodes before n's first child.
std::vector<Node*> PrependHTML(Node* n, std::string_view html);
// Parses html in n's context and appends the nodes.
std::vector<Node*> AppendHTML(Node* n, std::string_view html);

class Selection {
 public:
  Selection() = default;
  explicit Selection(Node* n);
  explicit Selection(std::vector<Node*> nodes);  // sorted, deduplicated
  // All matches in the document.
  static Selection Of(const Document& doc, const Selector& sel);

  const std::vector<Node*>& Nodes() const { return nodes_; }
  size_t Length() const { return nodes_.size(); }
  bool Empty() const { return nodes_.empty(); }
  Node* Get(size_t i) const { return i < nodes_.size() ? nodes_[i] : nullptr; }
  auto begin() const { return nodes_.begin(); }
  auto end() const { return nodes_.end(); }

  Selection First() const;
  Selection Last() const;
  Selection Eq(size_t i) const;

  // Descendants of each node that match, without duplicates.
  Selection Find(const Selector& sel) const;
  Selection Find(std::string_view sel) const;  // built-in selectors only
  // The nodes that match / do not match.
  Selection Filter(const Selector& sel) const;
  Selection Not(const Selector& sel) const;
  Selection FilterFunc(const std::function<bool(Node*)>& keep) const;
  // True when any node matches.
  bool Is(const Selector& sel) const;
  // Nodes having a matching descendant.
  Selection Has(const Selector& sel) const;
  // For each node, itself or its nearest matching ancestor.
  Selection Closest(const Selector& sel) const;
  Selection Parent() const;
  Selection Parents(const Selector* sel = nullptr) const;
  Selection Children() const;
  Selection Siblings() const;
  Selection Next() const;
  Selection Prev() const;

  // The joined text of all nodes.
  std::string Text() const;
  // The first node's attribute; nullopt when missing or no node.
  std::optional<std::string> Attr(std::string_view name) const;
  std::string AttrOr(std::string_view name, std::string_view fallback) const;
  void SetAttr(std::string_view name, std::string_view value) const;
  void RemoveAttr(std::string_view name) const;
  // Outer and inner HTML of the first node ("" when none).
  std::string OuterHTML() const;
  std::string HTML() const;

  // Detaches every node.
  void Remove() const;
  // Replaces each node by its children.
  void Unwrap() const;
  void Rename(std::string_view tag) const;
  // Replaces each node by html parsed in its parent's context.
  void ReplaceWithHTML(std::string_view html) const;
  void Each(const std::function<void(size_t, Node*)>& fn) const;

 private:
  std::vector<Node*> nodes_;
};

}  // namespace quarn::lib::html
