// What the PDF worker and its parent agree on: how the document is handed
// over, how the memory limit is passed, and the answer's form on the
// worker's standard output (one tag byte, then the text or the cause's
// message). Internal to extract/.
//
// Thread safety: constants and a pure function.
#pragma once

#include <string>
#include <string_view>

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

struct Answer {
  Tag tag;
  std::string payload;
};

inline constexpr std::string_view kMemoryFlag = "--memory-limit=";
// The worker reads the document from this descriptor.
inline constexpr int kDocumentFd = 3;

// The answer as the extractor's result (errors as pdf.h lists them).
Result<std::string> toResult(Answer a);

}  // namespace quarn::extract::pdfwire
