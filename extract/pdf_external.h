// The external PDF converter: a command of the user's choosing, run on a
// temporary copy of the PDF, whose standard output is the Markdown.
//
// The command is split into words by shell quoting rules (shellwords.h) and
// run without a shell; exactly one "{input}" among its words is replaced by
// the temporary file's path. Each conversion gets its own 0600 temporary
// file "quarn-*.pdf" in the temporary folder, removed on every way out, its
// own time-out and its own bounded output buffers (10 MiB of standard
// output, 4096 bytes of standard error), which are drained while the child
// runs so it never blocks on a full pipe. The child gets the environment
// list given at construction (the program's environment without secrets)
// and is killed with its whole process group when the time-out passes or
// the caller's context ends. Extractors are immutable and safe to use from
// several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/pdf.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"

namespace quarn::extract {

// A byte buffer that keeps at most `limit` bytes and remembers whether more
// were offered. Write always reports the whole length as taken, so a
// producer never sees a failure or blocks. One writer at a time.
class boundedBuffer {
 public:
  explicit boundedBuffer(size_t limit) : limit_(limit) {}
  size_t Write(std::string_view data);
  const std::string& String() const { return data_; }
  bool Overflowed() const { return overflow_; }
  size_t Limit() const { return limit_; }
  // How many more bytes it keeps.
  size_t Room() const { return limit_ - data_.size(); }

 private:
  size_t limit_;
  std::string data_;
  bool overflow_ = false;
};

inline constexpr size_t kPDFStdoutLimit = 10 << 20;  // 10 MiB
inline constexpr size_t kPDFStderrLimit = 4096;

// How the converter process is run.
class pdfCommandRunner {
 public:
  virtual ~pdfCommandRunner() = default;
  // Runs program with args, copying its standard output and error into the
  // two buffers while it runs. Returns once it has exited; an error when it
  // did not start or exited with a non-zero status.
  virtual Error Run(const Context& ctx, const std::string& program,
                    const std::vector<std::string>& args, boundedBuffer& out,
                    boundedBuffer& err) const = 0;
};

// Starts real processes: a program name without "/" is looked up on the
// PATH of `env` (empty and relative entries skipped); the child gets exactly
// the environment list `env` and is killed, with everything it started,
// when the context ends.
class execPDFCommandRunner final : public pdfCommandRunner {
 public:
  explicit execPDFCommandRunner(std::vector<std::string> env) : env_(std::move(env)) {}
  Error Run(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
            boundedBuffer& out, boundedBuffer& err) const override;

 private:
  std::vector<std::string> env_;
};

class externalPDFExtractor final : public PDFExtractor {
 public:
  externalPDFExtractor(std::vector<std::string> command, Duration timeout,
                       std::shared_ptr<const pdfCommandRunner> runner, std::string temp_dir)
      : command_(std::move(command)),
        timeout_(timeout),
        runner_(std::move(runner)),
        temp_dir_(std::move(temp_dir)) {}

  // Errors: the caller's context error, "create temporary PDF: %w", "write
  // temporary PDF: %w", "close temporary PDF: %w", "external PDF converter
  // output exceeds 10 MiB limit", "external PDF converter timed out after
  // %s: %w", "external PDF converter failed: %w[: stderr]", "external PDF
  // converter returned empty output".
  Result<PDFText> Extract(const Context& ctx, std::string_view pdf) const override;

  const std::vector<std::string>& Command() const { return command_; }
  Duration Timeout() const { return timeout_; }

 private:
  std::vector<std::string> command_;
  Duration timeout_;
  std::shared_ptr<const pdfCommandRunner> runner_;
  std::string temp_dir_;  // where the PDF is written for the converter
};

// Validates and builds an extractor. Errors, checked in this order: "parse
// external PDF converter command: %w", "external PDF converter command is
// empty", "external PDF converter command must contain exactly one {input}
// placeholder (found %d)", "external PDF converter timeout must be positive".
// The PDF handed to the converter is written in temp_dir.
Result<std::unique_ptr<externalPDFExtractor>> newExternalPDFExtractor(
    std::string_view command, Duration timeout, std::shared_ptr<const pdfCommandRunner> runner,
    std::string temp_dir);

// newExternalPDFExtractor with real processes that see the environment
// `env` (pass config::ScrubbedEnviron()), the PDF written below its TMPDIR
// ("/tmp" without one).
Result<std::unique_ptr<externalPDFExtractor>> NewExternalPDFExtractor(std::string_view command,
                                                                      Duration timeout,
                                                                      std::vector<std::string> env);

}  // namespace quarn::extract
