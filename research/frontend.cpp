#include "research/frontend.h"

#include "research/kind.h"

namespace quarn::research {

// The two records side by side: a field that differs is a difference
// between the front ends, and the comment says why it is there.
const FrontEnd kCommandLine = {
    .spelling =
        {
            .backend = ops::Short(ops::kSearch.backend) + " ",
            .regexp = ops::Flag(ops::kCode.regexp),
            .filters = ops::Flag(ops::kCode.repo) + "/" + ops::Flag(ops::kCode.lang),
            .library = ops::Flag(ops::kDocs.library),
            .tag = ops::Flag(ops::kSearch.tag),
            .resolve = ops::Flag(ops::kDocs.resolve),
            .multi = ops::Flag(ops::kSearch.multi),
            .random = ops::Flag(ops::kSearch.random),
            .backend_option = ops::Flag(ops::kSearch.backend),
            .all_mixed_leads = true,  // a flag's error names the flag first
        },
    .scrape =
        {
            .raw = ops::Flag(ops::kScrape.raw),
            .selector = ops::Flag(ops::kScrape.selector),
            .trim = ops::Flag(ops::kScrape.trim),
            .force_browser = ops::Flag(ops::kScrape.force_browser),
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
};

const FrontEnd kToolCalls = {
    .spelling =
        {
            .backend = ops::Arg(ops::kSearch.backend) + "=",
            .regexp = ops::Arg(ops::kCode.regexp),
            .filters =
                "the " + ops::Arg(ops::kCode.repo) + "/" + ops::Arg(ops::kCode.lang) + " options",
            .library = ops::Arg(ops::kDocs.library),
            .tag = ops::Arg(ops::kSearch.tag),
            .resolve = ops::Arg(ops::kDocs.resolve),
            .multi = ops::Arg(ops::kSearch.multi),
            .random = ops::Arg(ops::kSearch.random),
            .backend_option = ops::Arg(ops::kSearch.backend),
        },
    .scrape =
        {
            .raw = ops::Arg(ops::kScrape.raw),
            .selector = ops::Arg(ops::kScrape.selector),
            .trim = ops::Arg(ops::kScrape.trim),
            .force_browser = ops::Arg(ops::kScrape.force_browser),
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
};

Error BackendFailure(Error err, const FrontEnd& fe) {
  if (fe.backend_timeout_is_upstream && KindOf(err) == Kind::kCancelled)
    return WithKind(Kind::kUpstream, std::move(err));
  return err;
}

}  // namespace quarn::research
