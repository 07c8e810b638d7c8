/*
 * Turns a worker's answer into bytes and back, and a decoded answer into the caller's result.
 * Records ended by line feeds come first and the tag with its payload last, so the payload runs to
 * the end and needs no length or escaping. toResult then converts text to Markdown or builds the
 * error that fits the tag, adding the missing character maps where they explain the outcome.
 */
#include "extract/pdf_wire.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;
using pdfwire::Answer;
using pdfwire::kMissingMaps;
using pdfwire::kTitle;
using pdfwire::Tag;

Error pdfwire::panicked(std::string_view what) {
  return Errorf("PDF extraction panicked: %v", std::string(what));
}

std::string pdfwire::encode(const Answer& a) {
  std::string out;
  for (const std::string& c : a.missing_maps) {
    out += kMissingMaps;
    out += c;
    out += '\n';
  }
  // A title with a line feed is left out, since decode would end the record there and read the
  // rest as further records or the tag.
  if (!a.title.empty() && a.title.find('\n') == std::string::npos) {
    out += kTitle;
    out += a.title;
    out += '\n';
  }
  out += static_cast<char>(a.tag);
  out += a.payload;
  return out;
}

std::optional<Answer> pdfwire::decode(std::string_view reply) {
  std::vector<std::string> missing;
  std::string title;
  // For example, "MAdobe-Japan1\nHGuide\nTHello" gives one missing collection, the title "Guide",
  // the tag Text and the payload "Hello". The record marks must differ from every tag, or an
  // answer would be taken for a record.
  while (!reply.empty() && (reply[0] == kMissingMaps || reply[0] == kTitle)) {
    size_t end = reply.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view value = reply.substr(1, end - 1);
    if (reply[0] == kMissingMaps)
      missing.emplace_back(value);
    else
      title = value;
    reply.remove_prefix(end + 1);
  }
  if (reply.empty()) return std::nullopt;
  Tag tag = static_cast<Tag>(reply[0]);
  // The cast accepts any byte, so this switch is what rejects unknown tags; a new Tag needs a case
  // here or its answers decode as nullopt.
  switch (tag) {
    case Tag::Text:
    case Tag::NoText:
    case Tag::Open:
    case Tag::Extract:
    case Tag::Read:
    case Tag::Panic:
      return Answer{tag, std::string(reply.substr(1)), std::move(missing), std::move(title)};
  }
  return std::nullopt;
}

Result<PDFText> pdfwire::toResult(Answer a, const PDFMarkdownOptions& markdown) {
  Error cause = base::NewError(a.payload);
  std::string maps = base::Join(a.missing_maps, ", ");
  switch (a.tag) {
    case Tag::Text: {
      PDFMarkdown md = PDFTextToMarkdown(a.payload, markdown);
      PDFText out{std::move(md.markdown)};
      out.title = a.title.empty() ? std::move(md.first_line) : std::move(a.title);
      // Going round again as NoText keeps the missing maps in the error. It recurses once at most,
      // because the NoText case returns directly.
      if (out.markdown.empty()) {
        a.tag = Tag::NoText;  // nothing but control characters
        return toResult(std::move(a), markdown);
      }
      if (!maps.empty())
        out.warnings.push_back(Sprintf(
            "its fonts need the %s character maps of poppler-data, which is not installed, so "
            "their text is missing or unreadable (install the Debian package poppler-data)",
            maps));
      return out;
    }
    case Tag::NoText:
      if (!maps.empty())
        return Fail(Errorf(
            "%w: its fonts need the %s character maps of poppler-data, which is not installed "
            "(install the Debian package poppler-data)",
            ErrNoExtractableText, maps));
      return Fail(ErrNoExtractableText);
    case Tag::Open:
      return Fail(Errorf("open PDF: %w", cause));
    case Tag::Extract:
      return Fail(Errorf("extract PDF text: %w", cause));
    case Tag::Read:
      return Fail(Errorf("read PDF text: %w", cause));
    case Tag::Panic:
      break;
  }
  return Fail(panicked(a.payload));
}

}  // namespace quarn::extract
