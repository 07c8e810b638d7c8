/*
 * Attaches a Kind to an error by wrapping it in a KindError and reads it back from the chain.
 * UpstreamError and BackendError choose the kind from the sentinel values found in the cause, then
 * go through WithKind.
 */
#include "research/kind.h"

#include "code/code.h"
#include "docs/docs.h"

namespace quarn::research {

namespace base = lib::base;

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kInvalid:
      return "validation";
    case Kind::kNotFound:
      return "not_found";
    case Kind::kUpstream:
      return "upstream";
    case Kind::kPrecondition:
      return "precondition";
    case Kind::kCancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators, since every named kind returns above.
  return "upstream";
}

Error WithKind(Kind kind, Error err) {
  if (!err) return err;
  return base::MakeError<KindError>(kind, std::move(err));
}

std::optional<Kind> KindOf(const Error& err) {
  if (const auto* k = base::As<KindError>(err)) return k->kind;
  return std::nullopt;
}

Kind UpstreamKind(const Error& cause) {
  if (base::Is(cause, base::Canceled) || base::Is(cause, base::DeadlineExceeded))
    return Kind::kCancelled;
  if (base::Is(cause, docs::ErrNotFound) || base::Is(cause, code::ErrRepoNotFound))
    return Kind::kNotFound;
  return Kind::kUpstream;
}

Error upstreamErrorImpl(const Error& cause, std::string message) {
  message += ": ";
  message += cause.Message();
  // The new kind sits outermost, so KindOf finds it before a kind that cause may already carry.
  return WithKind(UpstreamKind(cause), base::WrapError(std::move(message), {cause}));
}

Error BackendError(const Error& err, const Error& unknown_backend) {
  bool unknown = unknown_backend && base::Is(err, unknown_backend);
  return WithKind(unknown ? Kind::kInvalid : Kind::kPrecondition, err);
}

}  // namespace quarn::research
