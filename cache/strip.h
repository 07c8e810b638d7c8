// Markdown formatting marks removed, for bookmark descriptions.
//
// Stand-in until the extraction package offers its StripMarkdown; it follows
// the same rules (fenced code kept as it is; strong, emphasis, images, links,
// heading and inline-code marks removed).
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace quarn::cache {

namespace base = lib::base;

std::string StripMarkdown(std::string_view markdown);

}  // namespace quarn::cache
