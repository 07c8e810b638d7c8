/*
 * Converts a PDF by running a command on a temporary copy of it and taking the trimmed standard
 * output as Markdown. The factory functions split and check the command once, and Extract relies
 * on that: it needs a first word to run and a single placeholder to fill. Each call writes and
 * closes its file, puts the path into the words, and lets the runner fill two bounded buffers
 * under the time-out. The buffers also carry the news of an overflow back, which outranks the
 * outcome of the run.
 */
#include "extract/pdf_external.h"

#include "extract/shellwords.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

namespace {

constexpr std::string_view kPlaceholder = "{input}";

// The search resumes behind each match, so "--pair={input}{input}" counts as 2.
size_t countPlaceholders(std::string_view word) {
  size_t n = 0;
  for (size_t at = word.find(kPlaceholder); at != std::string_view::npos;
       at = word.find(kPlaceholder, at + kPlaceholder.size()))
    ++n;
  return n;
}

// Removes the file when the conversion ends, however it ends.
class tempFileRemover {
 public:
  explicit tempFileRemover(std::string path) : path_(std::move(path)) {}
  // A destructor has no way to return an error, so a failed removal is dropped.
  ~tempFileRemover() { (void)base::Remove(path_); }
  // A copy would remove the same path a second time, and possibly while the converter still needs
  // the file.
  tempFileRemover(const tempFileRemover&) = delete;
  tempFileRemover& operator=(const tempFileRemover&) = delete;

 private:
  std::string path_;
};

}  // namespace

// With a limit of 5 and 3 bytes held, a write of 4 keeps 2, sets the overflow flag and returns 4.
// The flag stays set from then on; an empty write to a full buffer does not set it.
size_t boundedBuffer::Write(std::string_view data) {
  size_t room = Room();
  if (data.size() > room) overflow_ = true;
  if (room > 0) data_.append(data.substr(0, std::min(data.size(), room)));
  return data.size();
}

Error execPDFCommandRunner::Run(const Context& ctx, const std::string& program,
                                const std::vector<std::string>& args, boundedBuffer& out,
                                boundedBuffer& err) const {
  base::Command cmd{.argv = {program}};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = env_;
  if (program.find('/') == std::string::npos) {
    // Looked up on the search path the converter runs with.
    auto found = base::LookPath(program, base::Environment(env_).Get("PATH"));
    // Returns with both buffers untouched; Extract reports it like any other failed run.
    if (!found) return found.error();
    cmd.path = *found;
  }
  // One byte beyond the room shows an overflow to the buffer; everything
  // past it is read and counted by the runner, never left in the pipe.
  cmd.out = base::Stdio::Capture(out.Room() + 1);
  cmd.err = base::Stdio::Capture(err.Room() + 1);
  base::RunResult res = base::RunCommand(ctx, cmd);
  // The buffers are filled even after a failed run, because Extract checks out for overflow and
  // quotes err in its message. An empty 10 MiB buffer is offered up to 10485761 bytes, and the
  // last of them sets the flag.
  out.Write(res.out.data);
  err.Write(res.err_out.data);
  return res.error;
}

Result<PDFText> externalPDFExtractor::Extract(const Context& ctx, std::string_view pdf) const {
  if (Error err = ctx.Err()) return Fail(err);

  auto file = base::CreateTemp(temp_dir_, "quarn-*.pdf");
  if (!file) return Fail(Errorf("create temporary PDF: %w", file.error()));
  // Set up as soon as the file exists, so that each return below removes it.
  tempFileRemover remover(file->Name());
  if (Error err = file->Write(pdf)) {
    (void)file->Close();
    return Fail(Errorf("write temporary PDF: %w", err));
  }
  // Closed before the run, so that a late write error shows here and not as a converter reading an
  // incomplete file.
  if (Error err = file->Close()) return Fail(Errorf("close temporary PDF: %w", err));

  std::vector<std::string> args;
  // Word 0 is the program and is filled in separately below. The path goes in after the splitting,
  // so spaces in it cannot break an argument in two.
  for (size_t i = 1; i < command_.size(); ++i)
    args.push_back(base::Replace(command_[i], kPlaceholder, file->Name(), 1));
  std::string program = base::Replace(command_[0], kPlaceholder, file->Name(), 1);

  auto [tctx, cancel] = base::WithTimeout(ctx, timeout_);
  boundedBuffer out(kPDFStdoutLimit);
  boundedBuffer errout(kPDFStderrLimit);
  Error run = runner_->Run(tctx, program, args, out, errout);
  // Read before cancel(), so that it tells whether the deadline passed and not merely that this
  // call has finished with tctx.
  Error timed_out = tctx.Err();
  cancel();

  // Output cut at the limit is of no use whatever the exit status, so this comes before the run's
  // own error.
  if (out.Overflowed())
    return Fail(
        Errorf("external PDF converter output exceeds %d MiB limit", kPDFStdoutLimit >> 20));
  if (run) {
    // tctx ends together with ctx, so the caller's context is asked before the time-out is blamed.
    if (Error err = ctx.Err()) return Fail(err);
    if (timed_out && base::Is(timed_out, base::DeadlineExceeded))
      return Fail(Errorf("external PDF converter timed out after %s: %w", timeout_, timed_out));
    std::string detail(base::TrimSpace(errout.String()));
    if (!detail.empty()) return Fail(Errorf("external PDF converter failed: %w: %s", run, detail));
    return Fail(Errorf("external PDF converter failed: %w", run));
  }
  std::string text(base::TrimSpace(out.String()));
  if (text.empty()) return Fail(base::NewError("external PDF converter returned empty output"));
  return PDFText{std::move(text)};
}

Result<std::unique_ptr<externalPDFExtractor>> newExternalPDFExtractor(
    std::string_view command, Duration timeout, std::shared_ptr<const pdfCommandRunner> runner,
    std::string temp_dir) {
  auto words = SplitShellWords(command);
  if (!words) return Fail(Errorf("parse external PDF converter command: %w", words.error()));
  if (words->empty()) return Fail(base::NewError("external PDF converter command is empty"));
  // Counted over the words together: two placeholders are refused whether they share a word or
  // not. Extract replaces at most one in each word and depends on this.
  size_t found = 0;
  for (const std::string& w : *words) found += countPlaceholders(w);
  if (found != 1)
    return Fail(Errorf(
        "external PDF converter command must contain exactly one {input} placeholder (found %d)",
        found));
  if (timeout <= Duration::zero())
    return Fail(base::NewError("external PDF converter timeout must be positive"));
  return std::make_unique<externalPDFExtractor>(std::move(*words), timeout, std::move(runner),
                                                std::move(temp_dir));
}

Result<std::unique_ptr<externalPDFExtractor>> NewExternalPDFExtractor(
    std::string_view command, Duration timeout, std::vector<std::string> env) {
  // Has to come before env is moved into the runner below, or TMPDIR would be looked up in a
  // moved-from list.
  std::string temp_dir = base::TempDir(base::Environment(env));
  return newExternalPDFExtractor(command, timeout,
                                 std::make_shared<execPDFCommandRunner>(std::move(env)),
                                 std::move(temp_dir));
}

}  // namespace quarn::extract
