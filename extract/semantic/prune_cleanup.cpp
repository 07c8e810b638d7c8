// The final clean-up after the pruning passes: layout tables become
// blocks, headings with nothing after them go, and side-by-side items are
// spaced.
#include "extract/semantic/prune_cleanup.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/rules.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_title.h"
#include "extract/semantic/semantic_words.h"
#include "extract/tables.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;
using namespace semantic_detail;

void unwrapLayoutTables(Node* root, const DropTraceFunc& trace, const Context& ctx) {
  base::ContextPoll stop(ctx);
  for (Node* t : QUARN_SEL("table").MatchAll(root, &stop)) {
    if (stop.Done()) return;
    if (isDataTable(t)) continue;
    report(reason::layout_table, t, trace);
    for (Node* e : QUARN_SEL("thead, tbody, tfoot, tr, td, th, caption").MatchAll(t, &stop))
      e->Rename("div");
    t->Rename("div");
  }
}

// Whether the children of e are a row of items set side by side: two or
// more spans of one class list and nothing else, not even white space
// between them, each holding text, most of them two characters or more
// ("1994", "2h 22m", "R" under a film's title; "SKU: 1234", "MFR: 99").
// The page spaces them with its style sheet; without a space the words
// run together. Only a div or a list item holds such a row: the runs of
// one styled paragraph, which may split a word, sit in a paragraph or a
// span, and a word split into letters has one character in each.
struct SideBySideItems {
  // The fewest items of a row.
  int fewest_items = 2;
  // The characters of an item that make it longer than a letter, and the
  // share of the row's items longer than that (more than it).
  size_t item_chars = 2;
  double longer_share = 0.5;
  // The nodes of an item looked at for its text.
  int looked_nodes = 16;
};
constexpr SideBySideItems kSideBySideItems;

bool sideBySideItems(const Node* e) {
  if (!e->Is("div") && !e->Is("li")) return false;
  int items = 0, longer = 0;
  const std::string* cls = nullptr;
  for (const Node* c = e->first_child; c; c = c->next_sibling) {
    if (c->type == html::NodeType::Comment) continue;
    if (!c->IsElement() || !c->Is("span")) return false;
    const std::string* own = c->Attr("class");
    static const std::string none;
    if (!own) own = &none;
    if (cls && *own != *cls) return false;
    cls = own;
    // An item is a short run of text: a look at its first few nodes
    // tells, and keeps the test from walking a large subtree again for
    // every row around it.
    size_t chars = 0;
    int looked = 0;
    for (const Node* t = c->first_child;
         t && chars < kSideBySideItems.item_chars && looked < kSideBySideItems.looked_nodes;
         t = t->NextInTree(c), ++looked)
      if (t->IsText()) chars += base::TrimSpace(t->data).size();
    if (chars == 0) return false;
    ++items;
    if (chars >= kSideBySideItems.item_chars) ++longer;
  }
  return items >= kSideBySideItems.fewest_items && longer > kSideBySideItems.longer_share * items;
}

namespace {

bool wordByte(unsigned char c) {
  return std::isalnum(c) || c >= 0x80;
}

}  // namespace

// "named-fields": whether the children of e are a row of fields, each a
// span of a class of its own, run together with nothing between them:
// a label and its value ("Publisher" "Houghton Mifflin"), a brand and
// the product's name ("HOKA" "Clifton 10"), which the style sheet sets
// apart. Each field is a short text that opens with a letter or digit,
// and each but the last closes with one, so the tokens of a line of code
// ("foo" "(") and a word's letters set one by one never read as fields. Only a block, a list
// item, a heading or an element standing for one holds such a row, and
// never one inside code.
struct NamedFields {
  int field_look = 16;     // nodes a field holds at most
  size_t field_bytes = 2;  // the fewest bytes of a field's text
  int fewest_fields = 2;   // the fewest fields of a row
};
constexpr NamedFields kNamedFields;

bool namedFields(const Node* e) {
  // The first field, before the element's own test: most elements open
  // with text or a block.
  const Node* first = e->first_child;
  while (first && first->type == html::NodeType::Comment) first = first->next_sibling;
  if (!first || !first->Is("span")) return false;
  if (!html::Is(e, QUARN_SEL("div, li, dt, dd, h1, h2, h3, h4, h5, h6, [role=heading]")))
    return false;
  int items = 0;
  bool closed = true;  // the field before closes with a letter or digit
  for (const Node* c = e->first_child; c; c = c->next_sibling) {
    if (c->type == html::NodeType::Comment) continue;
    if (!closed || !c->IsElement() || !c->Is("span") || c->AttrOr("class").empty()) return false;
    std::optional<std::string> text = shortText(c, kNamedFields.field_look);
    if (!text) return false;
    std::string_view t = base::TrimSpace(*text);
    if (t.size() < kNamedFields.field_bytes || t.size() != text->size() || !wordByte(t.front()))
      return false;
    closed = wordByte(t.back());
    ++items;
  }
  return items >= kNamedFields.fewest_fields && !html::Closest(e, QUARN_SEL("pre, code"));
}

void spaceSideBySideItems(Node* root, const Context& ctx) {
  if (!root) return;
  // Both kinds of row are made of spans: a page that never had one (its
  // census) has no row.
  if (const html::Document* d = root->owner(); d && !d->TakeCensus().MayHaveTag("span")) return;
  base::ContextPoll stop(ctx);
  std::vector<Node*> rows;
  for (Node* n = root; n && !stop.Done(); n = n->NextTowardElements(root))
    if (n->IsElement() && (sideBySideItems(n) || namedFields(n))) rows.push_back(n);
  if (stop.Done()) return;
  for (Node* row : rows) {
    std::vector<Node*> items;
    for (Node* c = row->first_child; c; c = c->next_sibling)
      if (c->IsElement()) items.push_back(c);
    for (size_t i = 1; i < items.size(); ++i)
      row->InsertBefore(root->owner()->CreateText(" "), items[i]);
  }
}

namespace {

// The most levels between a heading and the entry of a list it titles.
constexpr int kEntryHeadingDepth = 6;
// A heading of at least this many words is a paragraph set in heading
// markup (a page that writes its whole text as an h2), content of its own
// and no orphan, whatever follows it.
constexpr int kTextHeadingWords = 30;

// Whether heading h, with nothing after it, closes the last entry of a
// list: it links to the entry (it holds a link or sits in one), and an
// ancestor of it (within kEntryHeadingDepth levels) follows a sibling of
// its tag and first class that holds a heading of h's tag, and holds more
// than h. A card that puts its title last ends the root with it, and is no
// section whose text went (whose heading links nowhere, or stands alone).
bool closesLastEntry(const Node* h, const Node* root) {
  if (!html::FindFirst(h, QUARN_SEL("a[href]")) && !html::Closest(h, QUARN_SEL("a[href]")))
    return false;
  int depth = 0;
  for (const Node* p = h->parent; p && p != root && depth < kEntryHeadingDepth;
       p = p->parent, ++depth) {
    const Node* s = p->PrevElementSibling();
    if (!s || s->Tag() != p->Tag() || firstClass(s) != firstClass(p)) continue;
    bool titled = false;
    for (const Node* n = s->first_child; n && !titled; n = n->NextInTree(s))
      titled = n->IsElement() && n->Tag() == h->Tag();
    if (!titled) continue;
    // The entry keeps more than its title (its picture, its blurb): a
    // module whose body went holds its heading alone.
    for (const Node* n = p->first_child; n;) {
      if (n == h) {
        n = n->NextSkippingChildren(p);
        continue;
      }
      if ((n->IsText() && wordsIn(n->data) >= 1) || (n->IsElement() && n->Is("img"))) return true;
      n = n->NextInTree(p);
    }
  }
  return false;
}

}  // namespace

namespace {

// The node before n in root's subtree in document order (pre-order); null
// before root.
Node* previousInTree(Node* n, const Node* root) {
  if (n == root) return nullptr;
  Node* p = n->prev_sibling;
  if (!p) return n->parent;
  while (p->last_child) p = p->last_child;
  return p;
}

// The most levels a heading's closing block is looked for above it.
constexpr int kClosingBlockDepth = 8;

// Whether some node of the siblings' subtrees after child (before it when
// !after) is content.
template <typename IsContent>
bool contentBeside(const Node* child, bool after, const IsContent& isContent) {
  for (const Node* s = after ? child->next_sibling : child->prev_sibling; s;
       s = after ? s->next_sibling : s->prev_sibling)
    for (const Node* n = s; n; n = n->NextInTree(s))
      if (isContent(n)) return true;
  return false;
}

// A heading's text as its copies are compared: lower-cased, without its
// digits (a count: "3 Comments" and "Comments"), runs of white space made
// one space.
std::string headingKey(const Node* h) {
  std::string key;
  for (char c : h->Text()) {
    if (c >= '0' && c <= '9') continue;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!key.empty() && key.back() != ' ') key.push_back(' ');
      continue;
    }
    key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// The block heading h closes over nothing, or null: the nearest block
// above it that holds content before it and none after it, where on the
// way up h stands over a body that shows nothing (a comment box whose form
// and button went, under each answer of a thread; an empty heading is no
// body). A heading that links (a card's title) is an entry's, and a block
// whose content stops at a heading with no body under it is a layout's
// column.
template <typename IsContent>
const Node* blockClosedOverNothing(const Node* h, const Node* root, const IsContent& isContent) {
  if (html::FindFirst(h, QUARN_SEL("a[href]")) || html::Closest(h, QUARN_SEL("a[href]")))
    return nullptr;
  bool emptied = false;
  const Node* child = h;
  for (int depth = 0; child != root && child->parent && depth < kClosingBlockDepth;
       child = child->parent, ++depth) {
    if (contentBeside(child, true, isContent)) return nullptr;
    for (const Node* s = child->next_sibling; s && !emptied; s = s->next_sibling)
      emptied =
          s->IsElement() && headingLevel(s) == 0 && !s->Is("br") && !s->Is("hr") && !s->Is("wbr");
    if (contentBeside(child, false, isContent)) return emptied ? child->parent : nullptr;
  }
  return nullptr;
}

// Whether block (or an ancestor of it, within kEntryHeadingDepth levels
// under root) stands beside a sibling of its tag and first class that holds
// a heading of the same key: the label closes each post of a series (a
// reviewer's name, a folded question's heading closes its card alone).
bool labelOfEachPost(const Node* block, const Node* root, const std::string& key) {
  int depth = 0;
  for (const Node* p = block; p && p != root && depth < kEntryHeadingDepth;
       p = p->parent, ++depth) {
    for (const Node* s : {p->PrevElementSibling(), p->NextElementSibling()}) {
      if (!s || s->Tag() != p->Tag() || firstClass(s) != firstClass(p)) continue;
      for (const Node* n = s; n; n = n->NextTowardElements(s))
        if (headingLevel(n) != 0 && headingKey(n) == key) return true;
    }
  }
  return false;
}

}  // namespace

// A heading (or a trailing label) is an orphan when no content follows
// its subtree in the root. The content last in document order is found
// from the end; only its ancestors, it and what follows it have no
// content after them.
void dropOrphanHeadings(Node* root, const std::string& title, const std::string& ogTitle,
                        const DropTraceFunc& trace, const Context& ctx, bool keepLastEntryHeading) {
  base::ContextPoll stop(ctx);
  auto isContent = [](const Node* n) {
    if (n->IsText()) return wordsIn(n->data) >= 1;
    return n->IsElement() &&
           (n->Is("img") || n->Is("pre") || n->Is("table") || n->Is("figure") || n->Is("picture"));
  };
  Node* last = root;
  while (last->last_child) last = last->last_child;
  Node* content = last;
  while (content && !isContent(content)) {
    if (stop.Done()) return;
    content = previousInTree(content, root);
  }
  std::vector<Node*> orphans;
  // The nodes with no content after their subtree, in document order.
  std::vector<Node*> candidates;
  if (content)
    for (Node* a = content; a != root; a = a->parent) candidates.push_back(a->parent);
  std::reverse(candidates.begin(), candidates.end());
  for (Node* n = content ? content : root; n; n = n->NextTowardElements(root)) {
    if (stop.Done()) return;
    if (n->IsElement()) candidates.push_back(n);
  }

  for (Node* n : candidates) {
    if (stop.Done()) return;
    if (!n->IsElement() || (headingLevel(n) == 0 && !trailingLabel(n))) continue;
    if (holdsTitle(n, title, ogTitle)) continue;
    if (headingLevel(n) != 0 && wordsIn(n->Text()) >= kTextHeadingWords) continue;
    if (headingLevel(n) != 0 && keepLastEntryHeading && closesLastEntry(n, root))
      report(reason::last_entry_heading_keep, n, trace);
    else
      orphans.push_back(n);
  }
  // And the headings, before it too, that close their post's block over
  // nothing with a label each post repeats (each answer's "Comments" box).
  std::unordered_map<std::string, int> labels;
  std::vector<std::pair<Node*, std::string>> headings;
  for (Node* n = root; n; n = n->NextTowardElements(root)) {
    if (stop.Done()) return;
    if (headingLevel(n) == 0) continue;
    std::string key = headingKey(n);
    if (key.empty()) continue;
    ++labels[key];
    headings.emplace_back(n, std::move(key));
  }
  std::unordered_set<const Node*> dropped(orphans.begin(), orphans.end());
  for (const auto& [n, key] : headings) {
    if (stop.Done()) return;
    if (labels[key] < 2 || dropped.contains(n) || holdsTitle(n, title, ogTitle) ||
        wordsIn(n->Text()) >= kTextHeadingWords)
      continue;
    if (const Node* block = blockClosedOverNothing(n, root, isContent);
        block && labelOfEachPost(block, root, key))
      dropped.insert(n);
  }
  if (dropped.size() == orphans.size()) {
    for (Node* n : orphans) drop(std::string(reasonName(reason::orphan_heading)), n, trace);
    return;
  }
  // In document order, as the others.
  orphans.clear();
  for (Node* n = root; n; n = n->NextTowardElements(root))
    if (dropped.contains(n)) orphans.push_back(n);
  for (Node* n : orphans) drop(std::string(reasonName(reason::orphan_heading)), n, trace);
}

namespace semantic_detail {

void pruner::unwrapTables() {
  unwrapLayoutTables(root, *trace, *ctx);
}

void pruner::dropOrphans() {
  dropOrphanHeadings(root, title, og_title, *trace, *ctx, on(ruleId::last_entry_heading_keep));
}

void pruner::spaceItems() {
  spaceSideBySideItems(root, *ctx);
}

}  // namespace semantic_detail

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::layout_tables, QUARN_RULE_NAMES(pruner::unwrapTables), ""},
    {ruleId::orphan_headings, QUARN_RULE_NAMES(pruner::dropOrphans), ""},
    {ruleId::side_by_side_items, QUARN_RULE_NAMES(pruner::spaceItems, sideBySideItems, namedFields),
     QUARN_RULE_NAMES(kSideBySideItems, kNamedFields)},
    {ruleId::last_entry_heading_keep, QUARN_RULE_NAMES(dropOrphanHeadings, closesLastEntry), ""},
};

std::span<const RuleSite> cleanupRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
