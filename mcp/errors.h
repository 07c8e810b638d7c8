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
// Non-fatal bookmark problems of a call go into its TagDiagnostics; a call
// made by withTagDiagnostics carries one.
//
// Thread safety: a TagDiagnostics is shared by every task of its call and
// locks; the other functions are pure.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "ops/ops.h"
#include "research/kind.h"
#include "research/lookup.h"

namespace quarn::mcp {

// The sentence that ends every tool description (it begins with a space).
inline constexpr std::string_view kErrorKindSentence =
    " Errors carry a machine-readable prefix: [validation] fix the input; [not_found] no such "
    "resource/match; [upstream] backend or network failure, retrying may help; [precondition] "
    "server-side configuration missing; [cancelled] the call was cancelled or timed out.";

// The text of a tool error: "[kind] " and the message for an error that
// carries a research kind, the message unchanged otherwise.
std::string toolErrorText(const Error& err);

// A warning text "[kind] message" of a research step's warning.
std::string warningText(research::Kind kind, std::string_view message);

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

// The tag check of a search, code or docs call: none for an empty tag (no
// bookmarking), else the index's check of kind kInvalid.
Error checkResearchTag(const std::string& tag);

// The most URLs one scrape or tag call takes. A scrape's pages all come
// back in its one answer, and a tag call writes its URLs in one go; a
// longer list is split by the caller.
inline constexpr size_t kMaxCallURLs = ops::kScrape.urls.arg_max;
static_assert(ops::kTag.urls.arg_max == ops::kScrape.urls.arg_max, "one URL cap for every call");

// The URL list of a scrape or tag call: kInvalid past kMaxCallURLs.
Error checkURLCount(const std::vector<std::string>& urls);

// The result count of a search, code or docs call: the configured limit
// when the input left it out (0), the input's own when it passes the limit
// setting's check, else kInvalid with "limit: " and the check's message.
Result<int> researchLimit(int64_t asked, int64_t configured);

}  // namespace quarn::mcp
