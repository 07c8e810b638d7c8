// Exit codes of the command line.
//
// Commands report failure only by returning an error; the code the process
// ends with travels inside it as its research::Kind (or as an ExitError that
// names the code itself), which the entry finds through any wrapping. 0 success, 1 unclassified
// (and the parser's usage errors), 2 invalid input, 3 not found, 4 upstream or operation failed, 5
// a local precondition is not met, 6 cancelled.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/cli/command.h"
#include "research/kind.h"

namespace quarn::cmd {

// An error that carries the process exit code; its text is Err's text and it
// unwraps to Err.
class ExitError : public ErrorImpl {
 public:
  ExitError(int code, Error err) : code(code), err(std::move(err)) {}
  std::string Message() const override { return err.Message(); }
  std::vector<Error> Unwrap() const override { return {err}; }

  int code;
  Error err;
};

Error NewExitError(int code, Error err);

// An ExitError with this code whose error is formatted from fmt and args
// ("%w" keeps its argument wrapped).
template <class... A>
Error exitErrf(int code, lib::base::FormatString<std::type_identity_t<A>...> fmt,
               const A&... args) {
  return NewExitError(code, lib::base::Errorf(fmt, args...));
}

Error upstreamErrImpl(Error cause, std::string message);

// An ExitError whose error reads "<fmt>: <cause>" and wraps cause; code 3
// when cause is a not-found error (the documentation backends' ErrNotFound,
// the code backends' ErrRepoNotFound), else 4.
template <class... A>
Error upstreamErr(Error cause, lib::base::FormatString<std::type_identity_t<A>...> fmt,
                  const A&... args) {
  return upstreamErrImpl(std::move(cause), lib::base::Sprintf(fmt, args...));
}

// upstreamErr with the message prefix, with code 3 also when cause is
// not_found.
Error upstreamErrNotFound(const Error& cause, const Error& not_found, const std::string& prefix);

// The cause unchanged, with code 2 when it is the family's unknown-backend
// error (a name that no registry row has), else 5 (the backend exists but
// cannot be built).
Error backendErr(Error cause, const Error& unknown_backend);

// An argument rule whose failure is invalid input (code 2), the message
// unchanged.
lib::cli::ArgRule exitArgs(lib::cli::ArgRule rule);

// The exit code of a failure of kind: 2 invalid input, 3 not found, 4
// upstream, 5 precondition, 6 cancelled.
int KindExitCode(research::Kind kind);

// The process exit code for the outcome of a run: 0 without error; 6 when
// the error is a cancellation or the run's context was cancelled; else the
// code of the first ExitError in the chain, or of the first research kind;
// else 1.
int ExitCode(const Error& err, const Context& ctx);

}  // namespace quarn::cmd
