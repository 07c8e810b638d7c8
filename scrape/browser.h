// The headless browser connection.
//
// A BrowserConn renders pages in a Chrome-family browser that this program
// launches headless and drives over the DevTools protocol (through a pipe on
// descriptors 3 and 4, never a debugging port). Each fetch opens its own tab
// with the jar's cookies and closes it before returning, so one connection
// serves many tasks at once; the tabs share the browser's temporary profile
// for the connection's life. Two optional interfaces, found at run time with
// dynamic_cast, add the page's HTTP status (StatusFetcher) and the raw bytes
// of the main document (ContentFetcher).
//
// Close ends the browser process and its children and removes the profile;
// it is safe to call more than once and from any thread, and a fetch that is
// under way then fails. Every operation honours its Context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cookies/cookies.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"

namespace quarn::lib::cdp {
class Launcher;
}

namespace quarn::scrape {

// A fetched document: its bytes as the server sent them and the first
// Content-Type header as sent (empty when there was none).
struct FetchedContent {
  std::string body;
  std::string content_type;
  // The body's share of the Scraper's fetch budget (none from the
  // browser): the body counts against the budget until the last copy of
  // the content goes.
  std::shared_ptr<lib::base::MemoryBudget::Share> hold = {};
  // The body was cut at the fetch's size limit (body holds its first bytes).
  bool cut = false;
};

class BrowserConn {
 public:
  virtual ~BrowserConn() = default;
  virtual void Close() = 0;
  // Whether the browser can still take work: false once its connection has
  // ended (the browser exited, crashed or was killed) or it was closed.
  virtual bool Alive() { return true; }
  // The rendered HTML of url. An HTTP error status is not an error.
  virtual Result<std::string> Fetch(const Context& ctx, const std::string& url) = 0;
};

// What FetchStatus gives: the rendered HTML and the navigation's HTTP status
// (0 when the page did not tell it). err may be set together with a status
// when the page rendered but its HTML could not be read.
struct StatusFetch {
  std::string html;
  int status = 0;
  Error err;
};

class StatusFetcher {
 public:
  virtual ~StatusFetcher() = default;
  virtual StatusFetch FetchStatus(const Context& ctx, const std::string& url) = 0;
};

// What FetchContent gives: the main document's bytes for a 2xx answer; for
// another status no content and no error; err for failures (with the status
// when one was known).
struct ContentFetch {
  std::optional<FetchedContent> content;
  int status = 0;
  Error err;
};

class ContentFetcher {
 public:
  virtual ~ContentFetcher() = default;
  virtual ContentFetch FetchContent(const Context& ctx, const std::string& url) = 0;
};

// Changes the launcher's settings before launch.
using ConnOption = std::function<void(lib::cdp::Launcher&)>;
// Sets the browser's "user-agent" switch; an empty text changes nothing.
ConnOption WithUserAgent(std::string user_agent);

// The executable for a `browser` setting: "no browser configured" for an
// empty one; a relative one is looked up on path_list, a PATH value (that
// error is returned unchanged); an absolute one must exist ("browser not found at %s:
// %w") and is returned as it stands.
Result<std::string> ResolveBrowserBin(const std::string& setting, std::string_view path_list);

// Chromium refuses to start as root without --no-sandbox. When err (a
// failed launch of the browser at path) is that refusal, an error that says
// so and how to fix it (a non-root user, or a wrapper script that adds the
// flag) and wraps err; otherwise err unchanged. The flag is never added here.
Error ExplainBrowserStart(const Error& err, const std::string& path);
// How long CheckBrowserStarts waits for the browser's first answer at most.
inline constexpr std::chrono::seconds kBrowserStartCheckTimeout{30};
// Starts the browser at path headless with env, waits for its first answer
// (bounded by ctx and kBrowserStartCheckTimeout) and stops it again. The
// failure is "launch browser: %w", explained by ExplainBrowserStart.
Error CheckBrowserStarts(const Context& ctx, const std::string& path,
                         const std::vector<std::string>& env);
// Whether this process runs as root, where a browser that resolves may
// still refuse to start.
bool RunningAsRoot();

// Launches the browser at path and connects to it. env is the browser's
// whole environment (the scrubbed environment of the configuration). Without
// a user-agent option the browser's own user agent is probed and, when it
// carries the headless marker, the browser is launched again without it.
// ctx bounds the launch only; the browser lives until Close.
// Errors: "launch browser: %w", "connect browser: %w", "browser version: %w".
Result<std::shared_ptr<BrowserConn>> NewBrowserConnOptions(const Context& ctx,
                                                           const std::string& path,
                                                           cookies::JarPtr jar,
                                                           const std::vector<ConnOption>& opts,
                                                           std::vector<std::string> env);

// The same signature as a value, so that tests can put in a fake browser.
using BrowserFactory = std::function<Result<std::shared_ptr<BrowserConn>>(
    const Context& ctx, const std::string& path, cookies::JarPtr jar,
    const std::vector<ConnOption>& opts, std::vector<std::string> env)>;

// Replaces the first "HeadlessChrome/" by "Chrome/"; changed tells whether
// there was one.
std::pair<std::string, bool> StripHeadlessUA(const std::string& user_agent);

}  // namespace quarn::scrape
