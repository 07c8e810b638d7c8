#include "extract/charset.h"

#include <optional>

#include "lib/charset/charset.h"

namespace quarn::extract {

namespace {
namespace cs = lib::charset;

// The body decoded, or nothing when it stays as it is.
std::optional<std::string> decoded(std::string_view body, std::string_view content_type) {
  cs::Sniffed s = cs::Sniff(body, content_type);
  std::string_view name = s.name;
  if (!s.certain) {
    if (cs::ValidUTF8(body)) return std::nullopt;
    // The parser changes a tentative encoding when it meets a <meta> that
    // declares another, also past the prescan's first 1024 bytes; it
    // reads the page again in that encoding (the HTML standard's "change
    // the encoding"). A byte-order mark or the server's charset is never
    // changed, and a meta that the prescan found is the one the parser
    // meets first.
    if (!s.declared)
      if (std::string_view late = cs::DocumentMeta(body); !late.empty()) name = late;
  }
  if (name == "utf-8") return std::nullopt;
  auto d = cs::Decode(name, body);
  if (!d) return std::nullopt;
  return std::move(*d);
}
}  // namespace

std::string DecodeHTMLBytes(std::string_view body, std::string_view content_type) {
  auto d = decoded(body, content_type);
  return d ? std::move(*d) : std::string(body);
}

std::string DecodeHTMLBytes(std::string&& body, std::string_view content_type) {
  auto d = decoded(body, content_type);
  return d ? std::move(*d) : std::move(body);
}

std::string ensureUTF8(std::string_view text) {
  if (lib::charset::ValidUTF8(text)) return std::string(text);
  return DecodeHTMLBytes(text, "");
}

}  // namespace quarn::extract
