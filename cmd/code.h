// quarn code: one code-search backend, optionally pinned to a repository,
// a language or a regular expression; the hits printed as JSON,
// tab-separated lines or the plain header layout. Queries the backend would
// misread and repositories a partial index may lack are reported as
// diagnostics on standard error before any output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/shared.h"
#include "code/code.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace quarn::cmd {

// The command's action (registered by the command tree).
Error runCode(const Startup& startup, Command& c, const Args& args);

// The searcher for a backend name from the start-up configuration; exit 2
// for a name no row has, else 5 (a backend that is not usable).
Result<code::SearcherPtr> newCodeSearcher(const Startup& startup, const std::string& name);
// The command's error for a failed search on backend.
Error codeSearchErr(const Error& err, const std::string& backend);
// The literal-qualifier and partial-index diagnostics of a search, to warn.
void warnCodeSearch(const lib::base::TextSink& warn, bool json, const std::string& backend,
                    const code::Query& q, const std::vector<code::Hit>& results);
// One diagnostic to warn (standard error in the program): "warn: <message>"
// or, with json, {"warning":{"backend","code","message"}}.
void codeDiagnostic(const lib::base::TextSink& warn, bool json, std::string_view code,
                    const std::string& backend, const std::string& message);
// Every word double-quoted with backslash escapes, joined by single spaces.
std::string quoteAll(const std::vector<std::string>& words);
// The plain layout; lang and repo lines only when not empty. A failed
// write is the returned error.
Error printCodeResults(std::ostream& out, const code::Query& q, const std::string& backend,
                       const std::vector<code::Hit>& results);
// The hits as bookmark records.
std::vector<taggableResult> codeTaggable(const std::vector<code::Hit>& results);

}  // namespace quarn::cmd
