// The repair of a page whose <title> is never closed, before it is parsed.
//
// Thread safety: a pure function.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "extract/rules.h"

namespace quarn::extract {

// The page with "</title>" put at the end of its title's first line, when
// its <title> is never closed and so holds the rest of the page's markup
// (a <body>, </head>, <div>, <p> or <table> after it); nothing otherwise.
std::optional<std::string> closeRunawayTitle(std::string_view html);

// The registry's rows whose functions and records runaway_title.cpp defines (rules.h).
std::span<const RuleSite> runawayTitleRuleSites();

}  // namespace quarn::extract
