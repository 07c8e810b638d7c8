// Math placeholders: <math> set aside as TeX before conversion and put
// back into the Markdown after.
//
// Thread safety: changes or reads the page it is handed; safe on separate
// documents from several threads.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/html/dom.h"

namespace quarn::extract {

std::vector<std::string> mathToText(lib::html::Document& doc);
// Whether the page holds a <math> element, which mathToText may replace.
bool hasMath(const lib::html::Document& doc, const Context& ctx = {});  // false once ctx ends
std::string spliceMath(std::string markdown, const std::vector<std::string>& tex);

}  // namespace quarn::extract
