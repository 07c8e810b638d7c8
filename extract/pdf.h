// PDF text extraction.
//
// A PDFExtractor turns the bytes of a PDF into the page's Markdown. The
// built-in extractor reads
// the document with poppler, but never inside this process: each call runs
// a worker child (the program kPDFWorkerName installed beside this
// executable, given the hidden command kPDFWorkerCommand and reading the PDF
// from descriptor 3; see pdf_reader.h) under a deadline and an address-space
// limit, so a hostile PDF that crashes, hangs or exhausts the reader costs
// one child, never the program; the reader's text becomes Markdown as
// pdf_markdown.h says. The external extractor (pdf_external.h) runs a
// converter command of the user's choosing instead.
//
// Extractors hold no state between calls and are safe to use from several
// threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/pdf_markdown.h"
#include "extract/pdf_text.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"

namespace quarn::extract {

class PDFExtractor {
 public:
  virtual ~PDFExtractor() = default;
  // The document as Markdown. A context that has already ended gives its
  // error unchanged.
  virtual Result<PDFText> Extract(const Context& ctx, std::string_view pdf) const = 0;
};

// Where poppler finds the character maps of Debian's poppler-data, which
// CID fonts of the standard Chinese, Japanese and Korean collections need.
inline constexpr std::string_view kPopplerDataDir = "/usr/share/poppler";
// Those collections, named as a PDF's CIDSystemInfo names them.
inline constexpr std::string_view kCJKCollections[] = {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1",
                                                       "Adobe-Korea1"};
// The collections of kCJKCollections whose maps data_dir lacks (poppler
// needs both the collection's cMap folder and its cidToUnicode file).
std::vector<std::string> MissingCharacterMaps(std::string_view data_dir = kPopplerDataDir);

// The PDF worker's file name, in the folder of the running executable. Only
// the worker links the PDF library, so other commands never load it.
inline constexpr std::string_view kPDFWorkerName = "quarn-pdf-worker";
// The hidden first argument that makes the worker read a document.
inline constexpr std::string_view kPDFWorkerCommand = "__pdf-text-worker";

struct BuiltInPDFOptions {
  // The worker program; empty runs kPDFWorkerName beside this executable.
  std::string worker_path = {};
  // Its arguments; the memory option is appended to them.
  std::vector<std::string> worker_args = {std::string(kPDFWorkerCommand)};
  // How long one document may take before the worker is killed.
  Duration timeout = std::chrono::minutes(2);
  // The worker's address-space limit (not applied when
  // kPDFMemoryLimitApplied is false).
  uint64_t memory_limit = uint64_t{1} << 30;
  // Where the worker's poppler reads its character maps; empty is
  // kPopplerDataDir, the place poppler was built to look.
  std::string data_dir = {};
  // How the reader's text becomes Markdown.
  PDFMarkdownOptions markdown = {};
};

// AddressSanitizer reserves terabytes of address space up front, so an
// address-space limit leaves it no room to start: sanitizer builds run the
// worker without one (its deadline still holds).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPDFMemoryLimitApplied = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPDFMemoryLimitApplied = false;
#else
inline constexpr bool kPDFMemoryLimitApplied = true;
#endif
#else
inline constexpr bool kPDFMemoryLimitApplied = true;
#endif

// The built-in extractor. A document whose fonts need character maps that
// are not installed gives its text with a warning that names them and
// poppler-data. Errors of Extract: the caller's context error when
// it ends during the work, "open PDF: %w" (garbage, or an encrypted document
// that the empty user password does not open), "extract PDF text: %w",
// "read PDF text: %w", ErrNoExtractableText (wrapped with the missing
// character maps when those are why), ErrPDFReaderMissing wrapped as
// "%w: %s was looked for at %s (...)" when the worker program is absent or
// not executable, and "PDF extraction panicked: %v" when the worker crashed,
// ran out of time or memory, or did not start for another reason.
std::unique_ptr<PDFExtractor> NewBuiltInPDFExtractor(BuiltInPDFOptions options = {});

}  // namespace quarn::extract
