// `quarn extract`: HTML piped on standard input to clean Markdown, offline
// (no fetch, cache, browser or /llms.txt probe), as front matter and Markdown
// or one JSON record.
//
// Input is read to its end within 20 MiB; a PDF, empty input, a bad --url or
// --select and a terminal on standard input are refused as invalid input,
// a selector that matches nothing as not found, a failed extraction as an
// upstream failure.
//
// Thread safety: the action runs on the command's thread and keeps no state.
#pragma once

#include "cmd/root.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "lib/cli/flags.h"

namespace quarn::cmd {

struct ExtractFlags {
  lib::cli::StringFlag url;
  lib::cli::StringFlag select;
  lib::cli::IntFlag max_chars;
  lib::cli::BoolFlag trim;
  lib::cli::BoolFlag json;  // the root's --json
};

// Declares --url, --select, --max-chars and --trim on f.
ExtractFlags declareExtractFlags(lib::cli::FlagSet& f, const RootFlags& root);

Error runExtract(const Startup& startup, Command& c, const Args& args, const ExtractFlags& flags);

}  // namespace quarn::cmd
