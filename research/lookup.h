// The code and documentation lookups: one code-search backend with its
// warnings, and the three documentation modes (a search, one library's
// documentation by identifier, library-name resolution).
//
// Both front ends describe the same failures and warnings, each naming its
// own options (a flag on the command line, an argument in a tool call): the
// front end's record (FrontEnd) says how, and the step builds every message
// from it, so that the wording lives in one place; it grades the failure by
// the same record. Searchers are built from the
// configuration on the client the caller hands in; failures carry a Kind
// (kInvalid for input the backend cannot take, kPrecondition for a backend
// that is not usable here, UpstreamKind for a failed request).
//
// Thread safety: the functions keep no state and may run on several
// threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "code/code.h"
#include "docs/docs.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "research/options.h"
#include "settings/config.h"

namespace quarn::research {

// One non-fatal remark about a code search.
struct CodeWarning {
  std::string_view code;  // "literal_qualifier" or "repo_may_be_unindexed"
  Kind kind;              // kInvalid or kNotFound
  std::string message;
};

struct CodeOutcome {
  std::vector<code::Hit> hits;
  // Query words the backend took as literal code, then a pinned repository
  // that a partial index may lack.
  std::vector<CodeWarning> warnings;
};

// One search of q (its repository already normalised) on backend.
Result<CodeOutcome> SearchCode(const Context& ctx, const code::Query& q, const std::string& backend,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const FrontEnd& fe);

struct DocsRequest {
  std::string query;     // the search text, or the library name to resolve
  std::string backend;   // a docs backend ID
  std::string library;   // a library ID: its documentation instead of a search
  bool resolve = false;  // resolve the query to library IDs instead of searching
  bool tagged = false;   // the caller records hits (refused with resolve)
  int tokens = static_cast<int>(ops::kDocs.tokens.def);  // the library mode's token budget
  int limit = 0;  // result count; with a library 0 keeps every hit
};

// The options a front end hands to a docs lookup and to a code search.
inline constexpr Option<DocsRequest> kDocsOptions[] = {
    {&ops::kDocs.library, &DocsRequest::library},
    {&ops::kDocs.tokens, &DocsRequest::tokens},
    {&ops::kDocs.resolve, &DocsRequest::resolve},
};
inline constexpr Option<code::Query> kCodeOptions[] = {
    {&ops::kCode.lang, &code::Query::lang},
    {&ops::kCode.regexp, &code::Query::regexp},
};

struct DocsOutcome {
  std::vector<docs::Hit> hits;              // a search or a library's documentation
  std::vector<docs::LibraryMatch> matches;  // resolution
  std::string backend;                      // the backend asked
};

Result<DocsOutcome> LookUpDocs(const Context& ctx, const DocsRequest& req,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const FrontEnd& fe);

}  // namespace quarn::research
