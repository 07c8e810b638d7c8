// quarn code: one code-search backend, optionally pinned to a repository,
// a language or a regular expression; the hits printed as JSON,
// tab-separated lines or the plain header layout. Queries the backend would
// misread and repositories a partial index may lack are reported as
// diagnostics on standard error before any output.
//
// Thread safety: the action runs on the thread that runs the command tree;
// the printing helpers are pure functions of their arguments and the stream
// they are given.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/options.h"
#include "cmd/shared.h"
#include "code/code.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace quarn::cmd {

// The flags of the command.
struct CodeFlags {
  lib::cli::StringFlag backend;
  OptionFlags options;  // research::kCodeOptions
  lib::cli::StringFlag repo;
  ResultFlags result;       // --limit, --tag, --minimal
  lib::cli::BoolFlag json;  // the root's --json
};

// The command's action (registered by the command tree).
Error runCode(const Startup& startup, Command& c, const Args& args, const CodeFlags& flags);

// One diagnostic to warn (standard error in the program): "warn: <message>"
// or, with json, {"warning":{"backend","code","message"}}.
void codeDiagnostic(const lib::base::TextSink& warn, bool json, std::string_view code,
                    const std::string& backend, const std::string& message);
// The plain layout; lang and repo lines only when not empty. A failed
// write is the returned error.
Error printCodeResults(std::ostream& out, const code::Query& q, const std::string& backend,
                       const std::vector<code::Hit>& results);

}  // namespace quarn::cmd
