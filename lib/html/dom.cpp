/*
 * Implements the node tree and the arena that owns its memory. Nodes are made by their Document,
 * constructed in the arena's chunks and destroyed only with it, so detaching a node unlinks it but
 * frees nothing. Links change through a few methods that keep parent, sibling and child pointers
 * consistent, mark ancestors of elements and bump the document's change count. Attribute names are
 * interned, which lets the census recognise them by address. Copies between documents go through
 * Clone, which interns names again for the target.
 */
#include "lib/html/dom.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_set>

#include "lib/html/census.h"
#include "lib/html/node_memory.h"

namespace quarn::lib::html {

// Nodes in chunks that double up to kMaxChunk nodes: few allocations for a
// large page, little waste for a fragment's small document. A document with
// a NodeMemory takes whole slabs of it instead (while a page is parsed, the
// slabs gumbo's tree gives up) and gives them back when it goes.
struct Document::Arena {
  // Without a NodeMemory the chunks hold 16, 32, 64 and so on up to 1024 nodes, and 1024 each from
  // then on.
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kMaxChunk = 1024;

  // Raw storage of which only the first used slots hold constructed nodes; the arena's destructor
  // relies on that count.
  struct Chunk {
    std::byte* storage = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    Node* at(size_t i) { return reinterpret_cast<Node*>(storage) + i; }
  };
  // Declared first, so that it outlives the chunks given back to it.
  std::shared_ptr<NodeMemory> memory;
  std::vector<Chunk> chunks;
  // Also the number the next node gets, so numbers follow the order of creation across chunks.
  unsigned count = 0;  // nodes made
  // Attribute storage: blocks handed out front to back, which double up to
  // kMaxBlock bytes, or with a NodeMemory are whole slabs of it (pages the
  // parser's tree gave up, so no more memory than small blocks would take).
  static constexpr size_t kFirstBlock = 256;
  static constexpr size_t kMaxBlock = 512;
  std::vector<std::byte*> blocks;
  std::vector<std::unique_ptr<std::byte[]>> large;
  // Both start at 0, so the first request for storage finds no room and opens a block.
  size_t block_size = 0;  // of blocks.back()
  size_t block_used = 0;
  // Attribute names outside the known table, one copy each.
  std::deque<std::string> name_storage;
  // Views into name_storage. A deque leaves its elements where they are when it grows at the end,
  // so the views, and those handed out to attributes, stay valid.
  std::unordered_set<std::string_view> names;
  // The name Intern was asked for last, and its answer.
  std::string last_name;
  std::string_view last_interned;
  bool has_last_name = false;
  // The census, once a selector asked for it: null before.
  std::once_flag census_once;
  std::unique_ptr<Census> census;
  // Set once census is, for a reader on another thread (a copy) that must
  // not take the census itself.
  std::atomic<bool> census_taken{false};

  // Hands out storage that is given back only when the arena goes; there is no way to free a
  // single piece.
  void* Allocate(size_t bytes) {
    constexpr size_t kAlign = alignof(std::max_align_t);
    // Rounds up to the alignment, so that the next piece starts aligned as well: with an alignment
    // of 16, 20 bytes take 32.
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    if (bytes <= block_size - block_used) {
      void* p = blocks.back() + block_used;
      block_used += bytes;
      return p;
    }
    // The size the next block would have; the current block is not touched until the request is
    // known to belong in a new one.
    size_t size =
        memory ? NodeMemory::kSlab : std::min(kMaxBlock, block_size ? block_size * 2 : kFirstBlock);
    // A quarter is the limit so that opening a block for a request cannot waste most of it. With a
    // 256-byte block in use the next would have 512, so a request that does not fit the rest of
    // the current one gets its own storage above 128 bytes.
    if (bytes > size / 4) {
      // A large list gets a block of its own; the current one stays in use.
      large.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
      return large.back().get();
    }
    blocks.push_back(memory ? static_cast<std::byte*>(memory->TakeSlab()) : new std::byte[size]);
    // What was left of the previous block is given up. With 208 of 256 bytes used, a request for
    // 112 leaves 48 unused and starts a block of 512.
    block_size = size;
    block_used = bytes;
    return blocks.back();
  }

  // Constructs a node in the next free slot. Chunks are never moved or resized, so the pointer
  // stays good for the life of the document.
  Node* New(Document* owner, NodeType type, std::string_view data) {
    if (chunks.empty() || chunks.back().used == chunks.back().capacity) {
      static_assert(alignof(Node) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
      if (memory) {
        // Slabs have one fixed size, so the capacity is however many whole nodes fit; there is no
        // doubling here.
        chunks.push_back(Chunk{static_cast<std::byte*>(memory->TakeSlab()),
                               NodeMemory::kSlab / sizeof(Node), 0});
      } else {
        size_t cap = chunks.empty() ? kFirstChunk : std::min(kMaxChunk, chunks.back().capacity * 2);
        // Not zero-filled: each node is constructed in place when handed out.
        chunks.push_back(Chunk{new std::byte[cap * sizeof(Node)], cap, 0});
      }
    }
    Chunk& c = chunks.back();
    Node* n = new (c.at(c.used++)) Node(owner, type, data);
    n->number_ = count++;
    return n;
  }

  // Nodes go first: destroying one destroys its attributes, which lie in the blocks released
  // after. The storage in large is a member and so goes after this body, when no node refers to it
  // any more.
  ~Arena() {
    for (Chunk& c : chunks) {
      // Slots past used were never constructed and must not be destroyed.
      for (size_t i = 0; i < c.used; ++i) c.at(i)->~Node();
      if (memory)
        memory->ReturnSlab(c.storage);
      else
        delete[] c.storage;
    }
    for (std::byte* b : blocks) {
      if (memory)
        memory->ReturnSlab(b);
      else
        delete[] b;
    }
  }
};

std::shared_ptr<NodeMemory> NewNodeMemory() {
  return std::make_shared<NodeMemory>();
}

void TrimNodeMemory(NodeMemory& memory) {
  memory.Trim();
}

// Compares names exactly, case included. Null means the attribute is absent, which differs from a
// present but empty value. The pointer is into the attribute list, so adding or removing
// attributes may invalidate it.
const std::string* Node::Attr(std::string_view name) const {
  for (const auto& a : attrs)
    if (a.name == name) return &a.value;
  return nullptr;
}

// The fallback stands in for a missing attribute only; an empty value is returned as it is.
std::string Node::AttrOr(std::string_view name, std::string_view fallback) const {
  const std::string* v = Attr(name);
  return v ? *v : std::string(fallback);
}

// Replaces the value of the first attribute of that name, or appends one. The change count goes up
// even when the new value equals the old.
void Node::SetAttr(std::string_view name, std::string_view value) {
  ++owner()->changes_;
  for (auto& a : attrs) {
    if (a.name == name) {
      a.value = std::string(value);
      // The census gets the stored name rather than the argument, since it tells names apart by
      // address. The old value stays recorded, as a census only grows.
      if (Census* c = owner()->arena_->census.get()) c->AddAttr(a.name, a.value);
      return;
    }
  }
  owner()->AppendAttr(this, "", name, value);
}

// The node keeps its place, children and attributes; only the name differs.
void Node::Rename(std::string_view tag) {
  data = std::string(tag);
  ++owner()->changes_;
  // For other node types data is text, which must not enter the census as a tag.
  if (type != NodeType::Element) return;
  if (Census* c = owner()->arena_->census.get()) c->AddTag(data);
}

// Counts as a change even when no such attribute exists. The census is left alone: it may list
// more than the document has.
void Node::RemoveAttr(std::string_view name) {
  ++owner()->changes_;
  attrs.Remove(name);
}

// A text node gives its own data; other nodes give the text nodes below them joined in document
// order, with nothing put between them. Comments add nothing.
std::string Node::Text() const {
  if (type == NodeType::Text) return data;
  std::string out;
  for (const Node* n = first_child ? this->NextInTree(this) : nullptr; n; n = n->NextInTree(this))
    if (n->type == NodeType::Text) out += n->data;
  return out;
}

// Climbs from other, so the cost is its depth and not the size of this subtree. A node contains
// itself, and null is contained in nothing.
bool Node::Contains(const Node* other) const {
  for (const Node* n = other; n; n = n->parent)
    if (n == this) return true;
  return false;
}

// Takes the node with its whole subtree out of its parent; a node without a parent is left as it
// is. The memory stays with the document, so the node can be inserted again.
void Node::Detach() {
  if (!parent) return;
  ++owner()->changes_;
  // A missing sibling on either side means the parent's first or last pointer named this node, so
  // that pointer is moved instead.
  if (prev_sibling)
    prev_sibling->next_sibling = next_sibling;
  else
    parent->first_child = next_sibling;
  if (next_sibling)
    next_sibling->prev_sibling = prev_sibling;
  else
    parent->last_child = prev_sibling;
  parent = prev_sibling = next_sibling = nullptr;
}

// Moves child in front of ref, or to the end when ref is null. Requests that cannot be met are
// ignored without an error: a null child, a child of another document, a ref that is not a child
// of this node, or a move that would put a node inside itself.
void Node::InsertBefore(Node* child, Node* ref) {
  if (!child || child == ref || child->owner() != owner()) return;
  // Only a node with children can hold this one (keeps building deep trees
  // linear).
  if (child == this || (child->first_child && child->Contains(this))) return;
  if (ref && ref->parent != this) return;
  // Comes after every check, so that a refused call leaves the child where it was, and before the
  // links of ref are read, since the child may be its neighbour.
  child->Detach();
  ++owner()->changes_;
  child->parent = this;
  // An element arriving below marks this node and its ancestors; the walk
  // up ends at the first one marked already, so each node is marked once.
  if (child->IsElement() || child->elements_below_)
    for (Node* p = this; p && !p->elements_below_; p = p->parent) p->elements_below_ = true;
  // ref's previous pointer is read twice and overwritten last; setting it sooner would lose the
  // neighbour that still has to be linked to child.
  if (ref) {
    child->prev_sibling = ref->prev_sibling;
    child->next_sibling = ref;
    if (ref->prev_sibling)
      ref->prev_sibling->next_sibling = child;
    else
      first_child = child;
    ref->prev_sibling = child;
  } else {
    child->prev_sibling = last_child;
    if (last_child)
      last_child->next_sibling = child;
    else
      first_child = child;
    last_child = child;
  }
}

// The short form of InsertBefore for a node just made: it has no parent, no children and the same
// owner, so neither checks nor a Detach are needed. Calling it with a node that is already in a
// tree would leave the old links in place.
void internal::AppendMade(Node* parent, Node* made) {
  ++parent->owner_->changes_;
  made->parent = parent;
  made->prev_sibling = parent->last_child;
  if (parent->last_child)
    parent->last_child->next_sibling = made;
  else
    parent->first_child = made;
  parent->last_child = made;
  if (made->IsElement())
    for (Node* p = parent; p && !p->elements_below_; p = p->parent) p->elements_below_ = true;
}

void Node::AppendChild(Node* child) {
  InsertBefore(child, nullptr);
}

// Splices the whole child list over in one step, behind the children already here. The order is
// kept and from ends up empty. Nothing happens when from is null, childless, this very node or of
// another document.
void Node::AppendChildrenOf(Node* from) {
  if (!from || from == this || !from->first_child || from->owner() != owner()) return;
  // Moving the children of an ancestor below this node would make a cycle, as one of them holds
  // this node or is it.
  if (from->Contains(this)) return;
  // One step for the whole move, however many children there are.
  ++owner()->changes_;
  bool elements = false;
  // Only the parent pointers have to change child by child; the sibling links inside the list stay
  // as they are.
  for (Node* c = from->first_child; c; c = c->next_sibling) {
    c->PrefetchAhead();
    c->parent = this;
    elements |= c->IsElement() || c->elements_below_;
  }
  if (elements)
    for (Node* p = this; p && !p->elements_below_; p = p->parent) p->elements_below_ = true;
  // Joins the two lists at the seam. from's pointers are cleared last because they are still read
  // here.
  from->first_child->prev_sibling = last_child;
  if (last_child)
    last_child->next_sibling = from->first_child;
  else
    first_child = from->first_child;
  last_child = from->last_child;
  from->first_child = from->last_child = nullptr;
}

void Node::PrependChild(Node* child) {
  // Already in front, or null with no children here: nothing to do, and the change count stays.
  if (child == first_child) return;
  InsertBefore(child, first_child);
}

// Each node goes in just before this one, so the list's order is kept: with x, this, y and the
// list a, b the parent ends up with x, a, b, y. An empty list simply removes this node.
void Node::ReplaceWith(const std::vector<Node*>& nodes) {
  if (!parent) return;
  // Kept aside so that the loop has a fixed target to insert into.
  Node* p = parent;
  for (Node* n : nodes)
    if (n != this) p->InsertBefore(n, this);
  Detach();
}

void Node::Unwrap() {
  if (!parent) return;
  // Passes a snapshot of the children, as moving them out changes the sibling links a live walk
  // would follow. A node without children is just removed.
  ReplaceWith(ChildNodes());
}

// Each Detach moves first_child on to the next child, so the loop ends with an empty list. The
// removed nodes stay alive in the arena.
void Node::RemoveAllChildren() {
  while (first_child) first_child->Detach();
}

// A snapshot that callers can go through while they move or detach the nodes in it.
std::vector<Node*> Node::ChildNodes() const {
  std::vector<Node*> out;
  for (Node* c = first_child; c; c = c->next_sibling) out.push_back(c);
  return out;
}

// Like ChildNodes, with text, comments and other non-elements left out.
std::vector<Node*> Node::Children() const {
  std::vector<Node*> out;
  for (Node* c = first_child; c; c = c->next_sibling)
    if (c->IsElement()) out.push_back(c);
  return out;
}

Document::Document() : Document(nullptr) {}

Document::Document(std::shared_ptr<NodeMemory> memory) : arena_(std::make_unique<Arena>()) {
  // Has to be set before the root is made: the root opens the first chunk, and the destructor
  // returns every chunk by the same rule, to the memory or to the heap.
  arena_->memory = std::move(memory);
  root_ = CreateNode(NodeType::Document, "");
}

const std::shared_ptr<NodeMemory>& Document::Memory() const {
  return arena_->memory;
}

// Defined here, where Arena is a complete type, as the owning pointer needs that to delete it.
Document::~Document() = default;

unsigned Document::NodeCount() const {
  // Counts every node made, the root and detached nodes included, so it does not go down when
  // nodes are removed.
  return arena_->count;
}

namespace {

// Attribute names common enough to share one copy across all documents.
const std::unordered_set<std::string_view>& KnownNames() {
  // The views point at string literals, so an interned name from here outlives any document. A
  // name not listed still works; it costs one copy in each document that uses it. Lookups are
  // exact, so "viewBox" and "viewbox" are two names.
  static const std::unordered_set<std::string_view> names = {"abbr",
                                                             "accept",
                                                             "accept-charset",
                                                             "accesskey",
                                                             "action",
                                                             "align",
                                                             "alink",
                                                             "allow",
                                                             "allowfullscreen",
                                                             "alt",
                                                             "aria-controls",
                                                             "aria-describedby",
                                                             "aria-expanded",
                                                             "aria-haspopup",
                                                             "aria-hidden",
                                                             "aria-label",
                                                             "aria-labelledby",
                                                             "aria-live",
                                                             "aria-selected",
                                                             "async",
                                                             "autocomplete",
                                                             "autofocus",
                                                             "autoplay",
                                                             "background",
                                                             "bgcolor",
                                                             "border",
                                                             "cellpadding",
                                                             "cellspacing",
                                                             "charset",
                                                             "checked",
                                                             "cite",
                                                             "class",
                                                             "clip-rule",
                                                             "color",
                                                             "cols",
                                                             "colspan",
                                                             "content",
                                                             "contenteditable",
                                                             "controls",
                                                             "coords",
                                                             "crossorigin",
                                                             "cx",
                                                             "cy",
                                                             "d",
                                                             "data",
                                                             "data-src",
                                                             "data-srcset",
                                                             "data-id",
                                                             "data-lazy-src",
                                                             "data-original",
                                                             "datatable",
                                                             "datetime",
                                                             "decoding",
                                                             "default",
                                                             "defer",
                                                             "dir",
                                                             "disabled",
                                                             "download",
                                                             "draggable",
                                                             "enctype",
                                                             "face",
                                                             "fill",
                                                             "fill-rule",
                                                             "focusable",
                                                             "for",
                                                             "form",
                                                             "frameborder",
                                                             "headers",
                                                             "height",
                                                             "hidden",
                                                             "high",
                                                             "href",
                                                             "hreflang",
                                                             "http-equiv",
                                                             "id",
                                                             "integrity",
                                                             "is",
                                                             "itemid",
                                                             "itemprop",
                                                             "itemref",
                                                             "itemscope",
                                                             "itemtype",
                                                             "kind",
                                                             "label",
                                                             "lang",
                                                             "language",
                                                             "link",
                                                             "list",
                                                             "loading",
                                                             "loop",
                                                             "low",
                                                             "max",
                                                             "maxlength",
                                                             "media",
                                                             "method",
                                                             "min",
                                                             "minlength",
                                                             "multiple",
                                                             "muted",
                                                             "name",
                                                             "nonce",
                                                             "noshade",
                                                             "nowrap",
                                                             "onclick",
                                                             "onerror",
                                                             "onload",
                                                             "open",
                                                             "optimum",
                                                             "pattern",
                                                             "ping",
                                                             "placeholder",
                                                             "points",
                                                             "poster",
                                                             "preload",
                                                             "property",
                                                             "r",
                                                             "readonly",
                                                             "referrerpolicy",
                                                             "rel",
                                                             "required",
                                                             "rev",
                                                             "reversed",
                                                             "role",
                                                             "rows",
                                                             "rowspan",
                                                             "rx",
                                                             "ry",
                                                             "sandbox",
                                                             "scope",
                                                             "scrolling",
                                                             "selected",
                                                             "shape",
                                                             "size",
                                                             "sizes",
                                                             "slot",
                                                             "span",
                                                             "spellcheck",
                                                             "src",
                                                             "srcdoc",
                                                             "srclang",
                                                             "srcset",
                                                             "start",
                                                             "step",
                                                             "stroke",
                                                             "stroke-linecap",
                                                             "stroke-linejoin",
                                                             "stroke-width",
                                                             "style",
                                                             "summary",
                                                             "tabindex",
                                                             "target",
                                                             "text",
                                                             "title",
                                                             "transform",
                                                             "translate",
                                                             "type",
                                                             "usemap",
                                                             "valign",
                                                             "value",
                                                             "version",
                                                             "viewBox",
                                                             "vlink",
                                                             "width",
                                                             "wrap",
                                                             "x",
                                                             "x1",
                                                             "x2",
                                                             "xlink",
                                                             "xml",
                                                             "xmlns",
                                                             "y",
                                                             "y1",
                                                             "y2",
                                                             "public",
                                                             "system"};
  return names;
}

}  // namespace

// Gives AttributeList a way to the arena, whose type is only defined in this file.
void* ArenaAllocate(Document* doc, size_t bytes) {
  return doc->arena_->Allocate(bytes);
}

// Ends the attributes only, which frees the strings they own. The block itself belongs to the
// arena and is not released here.
AttributeList::~AttributeList() {
  for (Attribute& a : *this) a.~Attribute();
}

// Ensures room for n attributes in all, not n more, and never shrinks. Pointers and references to
// attributes are invalid after it grows.
void AttributeList::Reserve(Document* doc, size_t n) {
  size_t have = block_ ? block_->capacity : 0;
  if (n <= have) return;
  auto* grown = static_cast<Block*>(ArenaAllocate(doc, sizeof(Block) + n * sizeof(Attribute)));
  // size() still reads the old block, so the new one must not be installed until the moves are
  // done.
  grown->size = uint32_t(size());
  grown->capacity = uint32_t(n);
  Attribute* to = grown->items();
  for (Attribute& a : *this) {
    // The new block is raw storage, so each attribute is constructed there by moving, and the
    // emptied one is destroyed at once. The old block stays unused in the arena until the document
    // goes.
    new (to++) Attribute(std::move(a));
    a.~Attribute();
  }
  block_ = grown;
}

// Takes the attribute by value, so one copied from this very list survives the move to a larger
// block.
void AttributeList::Append(Document* doc, Attribute a) {
  size_t n = size();
  // Doubles when full, so without a Reserve the capacity goes 1, 2, 4, 8. Loops that know the
  // count reserve first and leave no outgrown blocks behind.
  if (!block_ || n == block_->capacity) Reserve(doc, n ? 2 * n : 1);
  new (block_->items() + n) Attribute(std::move(a));
  ++block_->size;
}

// Closes the gaps in place and keeps the order. With a, b, c and b to go, c is moved into the
// second slot, the third is destroyed and the size becomes 2. All attributes of that name go,
// should there be several.
void AttributeList::Remove(std::string_view name) {
  Attribute* to = begin();
  for (Attribute& a : *this)
    if (a.name != name) {
      // Until the first match each attribute is already in its place, and moving a string onto
      // itself would not be sure to keep it.
      if (&a != to) *to = std::move(a);
      ++to;
    }
  for (Attribute* a = to; a != end(); ++a) a->~Attribute();
  if (block_) block_->size = uint32_t(to - begin());
}

// Returns the one stored view for a name: equal names give the same address within a document, and
// the view does not depend on the caller's buffer. The shared table is asked first, then this
// document's own names, and only a name in neither is copied.
std::string_view Document::Intern(std::string_view name) {
  Arena& a = *arena_;
  // Builders ask for one name many times in a row (the class of every
  // paragraph): the last answer is kept beside the name it was for.
  if (a.has_last_name && name == a.last_name) return a.last_interned;
  std::string_view stored;
  const auto& known = KnownNames();
  if (auto it = known.find(name); it != known.end())
    stored = *it;
  else if (auto it = a.names.find(name); it != a.names.end())
    stored = *it;
  else
    stored = *a.names.insert(a.name_storage.emplace_back(name)).first;
  // The name is copied, because the argument may be gone by the next call; the answer needs no
  // copy.
  a.last_name.assign(name);
  a.last_interned = stored;
  a.has_last_name = true;
  return stored;
}

// Does not look for an attribute of the same name; SetAttr does that before it comes here. The
// change count and the census are kept up to date.
void Document::AppendAttr(Node* n, std::string_view ns, std::string_view name,
                          std::string_view value) {
  std::string_view stored = Intern(name);
  ++changes_;
  n->attrs.Append(
      this, Attribute{ns.empty() ? std::string_view() : Intern(ns), stored, std::string(value)});
  // Skipped while no census was taken: taking one later reads the attributes from the nodes.
  if (arena_->census) arena_->census->AddAttr(stored, value);
}

// The new node has no parent yet, but is numbered and counted at once. A census in use learns the
// tag here, before the node is attached, because it covers detached elements too.
Node* Document::CreateNode(NodeType type, std::string_view data) {
  Node& n = *arena_->New(this, type, data);  // the text copied once, in place
  if (type == NodeType::Element && arena_->census) arena_->census->AddTag(n.data);
  return &n;
}

const Census& Document::TakeCensus() const {
  Arena& a = *arena_;
  // Asked before every selector walk: once taken, without call_once's setup.
  if (a.census_taken.load(std::memory_order_acquire)) return *a.census;
  // Of several threads asking first, one does the pass and the others wait for it.
  std::call_once(a.census_once, [&a] {
    // A copy of a document may have been given its source's.
    if (a.census) return;
    auto census = std::make_unique<Census>();
    // Goes through the arena and not the tree, so that detached elements, which may be inserted
    // later, are covered as well.
    for (Arena::Chunk& c : a.chunks)
      for (size_t i = 0; i < c.used; ++i)
        if (c.at(i)->IsElement()) census->AddElement(*c.at(i));
    // Installed only when complete, and announced after that; swapping the two steps would let a
    // reader pass the check above and find no census.
    a.census = std::move(census);
    a.census_taken.store(true, std::memory_order_release);
  });
  return *a.census;
}

// The tag is stored as given; it is not lower-cased here.
Node* Document::CreateElement(std::string_view tag, Namespace ns) {
  Node* n = CreateNode(NodeType::Element, tag);
  n->ns = ns;
  return n;
}

Node* Document::CreateText(std::string_view text) {
  return CreateNode(NodeType::Text, text);
}

Node* Document::CreateComment(std::string_view text) {
  return CreateNode(NodeType::Comment, text);
}

// Copies src and all below it into this document and returns the copy detached, whichever document
// src belongs to. The source is only read. If stop fires, the result is a well-formed but
// incomplete tree.
Node* Document::Clone(const Node* src, base::ContextPoll* stop) {
  if (!src) return nullptr;
  // The source's names are interned too, one view per name, so each is
  // looked up here once rather than once per attribute: a few cached pairs
  // of source view and ours, chosen by the source's address.
  // A slot counts once its bit in `filled` is set, so that a copy of a
  // single node (copies are often made node by node) clears no table.
  struct Seen {
    std::string_view from, to;
  };
  union Slots {
    Slots() {}
    std::array<Seen, 32> at;
  } seen;
  // One bit for each of the 32 slots.
  uint32_t filled = 0;
  bool same_document = src->owner() == this;
  auto intern = [&](std::string_view name) {
    // Within one document the view is already the interned one. An empty name, the usual
    // namespace, needs no storage.
    if (name.empty() || same_document) return name;
    // Drops the low four bits, which differ little between aligned addresses: 0x1230 becomes
    // 0x123, or 291, and lands in slot 3.
    size_t i = (reinterpret_cast<uintptr_t>(name.data()) >> 4) % seen.at.size();
    Seen& s = seen.at[i];
    // Address and size together identify an interned name, so no text is compared. On a mismatch
    // the slot is simply overwritten; a lost pair only costs another Intern.
    if (!(filled >> i & 1) || s.from.data() != name.data() || s.from.size() != name.size()) {
      s = {name, Intern(name)};
      filled |= uint32_t(1) << i;
    }
    return s.to;
  };
  auto copy = [&](const Node* s) {
    Node* n = CreateNode(s->type, s->data);
    n->ns = s->ns;
    // The exact count is known, so the list gets one block of the right size and does not grow
    // step by step.
    n->attrs.Reserve(this, s->attrs.size());
    for (const Attribute& a : s->attrs)
      n->attrs.Append(this, Attribute{intern(a.ns), intern(a.name), a.value});
    // A copy within the document carries values the census holds already.
    if (!same_document && n->IsElement() && arena_->census)
      for (const Attribute& a : n->attrs) arena_->census->AddAttr(a.name, a.value);
    return n;
  };
  Node* top = copy(src);
  // Walk the source in pre-order; `cur` is the copy of the node whose
  // children are being copied.
  Node* cur = top;
  // The root of the copy is done, so the walk starts one level down and keeps cur at the copy of
  // the parent of s.
  const Node* s = src->first_child;
  while (s) {
    // Asked before each node, so a stopped copy holds whole nodes only, each with all its
    // attributes.
    if (stop && stop->Done()) break;
    Node* c = copy(s);
    // The copy is new and unattached, which is what AppendMade requires; the checks of
    // InsertBefore are saved for each node.
    internal::AppendMade(cur, c);
    if (s->first_child) {
      cur = c;
      s = s->first_child;
      continue;
    }
    // Climbs until some ancestor has a next sibling, with cur going up in step. No recursion is
    // used, so a very deep tree does not use up the stack.
    while (s != src && !s->next_sibling) {
      s = s->parent;
      cur = cur->parent;
    }
    // Back at the source's root, the walk is over. Its own siblings are not part of the copy, and
    // cur, now above top, is not used again.
    if (s == src) break;
    s = s->next_sibling;
  }
  return top;
}

// Copies the tree below the root. Detached nodes of the source are left out, so the copy may have
// fewer nodes and other node numbers. When ctx ends early, the part copied so far is returned.
std::unique_ptr<Document> CloneDocument(const Document& doc, std::shared_ptr<NodeMemory> memory,
                                        const base::Context& ctx) {
  // With no memory given, the copy draws from the same NodeMemory as the source, or from the heap
  // if the source has none.
  auto out = std::make_unique<Document>(memory ? std::move(memory) : doc.Memory());
  base::ContextPoll stop(ctx);
  for (const Node* c = doc.Root()->first_child; c && !stop.Done(); c = c->next_sibling)
    out->Root()->AppendChild(out->Clone(c, &stop));
  // Set once the nodes are made, so that the copy records none of theirs.
  if (doc.arena_->census_taken.load(std::memory_order_acquire)) {
    // Reads the source's census only after the acquire load saw it complete; a source without one
    // gives the copy none, and the copy can take its own later.
    out->arena_->census = std::make_unique<Census>(*doc.arena_->census);
    out->arena_->census_taken.store(true, std::memory_order_release);
  }
  return out;
}

namespace {

// Builds <html><head></head><body></body></html> below top; the body.
Node* FragmentShell(Document& doc, Node* top) {
  // Attached from the top down, head before body, so that the lookups by child name below find
  // both.
  Node* html = doc.CreateElement("html");
  Node* body = doc.CreateElement("body");
  top->AppendChild(html);
  html->AppendChild(doc.CreateElement("head"));
  html->AppendChild(body);
  return body;
}

// Joins text as a parser would: one text node between two other nodes, and
// none empty.
void JoinTexts(Node* body) {
  for (Node* n = body; n;) {
    if (n->IsText()) {
      // Takes in every text node that follows directly, so "a", "" and "b" become one node "ab".
      // The absorbed nodes are detached but stay in the arena.
      while (n->next_sibling && n->next_sibling->IsText()) {
        Node* next = n->next_sibling;
        n->data += next->data;
        next->Detach();
      }
      if (n->data.empty()) {
        // Found before the Detach, which clears the links this step follows.
        Node* after = n->NextSkippingChildren(body);
        n->Detach();
        n = after;
        continue;
      }
    }
    n = n->NextInTree(body);
  }
}

}  // namespace

// Copies the nodes into a new document, so the originals and their document stay as they were. The
// copies become children of body in the order given. A null entry is skipped, as Clone returns
// null for it and AppendChild ignores that.
std::unique_ptr<Document> FragmentDocument(const std::vector<const Node*>& nodes) {
  auto out = std::make_unique<Document>();
  Node* body = FragmentShell(*out, out->Root());
  for (const Node* n : nodes) body->AppendChild(out->Clone(n));
  // Runs once all are in place, since text nodes from separate entries can now be neighbours.
  JoinTexts(body);
  return out;
}

// Moves the nodes instead of copying them: they leave their old parents, and pointers to them stay
// valid. InsertBefore ignores nodes of another document, so those do not arrive.
Node* MoveToFragment(Document& doc, const std::vector<Node*>& nodes) {
  // A second node of type Document in the same arena, not attached to the document's root, so
  // walks from Root() do not reach it.
  Node* top = doc.CreateNode(NodeType::Document, "");
  Node* body = FragmentShell(doc, top);
  for (Node* n : nodes) body->AppendChild(n);
  // May change or detach the moved text nodes themselves: the first of a run takes the text of the
  // rest.
  JoinTexts(body);
  return top;
}

namespace {
// Looks at direct children only and compares the tag exactly. Null in gives null out, which lets
// Head and Body pass on a missing html element without a check.
Node* FirstChildNamed(const Node* p, std::string_view tag) {
  if (!p) return nullptr;
  for (Node* c = p->first_child; c; c = c->next_sibling)
    if (c->IsElement() && c->data == tag) return c;
  return nullptr;
}
}  // namespace

// Searched anew on each call and not stored, so the answer follows changes to the tree; null when
// the root has no such child.
Node* Document::HtmlElement() const {
  return FirstChildNamed(root_, "html");
}
Node* Document::Head() const {
  return FirstChildNamed(HtmlElement(), "head");
}
Node* Document::Body() const {
  return FirstChildNamed(HtmlElement(), "body");
}

}  // namespace quarn::lib::html
