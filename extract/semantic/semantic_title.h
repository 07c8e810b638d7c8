// The page's title as the semantic strategy reads it: the titles a page
// gives, whether an element holds them, and the title the answer carries.
//
// Thread safety: reads the page only (rescueTitle changes the page it is
// handed); safe on separate documents from several threads.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"
#include "lib/base/context.h"
#include "lib/html/dom.h"

namespace quarn::extract {

// The bounds of the title tests. holdsTitle: a block of more than
// block_words words, or whose text has fewer than block_least_words or more
// than block_words, says no title; a text that opens the <title> says it
// when it holds title_share of the title's words or more. rescueTitle and
// cleanTitle take an h1 of at most h1_words words as the title; cleanTitle
// keeps the part before the title's last separator when it has head_words
// words or more, else the part after its first of tail_words or more.
struct PageTitleRules {
  int block_words = 40;
  int block_least_words = 3;
  double title_share = 0.5;
  int h1_words = 30;
  int head_words = 3;
  int tail_words = 2;
};
inline constexpr PageTitleRules kPageTitle;

struct PageTitles {
  std::string title;     // normalised text of the first <title>
  std::string og_title;  // normalised og:title content
};
// Once ctx ends it stops looking, with what it found so far.
PageTitles pageTitleOf(const lib::html::Document& doc, const Context& ctx = {});
bool holdsTitle(const lib::html::Node* e, const std::string& title, const std::string& ogTitle);
// The two below stop looking once ctx ends.
void rescueTitle(lib::html::Document& doc, lib::html::Node* root, const Context& ctx = {});
bool pageTitleMatches(const lib::html::Document& doc, std::string_view t);
// Whether root, pruned, holds the page's title and hardly a line besides.
bool onlyThePageTitle(const lib::html::Document& doc, const lib::html::Node* root);
std::string cleanTitle(const lib::html::Document& doc, std::string_view pageTitle,
                       const Context& ctx = {});

// The registry's rows whose functions and records semantic_title.cpp defines (rules.h).
std::span<const RuleSite> titleRuleSites();

}  // namespace quarn::extract
