#include "extract/pdf_reader.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
// The last message poppler reported during the current read (guarded by
// reader_mu: poppler calls back on the reading thread).
std::string last_poppler_message;

void keepPopplerMessage(const std::string& msg, void*) {
  last_poppler_message = msg;
}

Answer readDocument(std::string_view pdf) {
  if (pdf.size() > static_cast<size_t>(INT_MAX)) return {Tag::Open, "document too large"};
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size()), "", ""));
  if (!doc) {
    std::string cause(base::TrimPrefix(base::TrimSpace(last_poppler_message), "error: "));
    return {Tag::Open, cause.empty() ? "cannot open document" : cause};
  }
  if (doc->is_locked()) return {Tag::Open, "document is encrypted and needs a password"};
  std::string text;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return {Tag::Extract, Sprintf("page %d cannot be read", i + 1)};
    poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (i > 0) text += '\n';
    text.append(utf8.data(), utf8.size());
  }
  std::string trimmed(base::TrimSpace(text));
  if (trimmed.empty()) return {Tag::NoText, ""};
  return {Tag::Text, std::move(trimmed)};
}

Answer readPDF(std::string_view pdf) {
  std::lock_guard lock(reader_mu);
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(keepPopplerMessage, nullptr); });
  last_poppler_message.clear();
  try {
    return readDocument(pdf);
  } catch (const std::bad_alloc&) {
    return {Tag::Panic, "out of memory"};
  } catch (const std::exception& e) {
    return {Tag::Panic, e.what()};
  } catch (...) {
    return {Tag::Panic, "unknown failure"};
  }
}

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

Result<std::string> ExtractPDFTextInProcess(std::string_view pdf) {
  return pdfwire::toResult(readPDF(pdf));
}

int RunPDFWorker(const std::vector<std::string>& args) {
  // A crash leaves no core file behind.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const std::string& arg : args) {
    if (!base::HasPrefix(arg, kMemoryFlag)) continue;
    auto limit = base::ParseUint(std::string_view(arg).substr(kMemoryFlag.size()));
    if (!limit) return 2;
    if (!kPDFMemoryLimitApplied) continue;
    struct rlimit as {
      static_cast<rlim_t>(*limit), static_cast<rlim_t>(*limit)
    };
    if (::setrlimit(RLIMIT_AS, &as) != 0) return 2;
  }
  std::string pdf;
  struct stat st {};
  if (::fstat(kDocumentFd, &st) != 0) return 2;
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
  Answer a = readPDF(pdf);
  std::string reply(1, static_cast<char>(a.tag));
  reply += a.payload;
  return writeAll(STDOUT_FILENO, reply) ? 0 : 2;
}

}  // namespace quarn::extract
