// The five ways a research step fails, shared by both front ends.
//
// A step of the research layer (search, scrape batch, crawl, tag) and the
// code and docs lookups report failure as an error that carries one Kind. The
// command line turns the kind into the process exit code, the MCP server into
// the "[kind] " prefix of its tool error; neither keeps a table of its own.
// The error keeps the text it wraps and unwraps to it, so callers still find
// sentinel values with Is.
//
// Thread safety: everything here is a value or a pure function, safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"

namespace quarn::research {

enum class Kind {
  kInvalid,       // bad input: fix the request (exit 2, "validation")
  kNotFound,      // no such resource or match (exit 3, "not_found")
  kUpstream,      // a backend or the network failed (exit 4, "upstream")
  kPrecondition,  // local set-up is missing (exit 5, "precondition")
  kCancelled,     // the caller cancelled or its deadline passed (exit 6, "cancelled")
};

// The word agents see: "validation", "not_found", "upstream",
// "precondition", "cancelled".
std::string_view KindName(Kind kind);

// An error of one kind; its text is the wrapped error's text.
class KindError : public ErrorImpl {
 public:
  KindError(Kind kind, Error err) : kind(kind), err(std::move(err)) {}
  std::string Message() const override { return err.Message(); }
  std::vector<Error> Unwrap() const override { return {err}; }

  Kind kind;
  Error err;
};

// err with kind (no error gives no error).
Error WithKind(Kind kind, Error err);

// An error of kind formatted from fmt and args ("%w" keeps its argument
// wrapped).
template <class... A>
Error Errorf(Kind kind, lib::base::FormatString<std::type_identity_t<A>...> fmt, const A&... args) {
  return WithKind(kind, lib::base::Errorf(fmt, args...));
}

// The kind of the first KindError in err's chain; none for an error no step
// classified (and for no error).
std::optional<Kind> KindOf(const Error& err);

// The kind a backend's failure has: kCancelled for a context's cancellation
// or deadline, kNotFound for the documentation and code backends' not-found
// values, kUpstream otherwise.
Kind UpstreamKind(const Error& cause);

Error upstreamErrorImpl(const Error& cause, std::string message);

// An error "<formatted message>: <cause>" that wraps cause, of the kind
// UpstreamKind gives.
template <class... A>
Error UpstreamError(const Error& cause, lib::base::FormatString<std::type_identity_t<A>...> fmt,
                    const A&... args) {
  return upstreamErrorImpl(cause, lib::base::Sprintf(fmt, args...));
}

// A backend constructor's error, unchanged in text: kInvalid when it wraps
// the family's unknown-backend value (a name no registry row has), else
// kPrecondition (the backend exists but cannot be built here).
Error BackendError(const Error& err, const Error& unknown_backend);

}  // namespace quarn::research
