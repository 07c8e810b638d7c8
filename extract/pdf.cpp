#include "extract/pdf.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <mutex>
#include <new>

#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

const Error ErrNoExtractableText = base::NewError("PDF contains no extractable text");

namespace {

// The worker's answer on its standard output: one tag byte, then the text
// or the cause's message.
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

constexpr std::string_view kMemoryFlag = "--memory-limit=";
// The worker reads the document from this descriptor.
constexpr int kDocumentFd = 3;
// The most text taken back from one worker.
constexpr size_t kMaxTextMiB = 256;
constexpr size_t kMaxText = kMaxTextMiB << 20;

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

Error panicked(std::string_view what) {
  return Errorf("PDF extraction panicked: %v", std::string(what));
}

Result<std::string> toResult(Answer a) {
  Error cause = base::NewError(a.payload);
  switch (a.tag) {
    case Tag::Text:
      return std::move(a.payload);
    case Tag::NoText:
      return Fail(ErrNoExtractableText);
    case Tag::Open:
      return Fail(Errorf("open PDF: %w", cause));
    case Tag::Extract:
      return Fail(Errorf("extract PDF text: %w", cause));
    case Tag::Read:
      return Fail(Errorf("read PDF text: %w", cause));
    case Tag::Panic:
      break;
  }
  return Fail(panicked(a.payload));
}

Result<base::File> documentFile(std::string_view pdf) {
  int fd = ::memfd_create("quarn-pdf", MFD_CLOEXEC);
  if (fd < 0) return Fail(base::NewPathError("memfd_create", "quarn-pdf", errno));
  base::File f(fd, "quarn-pdf");
  if (Error err = f.Write(pdf)) return Fail(err);
  if (::lseek(fd, 0, SEEK_SET) != 0) return Fail(base::NewPathError("seek", "quarn-pdf", errno));
  return f;
}

class builtInPDFExtractor final : public PDFExtractor {
 public:
  explicit builtInPDFExtractor(BuiltInPDFOptions o) : o_(std::move(o)) {}

  Result<std::string> Extract(const Context& ctx, std::string_view pdf) const override {
    if (Error err = ctx.Err()) return Fail(err);
    std::string path = o_.worker_path;
    if (path.empty()) {
      auto exe = base::Executable();
      if (!exe) return Fail(panicked(Sprintf("start PDF reader: %v", exe.error())));
      path = *exe;
    }
    base::Command cmd{.argv = {path}};
    cmd.path = path;
    cmd.argv.insert(cmd.argv.end(), o_.worker_args.begin(), o_.worker_args.end());
    cmd.argv.push_back(std::string(kMemoryFlag) + std::to_string(o_.memory_limit));
    cmd.env = std::vector<std::string>{};  // the reader needs nothing from the environment
    // The document goes in through a memory file on descriptor 3: no pipe
    // to pump, and the worker knows its size before it reads it.
    auto doc = documentFile(pdf);
    if (!doc) return Fail(panicked(Sprintf("start PDF reader: %v", doc.error())));
    cmd.extra_fds = {{kDocumentFd, doc->fd()}};
    cmd.out = base::Stdio::Capture(kMaxText + 1);
    cmd.err = base::Stdio::Null();  // whatever the reader prints is dropped

    auto [tctx, cancel] = base::WithTimeout(ctx, o_.timeout);
    base::RunResult res = base::RunCommand(tctx, cmd);
    cancel();
    if (res.error) {
      if (Error err = ctx.Err()) return Fail(err);  // the caller gave up: not a reader failure
      if (base::Is(res.error, base::DeadlineExceeded))
        return Fail(panicked(Sprintf("PDF reader did not finish within %s", o_.timeout)));
      return Fail(panicked(res.error.Message()));
    }
    const std::string& out = res.out.data;
    if (out.size() > kMaxText)
      return Fail(
          Errorf("read PDF text: %w", base::NewError(Sprintf("text exceeds %d MiB", kMaxTextMiB))));
    if (out.empty()) return Fail(panicked("PDF reader gave no answer"));
    Tag tag = static_cast<Tag>(out[0]);
    switch (tag) {
      case Tag::Text:
      case Tag::NoText:
      case Tag::Open:
      case Tag::Extract:
      case Tag::Read:
      case Tag::Panic:
        return toResult({tag, out.substr(1)});
    }
    return Fail(panicked("PDF reader gave an unreadable answer"));
  }

 private:
  BuiltInPDFOptions o_;
};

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

std::unique_ptr<PDFExtractor> NewBuiltInPDFExtractor(BuiltInPDFOptions options) {
  return std::make_unique<builtInPDFExtractor>(std::move(options));
}

Result<std::string> ExtractPDFTextInProcess(std::string_view pdf) {
  return toResult(readPDF(pdf));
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
