/*
 * Reads a PDF with poppler and gives its text, title and missing CJK maps, or the reason it
 * failed, as one Answer. ExtractPDFTextInProcess turns that Answer into a result directly;
 * RunPDFWorker sets its process limits, reads the document from a descriptor and writes the
 * encoded Answer to standard output. Both go through readPDF, which holds the lock, resets the
 * message state that poppler's callback fills, and turns exceptions into answers.
 */
#include "extract/pdf_reader.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "extract/pdf.h"
#include "extract/pdf_wire.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

using pdfwire::Answer;
using pdfwire::kDocumentFd;
using pdfwire::kMemoryFlag;
using pdfwire::Tag;

// Poppler keeps global state (its error callback among it): one reader at a
// time in a process.
std::mutex reader_mu;
// The last message poppler reported during the current read, and the CJK
// collections it said it has no maps for (guarded by reader_mu: poppler
// calls back on the reading thread).
std::string last_poppler_message;
std::vector<std::string> missing_maps;

// Poppler's words when a collection's maps are not installed.
constexpr std::string_view kMissingMapsMessages[] = {
    "Missing language pack", "CMap file for", "Unknown CMap", "Unknown character collection"};

// Called by poppler while a read is under way, so it relies on the lock readPDF already holds and
// must not take it again.
void keepPopplerMessage(const std::string& msg, void*) {
  last_poppler_message = msg;
  bool about_maps = false;
  for (std::string_view m : kMissingMapsMessages) about_maps = about_maps || base::Contains(msg, m);
  if (!about_maps) return;
  for (std::string_view c : kCJKCollections) {
    // A collection counts only when its name is quoted or ends the message, not when it merely
    // occurs somewhere in it.
    if (!base::Contains(msg, "'" + std::string(c) + "'") && !msg.ends_with(c)) continue;
    if (std::find(missing_maps.begin(), missing_maps.end(), c) == missing_maps.end())
      missing_maps.emplace_back(c);
  }
}

Answer readDocument(std::string_view pdf) {
  // The size is cast to int for poppler below, so anything larger must be turned away first.
  if (pdf.size() > static_cast<size_t>(INT_MAX)) return {Tag::Open, "document too large"};
  // Poppler reads these bytes in place, so pdf has to outlive doc.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size()), "", ""));
  if (!doc) {
    // readPDF cleared the message before this read, so a cause found here belongs to this
    // document.
    std::string cause(base::TrimPrefix(base::TrimSpace(last_poppler_message), "error: "));
    return {Tag::Open, cause.empty() ? "cannot open document" : cause};
  }
  if (doc->is_locked()) return {Tag::Open, "document is encrypted and needs a password"};
  poppler::byte_array title = doc->get_title().to_utf8();
  std::string text;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // One unreadable page fails the whole document; index 0 is reported as page 1.
    if (!page) return {Tag::Extract, Sprintf("page %d cannot be read", i + 1)};
    poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    // Pages are separated by one form feed (poppler ends each page's text
    // with one).
    if (i > 0) text += '\f';
    // Form feeds inside a page are removed so that three pages give exactly two. PDFTextToMarkdown
    // takes its page indexes from them, and a stray one would shift the page number offsets.
    for (char c : utf8)
      if (c != '\f') text += c;
  }
  if (base::TrimSpace(text).find_first_not_of('\f') == std::string_view::npos)
    return {Tag::NoText, ""};
  // The title is bytes with a length and no terminator, hence the explicit size; its runs of white
  // space become single spaces.
  return {Tag::Text,
          std::move(text),
          {},
          base::Join(base::Fields(std::string_view(title.data(), title.size())), " ")};
}

Answer readPDF(std::string_view pdf) {
  std::lock_guard lock(reader_mu);
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(keepPopplerMessage, nullptr); });
  last_poppler_message.clear();
  missing_maps.clear();
  try {
    Answer a = readDocument(pdf);
    // Sorted, so the list does not depend on the order in which poppler complained.
    std::sort(missing_maps.begin(), missing_maps.end());
    a.missing_maps = missing_maps;
    return a;
  } catch (const std::bad_alloc&) {
    return {Tag::Panic, "out of memory"};
  } catch (const std::exception& e) {
    return {Tag::Panic, e.what()};
  } catch (...) {
    return {Tag::Panic, "unknown failure"};
  }
}

// A write may take only part of the data, so it repeats with the rest and retries when a signal
// interrupts it.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<PDFText> ExtractPDFTextInProcess(std::string_view pdf, const PDFMarkdownOptions& markdown) {
  return pdfwire::toResult(readPDF(pdf), markdown);
}

// Returns 2 when the worker itself cannot do its job and 0 once an answer is written, even one
// that reports a bad document.
int RunPDFWorker(const std::vector<std::string>& args) {
  // A crash leaves no core file behind.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const std::string& arg : args) {
    if (base::HasPrefix(arg, pdfwire::kDataDirFlag)) {
      // Before any document is read, which fixes poppler's settings.
      if (!poppler::set_data_dir(arg.substr(pdfwire::kDataDirFlag.size()))) return 2;
      continue;
    }
    if (!base::HasPrefix(arg, kMemoryFlag)) continue;
    auto limit = base::ParseUint(std::string_view(arg).substr(kMemoryFlag.size()));
    // A malformed number is refused even where the limit is not applied.
    if (!limit) return 2;
    if (!kPDFMemoryLimitApplied) continue;
    // Soft and hard limits are the same, so an unprivileged process cannot raise its limit again.
    struct rlimit as {
      static_cast<rlim_t>(*limit), static_cast<rlim_t>(*limit)
    };
    if (::setrlimit(RLIMIT_AS, &as) != 0) return 2;
  }
  std::string pdf;
  struct stat st {};
  if (::fstat(kDocumentFd, &st) != 0) return 2;
  // The size only spares reallocations; the loop below reads until the end whatever it says.
  if (st.st_size > 0) pdf.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(kDocumentFd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    if (n == 0) break;
    pdf.append(buf, static_cast<size_t>(n));
  }
  return writeAll(STDOUT_FILENO, pdfwire::encode(readPDF(pdf))) ? 0 : 2;
}

}  // namespace quarn::extract
