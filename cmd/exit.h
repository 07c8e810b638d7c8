// Exit codes of the command line.
//
// Commands report failure only by returning an error; the code the process
// ends with travels inside it as its research::Kind, which the entry finds
// through any wrapping. 0 success, 1 unclassified (and the parser's usage
// errors), 2 invalid input, 3 not found, 4 upstream or operation failed, 5 a
// local precondition is not met, 6 cancelled.
//
// Thread safety: pure functions of the error and the context given.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/cli/command.h"
#include "research/kind.h"

namespace quarn::cmd {

// An argument rule whose failure is invalid input (code 2), the message
// unchanged.
lib::cli::ArgRule exitArgs(lib::cli::ArgRule rule);

// The exit code of a failure of kind: 2 invalid input, 3 not found, 4
// upstream, 5 precondition, 6 cancelled.
int KindExitCode(research::Kind kind);

// The process exit code for the outcome of a run: 0 without error; 6 when
// the error is a cancellation or the run's context was cancelled; else the
// code of the first research kind in the chain; else 1.
int ExitCode(const Error& err, const Context& ctx);

}  // namespace quarn::cmd
