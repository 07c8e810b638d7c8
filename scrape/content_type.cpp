// The effective content type of a body and the tests over it.
#include "scrape/content_type.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/http/mime.h"

namespace quarn::scrape {

const Error ErrUnsupportedContentType = lib::base::NewError("unsupported content type");

namespace {

// The media type of a Content-Type value, lower case, without parameters.
std::string bareType(std::string_view value) {
  std::string_view t = TrimSpace(value.substr(0, value.find(';')));
  return lib::base::ToLower(t);
}

// Text whose encoding puts zero bytes between its characters.
bool wideCharset(const lib::http::MediaType& mt) {
  auto it = mt.params.find("charset");
  if (it == mt.params.end()) return false;
  const std::string cs = lib::base::ToLower(it->second);
  return cs.starts_with("utf-16") || cs.starts_with("utf-32");
}

bool isXMLType(std::string_view type) {
  return type == "text/xml" || type == "application/xml" || type.ends_with("+xml");
}

// JSON and the other text formats that travel under application/.
bool isApplicationText(std::string_view type) {
  static constexpr std::string_view kText[] = {
      "application/json",         "application/javascript", "application/ecmascript",
      "application/x-javascript", "application/ndjson",     "application/x-ndjson",
      "application/yaml",         "application/x-yaml",     "application/toml"};
  for (std::string_view t : kText)
    if (type == t) return true;
  return type.ends_with("+json") || type.ends_with("+yaml");
}

}  // namespace

std::string EffectiveContentType(std::string_view header, std::string_view body) {
  auto mt = lib::http::ParseMediaType(header);
  const std::string declared = mt ? lib::base::ToLower(mt->type) : std::string();
  if (declared == kPDFType || body.starts_with("%PDF-")) return std::string(kPDFType);
  if (declared.empty() || declared == "application/octet-stream" ||
      declared == "binary/octet-stream")
    return bareType(lib::http::DetectContentType(body));
  if (lib::http::HasBinaryData(body) && !wideCharset(*mt)) {
    // Binary bytes: the label is believed only where sniffing finds text
    // or markup too.
    std::string sniffed = bareType(lib::http::DetectContentType(body));
    if (!IsScrapableContentType(sniffed)) return sniffed;
  }
  return declared;
}

bool IsHTMLContentType(std::string_view type) {
  return type == "text/html" || type == "application/xhtml+xml";
}

bool IsScrapableContentType(std::string_view type) {
  return type.empty() || type.starts_with("text/") || type == kPDFType || isXMLType(type) ||
         isApplicationText(type);
}

bool IsPlainTextContentType(std::string_view type) {
  if (IsHTMLContentType(type) || isXMLType(type)) return false;
  return type.starts_with("text/") || isApplicationText(type);
}

Error CheckScrapable(std::string_view type, std::string_view origin) {
  if (IsScrapableContentType(type)) return {};
  return Errorf("%w %q for %s: only text, HTML, XML, JSON and PDF documents can be scraped",
                ErrUnsupportedContentType, std::string(type), std::string(origin));
}

}  // namespace quarn::scrape
