/*
 * Turns the error a run ends with into a process exit code, and marks the failures of an argument
 * rule as kInvalid so that they end in 2.
 */
#include "cmd/exit.h"

namespace quarn::cmd {

lib::cli::ArgRule exitArgs(lib::cli::ArgRule rule) {
  return [rule = std::move(rule)](lib::cli::Command& c, const lib::cli::Args& a) -> Error {
    if (Error e = rule(c, a)) return research::WithKind(research::Kind::kInvalid, e);
    return {};
  };
}

int KindExitCode(research::Kind kind) {
  switch (kind) {
    case research::Kind::kInvalid:
      return 2;
    case research::Kind::kNotFound:
      return 3;
    case research::Kind::kUpstream:
      return 4;
    case research::Kind::kPrecondition:
      return 5;
    case research::Kind::kCancelled:
      return 6;
  }
  return 1;
}

int ExitCode(const Error& err, const Context& ctx) {
  if (!err) return 0;
  // Tested before the kind, so a kUpstream failure returned after an interrupt gives 6, not 4.
  if (lib::base::Is(err, lib::base::Canceled) || ctx.Err()) return 6;
  if (auto kind = research::KindOf(err)) return KindExitCode(*kind);
  return 1;
}

}  // namespace quarn::cmd
