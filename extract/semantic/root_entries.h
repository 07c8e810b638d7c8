// Lists of alike entries with little prose of their own as the root
// rules read them (kEntryList): the list beside the prose the descent
// does not step past, one entry or tab of many, and the root of a page
// that is its list (entryListRootWith).
// Thread safety: the functions only read the nodes; the record is a
// constant.
#pragma once

#include <span>

#include "extract/rules.h"
#include "extract/semantic/root_tallies.h"
#include "lib/base/context.h"
#include "lib/html/dom.h"

namespace quarn::extract {

namespace semantic_detail {

// A list of alike entries with little prose of their own (a shop's
// products, a directory's links, a ranking, search results): the page's
// content as a whole where the descent, which follows prose, finds little
// of it. The prose descent does not step past such a list to a shorter
// block of more prose beside it ("entries-beside"), and a page the
// descent finds no root in is rooted at its list ("entry-list-root").
struct EntryList {
  // Children of one tag and first class, holding words, that make a list,
  // and the share of the list's words they hold.
  int fewest_entries = 4;
  double entries_share = 0.6;
  // A wrapper is followed down to the child holding this share of its
  // words or more, for at most so many levels.
  double wrapper_share = 0.5;
  int wrapper_levels = 16;
  // "entries-beside": the block of most prose holds under a story's
  // prose (kStoryWords) and fewer words than the list's block, whose
  // link density is at most kLinkHeavy.
  // "entry-list-root": the list holds kHubShare of the page's words
  // outside its frame, its entries' prose is under prose_share of its
  // words, and the root widens to the ancestors that hold at most
  // widen_ratio times its words (its heading and introduction).
  double prose_share = 0.5;
  double widen_ratio = 1.5;
};
constexpr EntryList kEntryList;

// The list of alike entries in or below e, or null; frame, when given,
// holds the words of the page's frame inside each element.
const Node* entryListIn(const Node* e, const Tallies& t,
                        const std::unordered_map<const Node*, int>* frame = nullptr);
// Whether a text node reads as text of its own, not an entry's label.
bool readsAsText(const Node* text, const Tallies& t);
// Whether c is one entry, or one tab, of many alike in list (one-entry-of-many).
bool oneEntryOfMany(const Node* c, const Node* list, const Tallies& t);
bool oneTabOfMany(const Node* c);
// The prose of e without that of its chrome landmarks.
int shownProse(const Node* e, const Tallies& t);
// The root of a page the other rules find none in, when its list of
// entries is the page (entry-list-root).
Node* entryListRootWith(lib::html::Document& doc, const Tallies& t, const Context& ctx);

}  // namespace semantic_detail

// The registry's rows whose functions and records root_entries.cpp defines (rules.h).
std::span<const RuleSite> rootEntriesRuleSites();

}  // namespace quarn::extract
