// Tool errors, warnings and the per-call warning list.
//
// Every tool failure reaches the agent as a text that begins with a
// bracketed kind, so that it can tell bad input ("[validation] ") from a
// missing resource ("[not_found] "), a failing backend ("[upstream] "),
// missing server-side set-up ("[precondition] ") and a cancelled call
// ("[cancelled] "). The research steps fail with a research::Kind, which
// toolErrorText turns into the prefix; errf and its kin below write the
// prefix into the message itself. Either error wraps its cause, so callers
// still find sentinel values with Is.
//
// Non-fatal bookmark problems of a call go into its TagDiagnostics, which
// every task of the call shares (it locks); a call made by
// withTagDiagnostics carries one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "research/kind.h"
#include "research/lookup.h"

namespace quarn::mcp {

// The error kinds.
inline constexpr std::string_view kValidation = "validation";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kUpstream = "upstream";
inline constexpr std::string_view kPrecondition = "precondition";
inline constexpr std::string_view kCancelled = "cancelled";

// The sentence that ends every tool description (it begins with a space).
inline constexpr std::string_view kErrorKindSentence =
    " Errors carry a machine-readable prefix: [validation] fix the input; [not_found] no such "
    "resource/match; [upstream] backend or network failure, retrying may help; [precondition] "
    "server-side configuration missing; [cancelled] the call was cancelled or timed out.";

// The text of a tool error: "[kind] " and the message for an error that
// carries a research kind, the message unchanged otherwise.
std::string toolErrorText(const Error& err);

// "[kind] " followed by the message; wraps inner, which keeps the
// message's %w arguments wrapped.
Error kindError(std::string_view kind, const Error& inner);

// An error "[kind] <formatted message>"; %w arguments stay wrapped.
template <class... A>
Error errf(std::string_view kind, lib::base::FormatString<std::type_identity_t<A>...> fmt,
           const A&... args) {
  return kindError(kind, lib::base::Errorf(fmt, args...));
}

// The kind of a failure reported by upstreamErrf: cancelled for a context's
// cancellation or deadline, not_found for the documentation and code
// backends' not-found values, upstream otherwise.
std::string_view upstreamKind(const Error& cause);

Error upstreamErrImpl(const Error& cause, std::string message);

// "[kind] <formatted message>: <cause>", the kind chosen from the cause.
template <class... A>
Error upstreamErrf(const Error& cause, lib::base::FormatString<std::type_identity_t<A>...> fmt,
                   const A&... args) {
  return upstreamErrImpl(cause, lib::base::Sprintf(fmt, args...));
}

// A backend constructor's error: "[validation] " and its text when it wraps
// the family's unknown-backend value, else "[precondition] " and its text.
Error backendErrf(const Error& err, const Error& unknown_backend);

// A warning text "[kind] <formatted message>".
template <class... A>
std::string warnf(std::string_view kind, lib::base::FormatString<std::type_identity_t<A>...> fmt,
                  const A&... args) {
  return "[" + std::string(kind) + "] " + lib::base::Sprintf(fmt, args...);
}

// A warning text "[kind] message" of a research step's warning.
std::string warningText(research::Kind kind, std::string_view message);

// How the tools' messages name their arguments.
extern const research::Spelling kToolSpelling;

// The warnings of one call, in the order first reported, without repeats.
class TagDiagnostics {
 public:
  // Adds "[precondition] bookmark update failed: <err>" unless present; no
  // error adds nothing.
  void report(const Error& err);
  // A copy of the list.
  std::vector<std::string> values() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> warnings_;
};

// A tool call: its context and, for the research tools, its warning list.
struct Call {
  Context ctx;
  std::shared_ptr<TagDiagnostics> diags;  // null: reports are dropped
};

// A call on ctx with a fresh, empty warning list.
Call withTagDiagnostics(const Context& ctx);

// Reports err into the call's warning list; dropped when it has none.
void reportTagError(const Call& call, const Error& err);

// The tag-name check: "[validation] " and the tag index's message.
Error validTagName(std::string_view tag);
// validTagName, except that an empty tag (no bookmarking) passes.
Error validResearchTag(std::string_view tag);

// The tag check of a search, code or docs call: none for an empty tag (no
// bookmarking), else the index's check of kind kInvalid.
Error checkResearchTag(const std::string& tag);

// The result count of a search, code or docs call: the configured limit
// when the input left it out (0), the input's own when it passes the limit
// setting's check, else kInvalid with "limit: " and the check's message.
Result<int> researchLimit(int64_t asked, int64_t configured);

}  // namespace quarn::mcp
