// quarn docs: library documentation in three modes: a plain search (the
// backend picks the library), the documentation of one library by its
// identifier (--library, within a token budget), and library-name
// resolution (--resolve). Hits print as JSON, tab-separated lines or the
// plain header layout.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/shared.h"
#include "docs/docs.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace quarn::cmd {

// The command's action (registered by the command tree).
Error runDocs(const Startup& startup, Command& c, const Args& args);
// The --resolve mode.
Error runDocsResolve(const Startup& startup, Command& c, const std::string& query, int limit,
                     bool json);
// The --library mode; limit 0 keeps every hit.
Error runDocsWithLibrary(const Startup& startup, Command& c, const std::string& query,
                         const std::string& library, int tokens, int limit, bool json,
                         bool minimal);

// The searcher for a backend name from the start-up configuration; exit 2
// for a name no row has, else 5 (a backend that is not usable).
Result<docs::SearcherPtr> newDocSearcher(const Startup& startup, const std::string& name);
// The minimal and plain layouts; library is the plain header's library
// when not empty. A failed write is the returned error.
Error printDocsResults(std::ostream& out, const std::string& query, const std::string& backend,
                       const std::string& library, const std::vector<docs::Hit>& results,
                       bool minimal);
// The hits as bookmark records.
std::vector<taggableResult> docsTaggable(const std::vector<docs::Hit>& results);

}  // namespace quarn::cmd
