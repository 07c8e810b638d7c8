// Getting a page's bytes: the one HTTP request behind every fetch and the
// browser that stands in for it.
//
// A Fetcher sends one GET with fixed headers (User-Agent, Accept and, on a
// conditional fetch, the validators), keeps 200 and 304 answers and turns
// every other status into an HTTPStatusError, and reads a 200 body up to a
// cap (kMaxBodyBytes for pages) after taking the body's share of the fetch
// budget. It owns the browser slot: the browser is started on first need,
// once at a time under its lock, again after it went away, and never again
// after it failed to start. The browser's three uses are here too: the
// retry of a 403 answer (rendered, or as raw bytes for callers that read
// documents), the render of a JavaScript shell, and a forced render. Its
// notices and warnings go to the hooks' warning sink.
//
// Thread safety: every method may be called from several tasks at once.
// The settings are fixed by the owning Scraper's construction, before any
// task; only the browser slot changes afterwards, under its lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cookies/cookies.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"
#include "scrape/browser.h"
#include "scrape/hooks.h"

namespace quarn::scrape {

// The largest body read from one page's response; a longer body is cut
// there, with a warning.
inline constexpr size_t kMaxBodyBytes = 20971520;

// What a body cut at max_body lost, for url: "%s is larger than %d MiB;
// only its first %d MiB were read".
std::string CutBodyWarning(const std::string& url, size_t max_body);

class Fetcher {
 public:
  // hooks outlives the Fetcher (the Scraper holds both).
  explicit Fetcher(const Hooks& hooks) : hooks_(hooks) {}
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // What construction sets.
  struct Settings {
    lib::http::ClientPtr client;
    std::string user_agent;
    bool user_agent_configured = false;
    cookies::JarPtr jar;
  };
  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }
  // The browser setting; empty: none.
  void SetBrowser(std::string bin) { browser_bin_ = std::move(bin); }

  // One HTTP answer: its body (none for a 304), its headers, and the
  // address that answered, after redirects.
  struct Answer {
    std::optional<FetchedContent> content;
    lib::http::Header header;
    bool not_modified = false;
    std::string final_url;
  };
  // The GET of url (already rewritten) with the validators that are not
  // empty. Errors: ErrInvalidURL, "fetch failed: %w", HTTPStatusError,
  // "read body failed: %w".
  Result<Answer> Get(const Context& ctx, const std::string& url, const std::string& etag,
                     const std::string& last_modified, size_t max_body) const;
  // Get without validators; a 304 is "unexpected 304 Not Modified for
  // unconditional fetch of %s". A cut body is warned about here; Get leaves
  // that to its caller (FetchedContent::cut).
  Result<FetchedContent> Content(const Context& ctx, const std::string& url, size_t max_body) const;
  // Content, and after a 403 the raw document from the browser when it has
  // one to give.
  Result<FetchedContent> ContentWithBrowser(const Context& ctx, const std::string& url,
                                            size_t max_body);

  // The page's HTML rendered by the browser after err, when err holds a 403
  // answer and the browser gets the page (a notice says so; a failed retry
  // warns); none otherwise.
  std::optional<std::string> OnForbidden(const Context& ctx, const std::string& url,
                                         const Error& err);
  // A likely shell rendered: the browser's HTML and SourceBrowser, or, when
  // the browser is missing or fails (with a warning), none and
  // SourceHTTPShell.
  struct Render {
    std::optional<std::string> html;
    std::string source;
  };
  Render RenderShell(const Context& ctx, const std::string& url);
  // A forced render. Errors: the no-browser error, "browser fetch failed
  // for %s: %w".
  Result<std::string> RenderForced(const Context& ctx, const std::string& url);

  // Whether a browser is configured and not given up.
  bool HasBrowser() const;
  // ErrNoBrowser, or once a configured browser failed, the reason as
  // ErrBrowserDidNotStart (which is also ErrNoBrowser).
  Error NoBrowserError() const;
  // Closes the started browser, if any.
  void Close();

 private:
  std::shared_ptr<BrowserConn> browser();
  bool browserFailed() const;

  const Hooks& hooks_;
  Settings settings_;
  mutable std::mutex browser_mu_;
  std::string browser_bin_;  // guarded by browser_mu_
  Error browser_err_;        // why the configured browser is not available, once it failed
  std::shared_ptr<BrowserConn> browser_;
};

}  // namespace quarn::scrape
