// quarn docs: library documentation in three modes: a plain search (the
// backend picks the library), the documentation of one library by its
// identifier (--library, within a token budget), and library-name
// resolution (--resolve). Hits print as JSON, tab-separated lines or the
// plain header layout.
//
// Thread safety: the action runs on the thread that runs the command tree;
// the printing helpers are pure functions of their arguments and the stream
// they are given.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/options.h"
#include "cmd/shared.h"
#include "docs/docs.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace quarn::cmd {

// The flags of the command.
struct DocsFlags {
  lib::cli::StringFlag backend;
  OptionFlags options;      // research::kDocsOptions
  ResultFlags result;       // --limit, --tag, --minimal
  lib::cli::BoolFlag json;  // the root's --json
};

// The command's action (registered by the command tree).
Error runDocs(const Startup& startup, Command& c, const Args& args, const DocsFlags& flags);

// The minimal and plain layouts; library is the plain header's library
// when not empty. A failed write is the returned error.
Error printDocsResults(std::ostream& out, const std::string& query, const std::string& backend,
                       const std::string& library, const std::vector<docs::Hit>& results,
                       bool minimal);

}  // namespace quarn::cmd
