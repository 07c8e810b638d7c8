/*
 * Reads each PDF in a child process of its own and turns that child's answer into Markdown or an
 * error. Extract settles on the worker's path, copies the document into a memory file, runs the
 * worker under a time-out and decodes its captured standard output. The options are fixed at
 * construction and only read later, so calls share no changing state. When a run fails, the causes
 * are tried in a fixed order: the caller's context, the time-out, a worker that could not be
 * started, then everything else.
 */
#include "extract/pdf.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "extract/pdf_wire.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

using pdfwire::Answer;
using pdfwire::kDocumentFd;
using pdfwire::kMemoryFlag;
using pdfwire::panicked;
using pdfwire::Tag;
using pdfwire::toResult;

// The most text taken back from one worker.
constexpr size_t kMaxTextMiB = 256;
// 256 << 20 is 268435456 bytes. The limit is held against the worker's whole encoded answer, not
// against the decoded text alone.
constexpr size_t kMaxText = kMaxTextMiB << 20;

Error readerMissing(const std::string& path) {
  return Errorf(
      "%w: %s was looked for at %s (install it beside quarn, or set "
      "external_pdf_to_md_converter_command)",
      ErrPDFReaderMissing, std::string(kPDFWorkerName), path);
}

// True when path names a file that this process may run.
bool runnable(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file passes. The S_ISREG test is needed
  // because X_OK also holds for a folder that may be searched.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<base::File> documentFile(std::string_view pdf) {
  int fd = ::memfd_create("quarn-pdf", MFD_CLOEXEC);
  if (fd < 0) return Fail(base::NewPathError("memfd_create", "quarn-pdf", errno));
  base::File f(fd, "quarn-pdf");
  if (Error err = f.Write(pdf)) return Fail(err);
  // Writing left the offset at the end, and a descriptor passed to a child shares it: without the
  // rewind, a plain read there would find nothing.
  if (::lseek(fd, 0, SEEK_SET) != 0) return Fail(base::NewPathError("seek", "quarn-pdf", errno));
  return f;
}

class builtInPDFExtractor final : public PDFExtractor {
 public:
  explicit builtInPDFExtractor(BuiltInPDFOptions o) : o_(std::move(o)) {}

  Result<PDFText> Extract(const Context& ctx, std::string_view pdf) const override {
    if (Error err = ctx.Err()) return Fail(err);
    std::string path = o_.worker_path;
    if (path.empty()) {
      auto exe = base::Executable();
      if (!exe) return Fail(panicked(Sprintf("start PDF reader: %v", exe.error())));
      // The worker is installed beside this executable.
      path = base::filepath::Join({base::filepath::Dir(*exe), kPDFWorkerName});
    }
    if (!runnable(path)) return Fail(readerMissing(path));
    base::Command cmd{.argv = {path}};
    cmd.path = path;
    cmd.argv.insert(cmd.argv.end(), o_.worker_args.begin(), o_.worker_args.end());
    // The options follow worker_args so that the worker command stays the first argument. With the
    // defaults this one ends in 1073741824, the limit in bytes.
    cmd.argv.push_back(std::string(kMemoryFlag) + std::to_string(o_.memory_limit));
    if (!o_.data_dir.empty()) cmd.argv.push_back(std::string(pdfwire::kDataDirFlag) + o_.data_dir);
    cmd.env = std::vector<std::string>{};  // the reader needs nothing from the environment
    // The document goes in through a memory file on descriptor 3: no pipe
    // to pump, and the worker knows its size before it reads it.
    auto doc = documentFile(pdf);
    if (!doc) return Fail(panicked(Sprintf("start PDF reader: %v", doc.error())));
    // Only the bare descriptor number is handed over, so doc has to stay in scope until RunCommand
    // returns.
    cmd.extra_fds = {{kDocumentFd, doc->fd()}};
    cmd.out = base::Stdio::Capture(kMaxText + 1);
    cmd.err = base::Stdio::Null();  // whatever the reader prints is dropped

    auto [tctx, cancel] = base::WithTimeout(ctx, o_.timeout);
    base::RunResult res = base::RunCommand(tctx, cmd);
    cancel();
    // tctx ends whenever ctx does, so ctx is asked first; otherwise a caller's cancellation could
    // be reported as a reader failure.
    if (res.error) {
      if (Error err = ctx.Err()) return Fail(err);  // the caller gave up: not a reader failure
      if (base::Is(res.error, base::DeadlineExceeded))
        return Fail(panicked(Sprintf("PDF reader did not finish within %s", o_.timeout)));
      // Gone or made unrunnable since the check above.
      if (res.exit_code == -1 &&
          (base::Is(res.error, base::ErrNotExist) || base::Is(res.error, base::ErrPermission)))
        return Fail(readerMissing(path));
      return Fail(panicked(res.error.Message()));
    }
    const std::string& out = res.out.data;
    // The capture has room for one byte more than the limit: exactly kMaxText bytes pass, and one
    // more shows that the answer may be cut, so it is refused before decoding.
    if (out.size() > kMaxText)
      return Fail(
          Errorf("read PDF text: %w", base::NewError(Sprintf("text exceeds %d MiB", kMaxTextMiB))));
    if (out.empty()) return Fail(panicked("PDF reader gave no answer"));
    auto answer = pdfwire::decode(out);
    if (!answer) return Fail(panicked("PDF reader gave an unreadable answer"));
    return toResult(std::move(*answer), o_.markdown);
  }

 private:
  BuiltInPDFOptions o_;
};

}  // namespace

std::unique_ptr<PDFExtractor> NewBuiltInPDFExtractor(BuiltInPDFOptions options) {
  return std::make_unique<builtInPDFExtractor>(std::move(options));
}

// For Adobe-GB1 and the default folder this looks for the folder /usr/share/poppler/cMap/Adobe-GB1
// and the file /usr/share/poppler/cidToUnicode/Adobe-GB1. A failed Stat counts as missing,
// whatever its cause, and the result keeps the order of kCJKCollections.
std::vector<std::string> MissingCharacterMaps(std::string_view data_dir) {
  std::vector<std::string> missing;
  for (std::string_view c : kCJKCollections) {
    std::string cmap = base::filepath::Join({std::string(data_dir), "cMap", std::string(c)});
    std::string to_unicode =
        base::filepath::Join({std::string(data_dir), "cidToUnicode", std::string(c)});
    auto dir = base::Stat(cmap);
    auto file = base::Stat(to_unicode);
    if (!dir || !dir->IsDir() || !file || file->IsDir()) missing.emplace_back(c);
  }
  return missing;
}

}  // namespace quarn::extract
