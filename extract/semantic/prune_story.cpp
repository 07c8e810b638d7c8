// The story's container: the blocks after it in the root (story-tail) and
// the template's lines before it (story-lead).
//
// A landmark root (main, the article element) holds what the site's
// template sets after the story as well as the story: its questions and
// answers, its service cards, a sign-up box, a disclaimer, the links of a
// paper's tools. Each is prose enough for the passes before to keep. The
// story itself stands in one container, the lowest element holding most
// of the root's prose; what follows that container in the root, outside
// it, is no part of the story when the container reads as one; nor is
// what stands before it, but the story's title.
#include <vector>

#include "extract/semantic/limits.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_words.h"
#include "lib/html/selection.h"

namespace quarn::extract::semantic_detail {

namespace {

// Whether n, after the story's container or one of its wrappers a, is one
// of a run of blocks shaped as a is (a thread's posts, a guide's sections):
// the same first class, or the same tag when neither has a class.
bool shapedAs(const Node* n, const Node* a) {
  std::string cls = firstClass(n);
  if (cls.empty()) return n->Tag() == a->Tag() && firstClass(a).empty();
  return cls == firstClass(a);
}

// Whether n opens with the list that the story's container e ends in,
// carried on in a block of its own (a column of the same list's entries
// beside a picture): the container's last element and n's first leaf
// block are lists of one tag.
bool continuesList(const Node* n, const Node* e) {
  const Node* last = e->LastElementChild();
  if (!last || !lib::html::Is(last, QUARN_SEL("ul, ol"))) return false;
  const Node* first = n->FirstElementChild();
  while (first && !first->Is("ul") && !first->Is("ol") && first->FirstElementChild() &&
         !lib::html::Is(first, QUARN_SEL("p, h1, h2, h3, h4, h5, h6, table")))
    first = first->FirstElementChild();
  return first && first->Tag() == last->Tag();
}

}  // namespace

// The blocks before the story's container in the root: a crumb trail, a
// share bar, the date and reading-time lines, a category label, a sign-up
// strip. A heading among them is the story's title and stays, and so do
// the blocks holding no words (a hero picture); a block holding a heading
// is opened and its other blocks weighed alone, in the page's order. A
// paragraph before the container says the story begins outside it (a
// standfirst, an opening paragraph set apart): it and what follows it
// stay, and of what stands before it only the short lines go (the byline,
// the reading time and the category over a standfirst; not a product's
// price and chosen colour).
void pruner::dropStoryLead(Node* story, const StatsTable& m, const NodeSet& paging) {
  const StoryTail& row = kStoryTail;
  auto tally = [&](const Node* n) {
    const Stats* s = m.find(n);
    return s ? *s : Stats{};
  };
  std::vector<Node*> lead, open;
  for (Node* a = story; a != root; a = a->parent)
    for (Node* n = a->prev_sibling; n; n = n->prev_sibling)
      if (n->IsElement()) open.push_back(n);
  bool whole = true;  // no paragraph of the story's stands in the lead
  while (!open.empty()) {
    Node* n = open.back();
    open.pop_back();
    Stats s = tally(n);
    if (paging.contains(n)) return;
    if (s.words == 0 || lib::html::Is(n, QUARN_SEL("h1, h2, h3, h4, h5, h6"))) continue;
    if (s.heading && !n->Is("p")) {
      // Prose under the title (a standfirst): the story begins here.
      if (s.prose >= row.paragraph_words) whole = false;
      for (Node* k = n->last_child; k; k = k->prev_sibling)
        if (k->IsElement()) open.push_back(k);
      continue;
    }
    if ((n->Is("p") && s.words >= row.paragraph_after_words) || s.prose >= row.paragraph_words) {
      whole = false;
      break;
    }
    lead.push_back(n);
  }
  for (Node* n : lead)
    if (whole || (!product && tally(n).words <= row.lead_line_words)) drop(reason::story_lead, n);
}

void pruner::dropStoryTail() {
  const StoryTail& row = kStoryTail;
  // A page laid out without sectioning elements has its answer weighed
  // against readability's article and cut to the story's extent instead.
  if (!lib::html::Has(doc->Root(), QUARN_SEL("main, article, section, nav, header, footer, aside")))
    return;
  StatsTable m;
  tallyTree(root, m, *ctx);
  auto tally = [&](const Node* n) {
    const Stats* s = m.find(n);
    return s ? *s : Stats{};
  };
  int total = tally(root).prose;
  if (total < row.least_prose) return;
  // The lowest element holding the share of the root's prose.
  Node* story = root;
  for (;;) {
    Node* best = nullptr;
    for (Node* k = story->first_child; k; k = k->next_sibling)
      if (k->IsElement() && (!best || tally(k).prose > tally(best).prose)) best = k;
    if (!best || tally(best).prose < row.container_share * total) break;
    story = best;
  }
  // A list or a table holding the prose is a listing's entries, no story.
  if (story == root || lib::html::Is(story, QUARN_SEL("ul, ol, dl, table, tbody"))) return;
  int paragraphs = 0;
  for (Node* p : lib::html::Find(story, QUARN_SEL("p"), *ctx))
    if (tally(p).words >= row.paragraph_words) ++paragraphs;
  if (paragraphs < row.story_paragraphs) return;
  // A grid the page's pagination follows is the listing itself: the tail
  // holding one, or standing inside one, stays. The grids and the
  // elements above them are marked once (each climb stops at a mark).
  NodeSet paging;
  if (paged)
    for (const Node* g : *paged)
      for (const Node* a = g; a && a != root && paging.insert(a).second;) a = a->parent;
  for (const Node* a = story; a != root; a = a->parent)
    if (paged && paged->contains(a)) return;
  dropStoryLead(story, m, paging);
  std::vector<Node*> tail;
  for (Node* a = story; a != root; a = a->parent)
    for (Node* n = a->next_sibling; n; n = n->next_sibling) {
      if (!n->IsElement()) continue;
      // One of a run of alike blocks: the story's container is one of
      // them, not the story.
      if (shapedAs(n, a) && tally(n).prose > 0) return;
      // A paragraph after it: the container is a part of the text (a
      // chart, a box the story sets among its paragraphs), or the story
      // closes outside it.
      if (n->Is("p") && tally(n).words >= row.paragraph_after_words) return;
      // The story's closing list carried on in the next block: the text
      // goes on there.
      if (a == story && tail.empty() && continuesList(n, story)) return;
      if (paging.contains(n)) return;
      tail.push_back(n);
    }
  for (Node* n : tail) drop(reason::story_tail, n);
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::story_tail, QUARN_RULE_NAMES(pruner::dropStoryTail), QUARN_RULE_NAMES(kStoryTail)},
};

std::span<const RuleSite> storyRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
