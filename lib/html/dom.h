// The mutable HTML document tree.
//
// A Document owns every Node made for it (by the parser, CreateElement,
// CreateText, Clone or ParseFragment) in an arena: nodes are never freed one
// by one, so a node detached from the tree stays valid, with its subtree,
// until the Document is destroyed. Links are intrusive (parent, first and
// last child, previous and next sibling), so detach and insert are O(1).
// Attribute names are interned: HTML's known names in one static table,
// others once per document, so an attribute holds two views and its value;
// the attribute lists live in the document's arena too.
// Every node has a number, its place in the order the document made its
// nodes (0 for the Document node): a parsed subtree's numbers run nearly
// unbroken, so a pass can keep per-node figures in a plain array indexed by
// Number() rather than in a hash map.
//
// Every operation here walks iteratively; trees may nest arbitrarily deep.
//
// A document keeps a census of the names its elements carry (census.h),
// which selectors read to refuse what cannot match without walking. So an
// element's name changes through Rename only, and attributes through
// SetAttr, AppendAttr and RemoveAttr; code outside lib/html never writes
// an element's data or an attribute's value in place.
//
// Thread safety: a Document and its nodes belong to one thread at a time;
// const access from several threads at once is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/context.h"

namespace quarn::lib::html {

class Census;
class Document;
class Node;
class NodeMemory;

namespace internal {
// Appends made, a node its document has just made (detached, childless), as
// parent's last child, without the checks AppendChild makes: for builders
// of a new tree (a copy, the parser's conversion).
void AppendMade(Node* parent, Node* made);
}  // namespace internal

// Memory that a family of documents shares, made one after another by one
// task (a page, the same page parsed again, copies of it): the node chunks
// one document frees are reused by the next without going back to the
// system, and a parse puts our tree in the pages that the parser's own tree
// gives up as it is converted. Documents that share a memory belong to one
// thread at a time together.
std::shared_ptr<NodeMemory> NewNodeMemory();
// Gives the pages that no document of the family uses back to the system:
// for a task done making documents for now, before other work.
void TrimNodeMemory(NodeMemory& memory);

enum class NodeType : unsigned char { Document, Element, Text, Comment, Doctype };

// The namespace of an element.
enum class Namespace : unsigned char { HTML, SVG, MathML };

// One attribute. Names are lower-case local names ("href" for
// "xlink:href"); ns is "" for ordinary attributes, else "xlink", "xml" or
// "xmlns". Both views point at storage that lives as long as the document
// of the node (see Document::Intern).
struct Attribute {
  std::string_view ns;
  std::string_view name;
  std::string value;
};

// Raw storage of at least bytes from doc's arena, aligned for any attribute;
// it lives as long as doc.
void* ArenaAllocate(Document* doc, size_t bytes);

// A node's attributes, in one block of its document's arena that holds
// their count and room before them: one pointer in the node, null while
// it has none (most nodes), rather than a vector and its allocator. A block
// the list outgrows stays in the arena until the document goes. Changed
// through the node and its document only.
class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList();

  Attribute* begin() { return block_ ? block_->items() : nullptr; }
  Attribute* end() { return begin() + size(); }
  const Attribute* begin() const { return block_ ? block_->items() : nullptr; }
  const Attribute* end() const { return begin() + size(); }
  size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  const Attribute& operator[](size_t i) const { return begin()[i]; }
  const Attribute& back() const { return end()[-1]; }

 private:
  friend class Node;
  friend class Document;
  struct alignas(16) Block {
    uint32_t size;
    uint32_t capacity;
    Attribute* items() { return reinterpret_cast<Attribute*>(this + 1); }
  };
  // Room for at least n attributes, taken from doc's arena.
  void Reserve(Document* doc, size_t n);
  void Append(Document* doc, Attribute a);
  // Removes the attributes named name, keeping the order of the rest.
  void Remove(std::string_view name);

  Block* block_ = nullptr;
};

class Node {
 public:
  NodeType type = NodeType::Element;
  Namespace ns = Namespace::HTML;  // of an element

 private:
  // Whether an element may lie below this node: set when one is put in its
  // subtree, never cleared, so false means none is there (see
  // MayHaveElementsBelow). In the header's spare bytes: no extra size.
  bool elements_below_ = false;
  unsigned number_ = 0;

 public:
  // Element: the lower-case local name ("div", "svg", "foreignObject" keeps
  // its SVG case). Text and Comment: the text. Doctype: the doctype name.
  std::string data;
  // What a walk reads (the type, the name or short text, and these three
  // links) fills the node's first 64 bytes: one cache line on a node that
  // starts one.
  Node* parent = nullptr;
  Node* first_child = nullptr;
  Node* next_sibling = nullptr;
  Node* prev_sibling = nullptr;
  Node* last_child = nullptr;
  // Elements: attributes in source order, names unique. Doctype: "public"
  // and "system" ids when present. Their storage is the document's.
  AttributeList attrs;

 private:
  Document* owner_;

 public:
  Document* owner() const { return owner_; }
  // The node's number in its document, below owner()->NodeCount().
  unsigned Number() const { return number_; }

  bool IsElement() const { return type == NodeType::Element; }
  bool IsText() const { return type == NodeType::Text; }
  // True for an HTML element with that (lower-case) name; for SVG and
  // MathML elements the name alone decides too.
  bool Is(std::string_view tag) const { return type == NodeType::Element && data == tag; }
  const std::string& Tag() const { return data; }

  // Attribute lookup: nullptr when missing, so that a missing attribute
  // differs from an empty one.
  const std::string* Attr(std::string_view name) const;
  bool HasAttr(std::string_view name) const { return Attr(name) != nullptr; }
  // The value, or "" when missing.
  std::string AttrOr(std::string_view name, std::string_view fallback = {}) const;
  // Replaces the value of the first attribute of that name, else appends.
  void SetAttr(std::string_view name, std::string_view value);
  void RemoveAttr(std::string_view name);

  // All descendant text in document order, including script, style and
  // other raw text; comments excluded.
  std::string Text() const;

  // Tree changes. A node being inserted is detached first. Inserting a node
  // into its own subtree, or a node of another document, is ignored.
  void AppendChild(Node* child);
  void PrependChild(Node* child);
  // Inserts child before ref, a child of this node (ref null: append).
  void InsertBefore(Node* child, Node* ref);
  // Moves every child of from to the end of this node's children, in
  // order: what AppendChild of each in turn does, with one pass over them.
  // Ignored where AppendChild of each would be (from another document,
  // this node in from's subtree).
  void AppendChildrenOf(Node* from);
  // Removes this node from its parent; it and its subtree stay valid.
  void Detach();
  // Puts nodes where this node is and detaches this node.
  void ReplaceWith(const std::vector<Node*>& nodes);
  // Replaces this node by its children.
  void Unwrap();
  void RemoveAllChildren();
  // Sets the element's tag name.
  void Rename(std::string_view tag);

  // Navigation.
  std::vector<Node*> ChildNodes() const;
  std::vector<Node*> Children() const;  // element children
  Node* FirstElementChild() const {
    for (Node* c = first_child; c; c = c->next_sibling)
      if (c->IsElement()) return c;
    return nullptr;
  }
  Node* LastElementChild() const {
    for (Node* c = last_child; c; c = c->prev_sibling)
      if (c->IsElement()) return c;
    return nullptr;
  }
  Node* PrevElementSibling() const {
    for (Node* c = prev_sibling; c; c = c->prev_sibling)
      if (c->IsElement()) return c;
    return nullptr;
  }
  Node* NextElementSibling() const {
    PrefetchAhead();
    for (Node* c = next_sibling; c; c = c->next_sibling)
      if (c->IsElement()) return c;
    return nullptr;
  }
  // True when this node is other or an ancestor of it.
  bool Contains(const Node* other) const;
  // The next node in document order within root's subtree (pre-order), or
  // nullptr: the basis of every iterative walk.
  Node* NextInTree(const Node* root) const {
    PrefetchAhead();
    return first_child ? first_child : NextSkippingChildren(root);
  }
  // Like NextInTree but skips this node's subtree.
  Node* NextSkippingChildren(const Node* root) const {
    for (const Node* n = this; n != root; n = n->parent) {
      if (n->next_sibling) return n->next_sibling;
      if (!n->parent) return nullptr;
    }
    return nullptr;
  }
  // Like NextInTree, but passes over a subtree with no element in it (see
  // MayHaveElementsBelow): for a walk that looks at elements only, the
  // same elements in the same order, without reading a paragraph's text.
  Node* NextTowardElements(const Node* root) const {
    PrefetchAhead();
    return elements_below_ ? NextInTree(root) : NextSkippingChildren(root);
  }
  // False when no element lies below this node (its subtree holds text and
  // comments only), told from the node alone; true means "may": an element
  // once put below and since removed leaves it true. For walks that look
  // at elements only, to pass over such a subtree without reading it.
  bool MayHaveElementsBelow() const { return elements_below_; }

 private:
  // A document makes its nodes side by side in the order a parse or a copy
  // reaches them, so a walk in document order mostly moves forward through
  // memory; the link it follows is known only once the node is read. The
  // walk steps ask for the memory this far ahead, which makes most of
  // those reads hits. A hint only: nothing is read from there.
  static constexpr size_t kPrefetchAhead = 3072;  // 32 nodes
  void PrefetchAhead() const {
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(this) + kPrefetchAhead));
  }

  friend class Document;
  friend void internal::AppendMade(Node* parent, Node* made);
  // Nodes are made by their document only.
  explicit Node(Document* owner) : owner_(owner) {}
  Node(Document* owner, NodeType t, std::string_view d) : type(t), data(d), owner_(owner) {}
};

// Walks root's descendants (root excluded) in document order, iteratively:
// enter(n) when the walk reaches n, leave(n) once n's subtree is done, so
// that figures a node takes from its subtree come from one pass. An enter
// that returns bool ends the walk where it returns false.
template <class Enter, class Leave>
void WalkDescendants(Node* root, Enter&& enter, Leave&& leave) {
  for (Node* n = root->first_child; n;) {
    if constexpr (std::is_same_v<std::invoke_result_t<Enter&, Node*>, bool>) {
      if (!enter(n)) return;
    } else {
      enter(n);
    }
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    for (;;) {
      leave(n);
      if (n->next_sibling) {
        n = n->next_sibling;
        break;
      }
      n = n->parent;
      if (n == root) {
        n = nullptr;
        break;
      }
    }
  }
}

// A parsed page (or an empty one) and the arena of its nodes.
class Document {
 public:
  Document();
  // A document whose nodes live in memory (null: its own allocations).
  explicit Document(std::shared_ptr<NodeMemory> memory);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The Document node: its children are the doctype, comments and <html>.
  Node* Root() const { return root_; }
  // How many nodes the document has made (detached ones included): every
  // Number() is below it.
  unsigned NodeCount() const;
  // The memory its nodes live in; null when they are its own allocations.
  const std::shared_ptr<NodeMemory>& Memory() const;
  // Shortcuts to the first <html>, <head> and <body>; null when absent.
  Node* HtmlElement() const;
  Node* Head() const;
  Node* Body() const;

  Node* CreateElement(std::string_view tag, Namespace ns = Namespace::HTML);
  Node* CreateText(std::string_view text);
  Node* CreateComment(std::string_view text);
  Node* CreateNode(NodeType type, std::string_view data);
  // A detached deep copy of n (which may belong to another document). With
  // stop, the copy ends early once stop reports the end of its context: the
  // copy then holds the nodes made so far.
  Node* Clone(const Node* n, base::ContextPoll* stop = nullptr);

  // An attribute name or namespace as stored: a view that lives as long as
  // this document (a static one for HTML's known names).
  std::string_view Intern(std::string_view name);
  // Appends an attribute without looking for an earlier one of that name
  // (for builders that know the names are unique).
  void AppendAttr(Node* n, std::string_view ns, std::string_view name, std::string_view value);
  // Room for count attributes of n, for a builder that knows how many come.
  void ReserveAttrs(Node* n, size_t count) { n->attrs.Reserve(this, count); }

  // How many changes the document's nodes have had, attached or not: a
  // node inserted, moved or detached, an element renamed, an attribute
  // set, appended or removed (building a copy counts too). A pass that
  // keeps figures of a tree reads it to tell whether they still hold: a
  // count that did not move means no node changed. A text's data written
  // in place is not counted (code outside lib/html does not write it).
  uint64_t Changes() const { return changes_; }

  // The census of the names the document's elements carry or carried
  // (census.h): taken on the first call, in one pass over every node the
  // document made, and kept up to date by every change after it. Safe to
  // call from several threads at once, as any const access.
  const Census& TakeCensus() const;

 private:
  friend class Node;
  friend void* ArenaAllocate(Document* doc, size_t bytes);
  friend void internal::AppendMade(Node* parent, Node* made);
  friend std::unique_ptr<Document> CloneDocument(const Document& doc,
                                                 std::shared_ptr<NodeMemory> memory,
                                                 const base::Context& ctx);
  struct Arena;
  std::unique_ptr<Arena> arena_;
  Node* root_ = nullptr;
  uint64_t changes_ = 0;
};

// A deep copy of the whole document, for a pass that must not see another
// pass's changes. Its nodes live in memory (null: doc's memory). When ctx
// ends during the copy, the copy stops and holds part of the document.
// The copy starts with a copy of doc's census when doc has taken one.
std::unique_ptr<Document> CloneDocument(const Document& doc,
                                        std::shared_ptr<NodeMemory> memory = nullptr,
                                        const base::Context& ctx = {});

// A new document <html><head></head><body>...</body></html> whose body
// holds copies of nodes (which may belong to any document), shaped as
// parsing their serialisation would shape them: adjacent text nodes are
// joined and empty ones left out. Converting it gives what converting the
// nodes' HTML gives, without a second parse.
std::unique_ptr<Document> FragmentDocument(const std::vector<const Node*>& nodes);

// The same shape built in place: nodes (of doc) leave their places for a
// new detached tree of doc whose top, returned, is a Document-kind node
// standing for the fragment's document (doc's own root is untouched). For
// a throwaway copy of a page, where copying the nodes again would only cost.
Node* MoveToFragment(Document& doc, const std::vector<Node*>& nodes);

}  // namespace quarn::lib::html
