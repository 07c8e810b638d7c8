/*
 * Gives each shared PDF failure its one instance, which base::Is finds even when wrapped.
 */
#include "extract/pdf_text.h"

namespace quarn::extract {

const Error ErrNoExtractableText = lib::base::NewError("PDF contains no extractable text");
const Error ErrPDFReaderMissing = lib::base::NewError("the PDF reader is missing");

}  // namespace quarn::extract
