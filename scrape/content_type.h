// How a fetched body is treated: its effective media type, taken from the
// Content-Type it came with and from its first bytes, and the tests that
// sort the types into what a page can be made of.
//
// The declared type is trusted, with two corrections: a body that starts
// with the PDF signature is a PDF whatever its label, and a body whose
// bytes are binary (MIME sniffing's binary-data test over its first 512
// bytes) is what sniffing finds it to be (an image, an archive, a font,
// plain octets) unless sniffing finds text or markup in it, so that a PNG
// labelled text/html is refused as a PNG is. A body declared in UTF-16 or
// UTF-32 is exempt: its text is full of zero bytes. A missing or generic
// type is sniffed.
//
// Thread safety: pure functions, safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace quarn::scrape {

// A body that is neither text, HTML, XML, JSON nor PDF (an image, an archive,
// a binary file): "unsupported content type", wrapped with the type and where
// the body came from.
extern const Error ErrUnsupportedContentType;

inline constexpr std::string_view kPDFType = "application/pdf";

// The lower-case media type, without parameters, that decides how a body
// served with the Content-Type header is treated.
std::string EffectiveContentType(std::string_view header, std::string_view body);

// True for "text/html" and "application/xhtml+xml".
bool IsHTMLContentType(std::string_view type);

// True for the effective types a page can be made of: text of any kind
// (text/*, and JSON, YAML, TOML and JavaScript under application/), HTML,
// XML and PDF.
bool IsScrapableContentType(std::string_view type);

// True for the scrapable types that are not markup or PDF (plain text,
// Markdown, CSV, JSON, YAML, scripts): their text is the page, lines kept.
bool IsPlainTextContentType(std::string_view type);

// ErrUnsupportedContentType for the type and the body's origin (a URL, or
// "standard input") unless the type is scrapable.
Error CheckScrapable(std::string_view type, std::string_view origin);

}  // namespace quarn::scrape
