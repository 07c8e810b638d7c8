// Every rule in which the two front ends (the command line and the MCP
// tools) differ, side by side. The defaults they share, the bounds and the
// names of their options are in the operation records (ops/ops.h); the
// spellings below are taken from there.
//
// A research step takes the FrontEnd record of its caller and reads from it
// how to word a message (Spelling) and how to grade a failure (ScrapeStyle,
// CrawlStyle, the backend-timeout rule). The two records are defined next to
// each other in frontend.cpp, so that a wording or grading difference
// between the front ends is a field that differs there and nowhere else.
// What stays with a front end is how its input is given: a flag that was set
// or left out, an argument that is absent or zero, the hint for a bare
// --multi whose list became the query.
//
// Thread safety: constants and a pure function, read from any thread.
#pragma once

#include <cstdint>

#include "lib/base/error.h"
#include "ops/ops.h"
#include "research/crawl.h"
#include "research/scrape.h"
#include "research/spelling.h"

namespace quarn::research {

struct FrontEnd {
  Spelling spelling;   // the names of the options in messages
  ScrapeStyle scrape;  // a scrape's option names and grading
  CrawlStyle crawl;    // a crawl's grading
  // A backend (search, code, docs) that ran out of time fails as kUpstream,
  // not kCancelled: only the run's own cancellation is a cancellation, and
  // the caller tells that apart from its context.
  bool backend_timeout_is_upstream = false;
  // A documentation backend that is not usable for a library lookup is
  // reported with the text of its library set-up, not its general one.
  bool library_setup_text = false;
};

// The command line: flags, exit codes, warnings on standard error.
extern const FrontEnd kCommandLine;
// The MCP tools: arguments, "[kind] " prefixes, warnings in the answer.
extern const FrontEnd kToolCalls;

// A backend's failure as the front end reports it (no error gives none).
Error BackendFailure(Error err, const FrontEnd& fe);

}  // namespace quarn::research
