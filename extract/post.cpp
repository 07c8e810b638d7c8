#include "extract/post.h"

#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace quarn::extract {

std::string PostProcess(std::string markdown, bool strip, int max_chars) {
  if (strip) markdown = StripMarkdown(markdown);
  if (max_chars <= 0 || lib::base::RuneCount(markdown) <= size_t(max_chars)) return markdown;
  return Truncate(markdown, max_chars);
}

std::string Truncate(std::string_view text, int max) {
  if (max <= 0) return std::string(text);
  if (lib::base::RuneCount(text) <= size_t(max)) return std::string(text);
  // Invalid bytes in the kept part come out as U+FFFD.
  std::string out = lib::base::ToValidUTF8(lib::base::TruncateRunes(text, size_t(max)));
  out += "\n\n[truncated]";
  return out;
}

}  // namespace quarn::extract
