// Card titles and tab panels, as the root rules and the passes read a
// grid of cards.
//
// Thread safety: pure functions over the nodes they read.
#pragma once

#include <string>

#include "lib/html/dom.h"

namespace quarn::extract {

namespace semantic_detail {

// Whether e is one of a set of tab panels the page switches between by a
// data attribute: a sibling of its tag sharing a class name holds that
// attribute with another value, and a short control in a block before e
// (a tab's label) holds e's name and value.
// Only the first kTabPanelsLooked siblings are looked at, a bounded cost.
bool tabbedPanel(const lib::html::Node* e);
inline constexpr int kTabPanelsLooked = 16;
// A panel's tab strip sits in the kTabStripBlocks blocks before it, each
// looked at for kTabStripNodes nodes, and names the panel by a label of
// at most kTabLabelWords words.
inline constexpr int kTabStripBlocks = 4;
inline constexpr int kTabStripNodes = 200;
inline constexpr int kTabLabelWords = 5;

// A card title is a heading (h2 to h4) with a class that holds a link
// or sits in one; its signature is its tag and class list (empty for a
// heading without a class, or an element that is no such heading).
std::string titleSignature(const lib::html::Node* h);
bool linkedHeading(const lib::html::Node* h);
// The signature most of e's card titles share, when at least fewest
// carry it and every heading of e that carries it is a card title; else
// empty.
std::string cardTitleSignature(const lib::html::Node* e, int fewest);
// How many card titles of that signature e holds; 0 when a heading of e
// carries the signature and links nowhere.
int cardTitlesOf(const lib::html::Node* e, const std::string& signature);

}  // namespace semantic_detail

}  // namespace quarn::extract
