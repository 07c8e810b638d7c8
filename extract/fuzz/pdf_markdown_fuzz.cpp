// Fuzz entry point for the layout of a PDF reader's text as Markdown (the
// text of hostile documents). Checks: any text gives Markdown without form
// feeds or surrounding line breaks, with a first line exactly when it has
// text, and the same again for the same input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "extract/pdf_markdown.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace extract = quarn::extract;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  extract::PDFMarkdown md = extract::PDFTextToMarkdown(text);
  Require(md.markdown.find('\f') == std::string::npos);
  Require(md.markdown.empty() == md.first_line.empty());
  Require(md.markdown.empty() || (md.markdown.front() != '\n' && md.markdown.back() != '\n'));
  Require(extract::PDFTextToMarkdown(text).markdown == md.markdown);
  return 0;
}
