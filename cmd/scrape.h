// quarn scrape: its flags and its action, and the page recorder that the
// fetching commands share.
//
// The flags are declared once on the command and read through their
// handles when the action runs.
//
// Thread safety: the action is called on the thread that runs the command
// tree; a batch calls the page recorder from its workers at once, which
// record() allows (see cmd/shared.h).
#pragma once

#include "cmd/options.h"
#include "cmd/shared.h"
#include "lib/cli/flags.h"
#include "research/scrape.h"

namespace quarn::cmd {

struct ScrapeFlags {
  OptionFlags options;  // research::kScrapeOptions
  lib::cli::BoolFlag no_cache;
  lib::cli::StringFlag tag;
  FetchFlags fetch;
  lib::cli::BoolFlag json;  // the root's --json
};

Error runScrape(const Startup& startup, Command& c, const Args& args, const ScrapeFlags& flags);

// The recorder of a command's fetched pages: record() with the command's
// tag writer (none: bookmark refresh only), output style and scraper, each
// kept by pointer for as long as the command runs.
research::PageRecorder pageRecorder(const Startup& startup, const tagWriter* w, bool json,
                                    const scrape::Scraper* s);

}  // namespace quarn::cmd
