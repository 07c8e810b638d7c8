// Installing the pinned browser build for `quarn browser install`.
//
// The build (address, SHA-256 digest, folder and executable) is fixed by the
// program's build settings; a build without them cannot install a browser
// and says how to use the distribution's chromium instead. The archive is
// downloaded into the "browser" folder of the cache directory's "quarn"
// folder and checked against the digest before it is unpacked.
//
// Thread safety: one install at a time. Nothing locks the folder: two
// installs at once, in threads or processes, clear and unpack the same
// folder.
#pragma once

#include <optional>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/process.h"
#include "lib/base/stderr.h"
#include "lib/cdp/download.h"
#include "lib/http/http.h"

namespace quarn::scrape {

// The failure of InstallBrowser in a build without a pinned browser.
extern const Error ErrNoPinnedBrowser;

// Downloads the pinned build and returns the executable's path. Errors:
// "cache dir: %w", ErrNoPinnedBrowser, "clear browser cache %s: %w",
// "download browser to %s: %w (remove that directory and retry, or point
// quarn at an existing Chrome with: quarn config set browser <path>)".
// Progress lines go to standard error. The build goes below the cache
// folder of env (its XDG_CACHE_HOME or HOME), through the proxies its
// variables name.
Result<std::string> InstallBrowser(const Context& ctx, const lib::base::Environment& env);

// InstallBrowser with a given build (none: not pinned), HTTP client and
// sink for the progress lines (each with its newline).
Result<std::string> InstallBrowserWith(const Context& ctx, const lib::base::Environment& env,
                                       const std::optional<lib::cdp::BrowserBuild>& build,
                                       const lib::http::Client& client,
                                       const lib::base::TextSink& progress);

}  // namespace quarn::scrape
