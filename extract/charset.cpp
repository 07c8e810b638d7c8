#include "extract/charset.h"

#include "lib/charset/charset.h"

namespace quarn::extract {

std::string DecodeHTMLBytes(std::string_view body, std::string_view content_type) {
  namespace cs = lib::charset;
  cs::Sniffed s = cs::Sniff(body, content_type);
  if (s.name == "utf-8") return std::string(body);
  if (!s.certain && cs::ValidUTF8(body)) return std::string(body);
  auto decoded = cs::Decode(s.name, body);
  if (!decoded) return std::string(body);
  return std::move(*decoded);
}

std::string ensureUTF8(std::string_view text) {
  if (lib::charset::ValidUTF8(text)) return std::string(text);
  return DecodeHTMLBytes(text, "");
}

}  // namespace quarn::extract
