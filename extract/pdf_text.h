// A PDF's text as Markdown, and the failures every PDF extractor shares,
// below the extractors and the worker's wire format.
//
// Thread safety: a plain value and constant errors.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"

namespace quarn::extract {

// "PDF contains no extractable text": the document opened but holds no text
// (a scan without a text layer, say). Recognised by identity.
extern const Error ErrNoExtractableText;
// "the PDF reader is missing": the built-in extractor's worker program is not
// where it was looked for (or cannot be run). The error that carries it
// names the path. Recognised by identity.
extern const Error ErrPDFReaderMissing;

// A document as Markdown, and what its reader should be told about it.
struct PDFText {
  // Trimmed of surrounding white space, never empty.
  std::string markdown;
  // The document's title: its metadata's, else the text's first line (the
  // built-in extractor; the external one leaves it empty).
  std::string title = {};
  // Each a sentence about the document, without "warn: " or its address
  // (fonts whose character maps are not installed, say).
  std::vector<std::string> warnings = {};
};

}  // namespace quarn::extract
