// What the PDF worker and its parent agree on: how the document is handed
// over, how the memory limit and the data folder are passed, and the
// answer's form on the worker's standard output: a kMissingMaps record
// (the byte, the collection's name, a line feed) for each character
// collection whose maps were missing, a kTitle record (the byte, the title
// on one line, a line feed) when the document's metadata names a title,
// then one tag byte and the text (pages separated by form feeds) or the
// cause's message. Internal to extract/.
//
// Thread safety: constants and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/pdf_markdown.h"
#include "extract/pdf_text.h"
#include "lib/base/error.h"

namespace quarn::extract::pdfwire {

enum class Tag : char {
  Text = 'T',
  NoText = 'N',
  Open = 'O',
  Extract = 'E',
  Read = 'R',
  Panic = 'P',
};

inline constexpr char kMissingMaps = 'M';
inline constexpr char kTitle = 'H';

struct Answer {
  Tag tag;
  std::string payload;
  // The CJK collections (kCJKCollections) whose maps poppler did not find.
  std::vector<std::string> missing_maps = {};
  // The title of the document's metadata, on one line; empty without one.
  std::string title = {};
};

inline constexpr std::string_view kMemoryFlag = "--memory-limit=";
inline constexpr std::string_view kDataDirFlag = "--data-dir=";
// The worker reads the document from this descriptor.
inline constexpr int kDocumentFd = 3;

// The answer as the extractor's result (errors as pdf.h lists them).
Result<PDFText> toResult(Answer a, const PDFMarkdownOptions& markdown);
// "PDF extraction panicked: <what>": the worker died, hung or gave no answer.
Error panicked(std::string_view what);

// The answer as the worker writes it, and back; nullopt for bytes that are
// no answer.
std::string encode(const Answer& a);
std::optional<Answer> decode(std::string_view reply);

}  // namespace quarn::extract::pdfwire
