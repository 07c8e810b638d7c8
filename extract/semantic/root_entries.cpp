// Lists of alike entries as the root rules read them.
#include "extract/semantic/root_entries.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "extract/rules.h"
#include "extract/semantic/limits.h"
#include "extract/semantic/semantic_grid.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_words.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace semantic_detail {

// Whether cur's children hold a list of alike entries; next is the child
// to follow down when they do not (null when no child holds enough).
// frame, when given, holds the words of the page's frame (its outermost
// nav, header and footer blocks) inside each element: a wrapper's words
// are then counted without them.
// a == b, inline: the test runs once for each child of a long row.
inline bool sameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool entriesBelow(const Node* cur, const Tallies& t, Node*& next,
                  const std::unordered_map<const Node*, int>* frame) {
  const EntryList& rule = kEntryList;
  auto words = [&](const Node* n) {
    int w = t.words(n);
    if (frame)
      if (auto at = frame->find(n); at != frame->end()) w -= at->second;
    return w;
  };
  int w = words(cur);
  // entries and their words, by tag and first class name
  std::map<std::string, std::pair<int, int>, std::less<>> groups;
  std::string key;
  // The group of the last entry, by its tag and first class: a run of
  // alike siblings is counted without building its key again.
  std::pair<int, int>* last = nullptr;
  std::string_view lastTag, lastClass;
  // The whole class value lastClass was read from: the same value has the
  // same first class.
  std::string_view lastValue;
  next = nullptr;
  // A node with no element below has no element child: its other children
  // (a long run of text and comments) are not stepped over one by one.
  Node* start = cur->MayHaveElementsBelow() ? cur->FirstElementChild() : nullptr;
  for (Node* c = start; c; c = c->NextElementSibling()) {
    int cw = words(c);
    // A child without words is neither followed nor an entry: the frame
    // tests, which match selectors, are left for the others.
    if (cw == 0) continue;
    if (t.frame(c) || t.chrome(c)) continue;
    if (w > 0 && cw >= rule.wrapper_share * w && (!next || cw > t.words(next))) next = c;
    const std::string* cls = c->Attr("class");
    std::string_view value = cls ? std::string_view(*cls) : std::string_view();
    std::string_view tag = c->Tag();
    // The last entry's tag and whole class value: the same group.
    const bool same = last && sameBytes(value, lastValue) && sameBytes(tag, lastTag);
    lastValue = value;
    std::string_view first = same ? lastClass : base::FirstField(value);
    if (!same && (!last || tag != lastTag || first != lastClass)) {
      key.assign(tag).append(".").append(first);
      auto at = groups.find(key);
      if (at == groups.end()) at = groups.emplace(key, std::pair<int, int>()).first;
      last = &at->second;
      lastTag = tag;
      lastClass = first;
    }
    ++last->first;
    last->second += cw;
  }
  for (auto& [sig, g] : groups)
    if (g.first >= rule.fewest_entries && g.second >= rule.entries_share * w) return true;
  return false;
}

// The list of alike entries e is or wraps, or null.
const Node* entryListIn(const Node* e, const Tallies& t,
                        const std::unordered_map<const Node*, int>* frame) {
  const Node* cur = e;
  for (int level = 0; cur && level < kEntryList.wrapper_levels; ++level) {
    Node* next = nullptr;
    if (entriesBelow(cur, t, next, frame)) return cur;
    cur = next;
  }
  return nullptr;
}

// Whether the block the descent would keep before a grid of teasers reads
// as the page's text rather than as one more list of links (related
// searches, a category menu), which the grid must not give way to.
bool readsAsText(const Node* text, const Tallies& t) {
  return t.density(text) <= kRootRules.text_link_density;
}

// Whether c is one entry of a list of alike entries (three or more
// siblings of its tag and first class name holding words) that holds under
// 60% of the list's prose: a result or product list is the page's content
// as a whole, not its longest entry.
bool oneEntryOfMany(const Node* c, const Node* list, const Tallies& t) {
  if (t.prose(c) >= kRootRules.one_entry_share * t.prose(list)) return false;
  auto firstClass = [](const Node* n) {
    const std::string* cls = n->Attr("class");
    return base::FirstField(cls ? *cls : std::string_view());
  };
  std::string_view cls = firstClass(c);
  int alike = 0;
  for (const Node* s = list->first_child; s && alike < kRootRules.alike_entries;
       s = s->next_sibling)
    if (s->IsElement() && s->Tag() == c->Tag() && t.words(s) > 0 && firstClass(s) == cls) ++alike;
  return alike >= kRootRules.alike_entries;
}

// Whether c is one panel of a set of tabs: the page's content is the set,
// whichever tab it shows first.
bool oneTabOfMany(const Node* c) {
  int seen = 0;
  for (const Node* s = c->parent->FirstElementChild(); s && seen < kTabPanelsLooked;
       s = s->NextElementSibling(), ++seen)
    if (s != c && s->Tag() == c->Tag() && tabbedPanel(s)) return true;
  return false;
}

// The prose of e outside those of its children that are chrome landmarks
// or hidden: a wrapper of off-canvas drawers (a cart, a sign-in panel)
// that the page keeps hidden until a button opens one shows no text.
int shownProse(const Node* e, const Tallies& t) {
  int p = t.prose(e);
  for (const Node* c = e->first_child; c; c = c->next_sibling)
    if (c->IsElement() && chromeLandmark(c)) p -= t.prose(c);
  return p;
}

// "entry-list-root" (kEntryList): the root of a page the other rules find
// none in, when its list of entries is the page.
Node* entryListRootWith(html::Document& doc, const Tallies& t, const Context& ctx) {
  const EntryList& rule = kEntryList;
  Node* body = html::FindFirst(doc.Root(), QUARN_SEL("body"));
  if (!body) return nullptr;
  // The page's words outside its frame (outermost frame blocks only).
  long frame = 0;
  std::unordered_map<const Node*, int> frameIn;  // frame words inside each element
  for (Node* f : html::Find(body, QUARN_SEL("nav, header, footer"), ctx)) {
    bool nested = false;
    for (const Node* p = f->parent; p && p != body && !nested; p = p->parent) nested = pageFrame(p);
    if (nested) continue;
    frame += t.words(f);
    for (const Node* p = f->parent; p; p = p == body ? nullptr : p->parent)
      frameIn[p] += t.words(f);
  }
  long pageWords = t.words(body) - frame;
  const Node* list = entryListIn(body, t, &frameIn);
  if (!list || list == body || t.words(list) < kHubShare * pageWords) return nullptr;
  // Entries of their own prose (a thread's posts, a table of paragraphs, a
  // column of stories) are read by the other rules and readability.
  if (t.prose(list) >= rule.prose_share * t.words(list)) return nullptr;
  Node* root = const_cast<Node*>(list);
  while (root->parent && root->parent != body && root->parent->IsElement() &&
         !pageFrame(root->parent) && t.words(root->parent) <= rule.widen_ratio * t.words(list))
    root = root->parent;
  return root;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::one_entry_of_many, QUARN_RULE_NAMES(oneEntryOfMany, oneTabOfMany),
     QUARN_RULE_NAMES(kRootRules.one_entry_share)},
    {ruleId::entry_list_root, QUARN_RULE_NAMES(entryListRootWith),
     QUARN_RULE_NAMES(kEntryList, kHubShare)},
};

}  // namespace semantic_detail

std::span<const RuleSite> rootEntriesRuleSites() {
  return semantic_detail::kRuleSites;
}

}  // namespace quarn::extract
