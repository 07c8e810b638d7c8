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
