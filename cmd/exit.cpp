#include "cmd/exit.h"

#include "code/code.h"
#include "docs/docs.h"

namespace quarn::cmd {

Error NewExitError(int code, Error err) {
  return lib::base::MakeError<ExitError>(code, std::move(err));
}

Error upstreamErrImpl(Error cause, std::string message) {
  int code = 4;
  for (const Error* nf : {&docs::ErrNotFound, &code::ErrRepoNotFound})
    if (lib::base::Is(cause, *nf)) code = 3;
  std::string text = std::move(message) + ": " + cause.Message();
  return NewExitError(code, lib::base::WrapError(std::move(text), {cause}));
}

Error upstreamErrNotFound(const Error& cause, const Error& not_found, const std::string& prefix) {
  if (lib::base::Is(cause, not_found))
    return NewExitError(3, lib::base::WrapError(prefix + ": " + cause.Message(), {cause}));
  return upstreamErrImpl(cause, prefix);
}

Error backendErr(Error cause, const Error& unknown_backend) {
  int code = unknown_backend && lib::base::Is(cause, unknown_backend) ? 2 : 5;
  return NewExitError(code, std::move(cause));
}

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
  if (lib::base::Is(err, lib::base::Canceled) || ctx.Err()) return 6;
  if (const auto* x = lib::base::As<ExitError>(err)) return x->code;
  if (auto kind = research::KindOf(err)) return KindExitCode(*kind);
  return 1;
}

}  // namespace quarn::cmd
