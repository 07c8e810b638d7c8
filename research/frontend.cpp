#include "research/frontend.h"

#include "research/kind.h"

namespace quarn::research {

// The two records side by side: a field that differs is a difference
// between the front ends, and the comment says why it is there.
const FrontEnd kCommandLine = {
    .spelling =
        {
            .backend = "-b ",
            .regexp = "--regex",
            .filters = "--repo/--lang",
            .library = "--library",
            .tag = "--tag",
            .resolve = "--resolve",
            .multi = "--multi",
            .random = "--random",
            .backend_option = "--backend",
            .all_mixed_leads = true,  // a flag's error names the flag first
        },
    .scrape =
        {
            .raw = "--raw",
            .selector = "--select",
            .trim = "--trim",
            .force_browser = "--force-browser",
            // The reason a browser did not start is printed as a warning.
            .browser_failure_shown = true,
            // Exit code 6 is kept for the run's own interruption.
            .deadline_is_upstream = true,
        },
    .crawl =
        {
            // The run's cancellation ends with the summary and exit code 6.
            .keep_cancellation = true,
            .deny_pattern_invalid = true,
        },
    // Exit code 6 is kept for the run's own interruption.
    .backend_timeout_is_upstream = true,
    .library_setup_text = false,
    // A loopback batch is already limited by the cores well below this.
    .max_concurrency = 256,
};

const FrontEnd kToolCalls = {
    .spelling =
        {
            .backend = "backend=",
            .regexp = "regexp",
            .filters = "the repo/lang options",
            .library = "library",
            .tag = "tag",
            .resolve = "resolve",
            .multi = "multi",
            .random = "random",
            .backend_option = "backend",
        },
    .scrape =
        {
            .raw = "raw",
            .selector = "selector",
            .trim = "trim",
            .force_browser = "force_browser",
        },
    .crawl =
        {
            // An agent reads the URL check's own words, without a prefix.
            .bare_invalid_seed = true,
            .deny_pattern_invalid = true,
        },
    // A timed-out call is "[cancelled]": the agent may retry with more time.
    .backend_timeout_is_upstream = false,
    // An agent asked for a library: the fix names the key for it.
    .library_setup_text = true,
    // One call is one agent's request among others the server runs.
    .max_concurrency = 16,
};

Error BackendFailure(Error err, const FrontEnd& fe) {
  if (fe.backend_timeout_is_upstream && KindOf(err) == Kind::kCancelled)
    return WithKind(Kind::kUpstream, std::move(err));
  return err;
}

}  // namespace quarn::research
