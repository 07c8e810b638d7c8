// The PDF reader itself: poppler in this process, without crash protection.
// Only the worker program (pdf_worker_main.cpp) and the reader's own tests
// link it, so the PDF library never loads in the main executable.
//
// Calls are serialised because poppler keeps global state; safe to call
// from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extract/pdf_markdown.h"
#include "extract/pdf_text.h"
#include "lib/base/error.h"

namespace quarn::extract {

// The worker's side: args are the arguments after kPDFWorkerCommand.
// Applies the limits, reads the PDF from descriptor 3, writes the answer to
// standard output and returns the exit status (0 once an answer is
// written). Poppler's messages are never printed.
int RunPDFWorker(const std::vector<std::string>& args);

// The reader in this process. Errors as for the built-in extractor (pdf.h),
// except the context's.
Result<PDFText> ExtractPDFTextInProcess(std::string_view pdf,
                                        const PDFMarkdownOptions& markdown = {});

}  // namespace quarn::extract
