// The HTTP request behind every fetch, the browser slot and the browser's
// stand-ins for HTTP.
#include "scrape/fetcher.h"

#include <algorithm>
#include <chrono>

#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/http/body.h"
#include "scrape/errors.h"
#include "scrape/page.h"
#include "scrape/scrape_internal.h"
#include "scrape/url.h"

namespace quarn::scrape {

namespace {

// The 403 answer anywhere in the chain, or null.
const HTTPStatusError* forbidden(const Error& err) {
  // The result points into the error that err holds, so it must not outlive err.
  const auto* st = lib::base::As<HTTPStatusError>(err);
  return st != nullptr && st->status_code == 403 ? st : nullptr;
}

}  // namespace

std::string CutBodyWarning(const std::string& url, size_t max_body) {
  return Sprintf("%s is larger than %d MiB; only its first %d MiB were read", url, max_body >> 20,
                 max_body >> 20);
}

namespace internal {

// Passes a failed read on as an error, so a body that broke off midway is not returned as a short
// but valid one.
Result<BoundedBody> readBoundedBody(lib::http::Body& body, size_t max_body) {
  // One byte past the cap tells a cut body from one of exactly the cap.
  auto data = lib::http::ReadAtMost(body, max_body + 1);
  if (!data) return Fail(Errorf("read body failed: %w", data.error()));
  BoundedBody out{std::move(*data), false};
  // With a cap of 10, an 11-byte read is cut to 10 and marked truncated, while a 10-byte body
  // stays unmarked.
  if (out.data.size() > max_body) {
    out.data.resize(max_body);
    out.truncated = true;
  }
  return out;
}

// Keeps a rendered error page from passing as the document: a connection that reports a status
// must report one below 400. A connection without StatusFetcher cannot be checked, so whatever its
// Fetch returns is taken as it is.
Result<std::string> fetchVerified(const Context& ctx, BrowserConn& conn, const std::string& url) {
  if (auto* sf = dynamic_cast<StatusFetcher*>(&conn)) {
    StatusFetch r = sf->FetchStatus(ctx, url);
    if (r.err) return Fail(r.err);
    if (r.status < 400) return std::move(r.html);
    return Fail(Errorf("browser also got HTTP %d", r.status));
  }
  return conn.Fetch(ctx, url);
}

}  // namespace internal

// ---- HTTP ------------------------------------------------------------------

Result<Fetcher::Answer> Fetcher::Get(const Context& ctx, const std::string& url,
                                     const std::string& etag, const std::string& last_modified,
                                     size_t max_body) const {
  // Runs before a request is built, so a refused URL causes no network traffic.
  if (Error err = ValidateWebURL(url)) return Fail(err);
  auto req = lib::http::NewRequest(ctx, "GET", url);
  if (!req) return Fail(req.error());
  req->header.Set("User-Agent", settings_.user_agent.empty()
                                    ? DefaultUserAgent(hooks_.user_agent_version)
                                    : settings_.user_agent);
  req->header.Set("Accept", "text/html,application/xhtml+xml,application/pdf");
  // Validators are sent only when the caller has them; without either, a 304 has nothing to
  // confirm, which is why Content treats one as an error.
  if (!etag.empty()) req->header.Set("If-None-Match", etag);
  if (!last_modified.empty()) req->header.Set("If-Modified-Since", last_modified);

  auto resp = settings_.client->Do(*req);
  if (!resp) return Fail(Errorf("fetch failed: %w", resp.error()));
  // Set up before the status checks so that the early returns for a 304 or an error status release
  // the body as well.
  lib::http::BodyCloser closer{resp->body};

  Answer out;
  out.header = resp->header;
  out.final_url = resp->request ? resp->request->url.String() : url;
  // Must come before the test for 200, which would turn a 304 into an HTTPStatusError. The answer
  // keeps its headers but has no content.
  if (resp->status_code == 304) {
    out.not_modified = true;
    return out;
  }
  if (resp->status_code != 200) {
    return Fail(lib::base::MakeError<HTTPStatusError>(resp->status_code, url));
  }
  std::string body;
  std::shared_ptr<lib::base::MemoryBudget::Share> hold;
  bool cut = false;
  if (resp->body) {
    // The body's share before it is read: its declared length, else the
    // most it may be; the rest goes back once it is read.
    const int64_t most = static_cast<int64_t>(max_body);
    // With a cap of 20971520, a declared length of 5000 reserves 5000, a declared 30000000
    // reserves 20971520, and a negative (unknown) length also reserves the full cap.
    const int64_t want = resp->content_length >= 0 ? std::min(resp->content_length, most) : most;
    auto share = hooks_.fetch_budget->Acquire(ctx, want);
    if (!share) return Fail(Errorf("fetch failed: %w", share.error()));
    auto b = internal::readBoundedBody(*resp->body, max_body);
    if (!b) return Fail(b.error());
    body = std::move(b->data);
    share->Keep(static_cast<int64_t>(body.size()));
    // The share travels with the content, so the bytes stay charged to the budget for as long as a
    // holder of that content keeps it.
    hold = std::make_shared<lib::base::MemoryBudget::Share>(std::move(*share));
    cut = b->truncated;
  }
  // Content is set for every 200, even one without a body, where it holds an empty string. Callers
  // may therefore dereference it whenever not_modified is false.
  out.content =
      FetchedContent{std::move(body), resp->header.Get("Content-Type"), std::move(hold), cut};
  return out;
}

Result<FetchedContent> Fetcher::Content(const Context& ctx, const std::string& url,
                                        size_t max_body) const {
  auto f = Get(ctx, url, "", "", max_body);
  if (!f) return Fail(f.error());
  // A 304 leaves f->content empty, so this return has to precede the dereferences below.
  if (f->not_modified) {
    return Fail(Errorf("unexpected 304 Not Modified for unconditional fetch of %s", url));
  }
  if (f->content->cut) hooks_.warn("warn: " + CutBodyWarning(url, max_body) + "\n");
  return std::move(*f->content);
}

Result<FetchedContent> Fetcher::ContentWithBrowser(const Context& ctx, const std::string& url,
                                                   size_t max_body) {
  auto fc = Content(ctx, url, max_body);
  // Only a 403 goes on to the browser; a success or any other error is returned unchanged and
  // starts no browser.
  if (fc || forbidden(fc.error()) == nullptr) return fc;
  auto conn = browser();
  // The cast of a null pointer is null, so the one test below covers both a missing browser and
  // one that cannot give raw documents.
  auto* cf = dynamic_cast<ContentFetcher*>(conn.get());
  if (cf == nullptr) return fc;
  ContentFetch r = cf->FetchContent(ctx, url);
  Error err = r.err;
  // A fetch without an error may still lack a usable document: the status must be 2xx and the
  // content present. On failure the caller gets the original 403 error, and the browser's reason
  // appears only in the warning.
  if (!err && (r.status < 200 || r.status > 299 || !r.content)) {
    err = Errorf("browser returned unusable HTTP status %d", r.status);
  }
  if (err) {
    hooks_.warn(Sprintf("warn: browser retry after HTTP 403 failed for %s: %v\n", url, err));
    return fc;
  }
  hooks_.warn(Sprintf("notice: HTTP 403 for %s; fetched with the browser\n", url));
  return std::move(*r.content);
}

// ---- The browser in place of HTTP -----------------------------------------

std::optional<std::string> Fetcher::OnForbidden(const Context& ctx, const std::string& url,
                                                const Error& err) {
  // Checked before browser() so that other errors never launch one. An empty result means the
  // caller still has err to deal with.
  if (forbidden(err) == nullptr) return std::nullopt;
  auto conn = browser();
  if (!conn) return std::nullopt;
  auto html = internal::fetchVerified(ctx, *conn, url);
  if (!html) {
    hooks_.warn(
        Sprintf("warn: browser retry after HTTP 403 failed for %s: %v\n", url, html.error()));
    return std::nullopt;
  }
  hooks_.warn(Sprintf("notice: HTTP 403 for %s; fetched with the browser\n", url));
  return std::move(*html);
}

Fetcher::Render Fetcher::RenderShell(const Context& ctx, const std::string& url) {
  if (auto conn = browser()) {
    auto rendered = conn->Fetch(ctx, url);
    if (rendered) return {std::move(*rendered), std::string(SourceBrowser)};
    hooks_.warn(Sprintf("warn: browser fallback failed for %s: %v\n", url, rendered.error()));
    // A failed render is not an error here: the caller keeps the HTML it already has, and the
    // source marks it as an unrendered shell.
    return {std::nullopt, std::string(SourceHTTPShell)};
  }
  // Asked after browser(), so a launch that failed during this very call already selects the first
  // message.
  if (browserFailed()) {
    hooks_.warn(Sprintf(
        "warn: %s appears JS-rendered; the browser did not start (see above), so the content "
        "may be incomplete\n",
        url));
  } else {
    hooks_.warn(Sprintf("warn: %s appears JS-rendered; configure browser for full content\n", url));
  }
  return {std::nullopt, std::string(SourceHTTPShell)};
}

Result<std::string> Fetcher::RenderForced(const Context& ctx, const std::string& url) {
  auto conn = browser();
  // The order matters: browser() records why a start failed, and NoBrowserError then reads that
  // reason.
  if (!conn) return Fail(NoBrowserError());
  auto html = conn->Fetch(ctx, url);
  if (!html) return Fail(Errorf("browser fetch failed for %s: %w", url, html.error()));
  return html;
}

// ---- The browser slot ------------------------------------------------------

bool Fetcher::HasBrowser() const {
  // browser() clears the name when it gives the browser up, so this turns false after a failed
  // start.
  std::lock_guard lock(browser_mu_);
  return !browser_bin_.empty();
}

bool Fetcher::browserFailed() const {
  std::lock_guard lock(browser_mu_);
  return static_cast<bool>(browser_err_);
}

// Returns the live connection, starts one if needed, or returns null. Callers get a shared_ptr, so
// a connection stays valid for a running task even after the slot has been given a new one. The
// lock is not recursive: nothing called from here may use HasBrowser, browserFailed or
// NoBrowserError.
std::shared_ptr<BrowserConn> Fetcher::browser() {
  std::lock_guard lock(browser_mu_);
  if (browser_bin_.empty()) return nullptr;
  if (browser_ && browser_->Alive()) return browser_;
  if (browser_) {
    // The browser went away under its tasks (they failed as its connection
    // ended): it is put away and this task starts a fresh one.
    std::shared_ptr<BrowserConn> gone = std::move(browser_);
    gone->Close();
  }
  auto env = hooks_.environ ? hooks_.environ() : std::vector<std::string>{};
  // The browser is looked up on the search path it runs with.
  auto path = hooks_.resolve_browser
                  ? hooks_.resolve_browser(browser_bin_)
                  : ResolveBrowserBin(browser_bin_, lib::base::Environment(env).Get("PATH"));
  if (!path) {
    hooks_.warn(Sprintf("warn: cannot resolve browser %q: %v\n", browser_bin_, path.error()));
    // Storing the reason and clearing the name makes the failure final: later calls return null at
    // the top, without another lookup or warning. The warning above needs the name, so clearing
    // comes last.
    browser_err_ = path.error();
    browser_bin_.clear();
    return nullptr;
  }
  std::vector<ConnOption> opts;
  if (settings_.user_agent_configured) opts.push_back(WithUserAgent(settings_.user_agent));
  // The launch is bounded on its own: a caller's short or cancelled context
  // must not give the browser up for every later task.
  auto [ctx, cancel] = lib::base::WithTimeout(Background(), std::chrono::minutes(2));
  // The lock is held throughout the launch, so tasks arriving meanwhile wait and then share its
  // result instead of starting a second browser. env is moved away here, after the path lookup has
  // read it.
  auto conn = hooks_.browser_factory
                  ? hooks_.browser_factory(ctx, *path, settings_.jar, opts, std::move(env))
                  : NewBrowserConnOptions(ctx, *path, settings_.jar, opts, std::move(env));
  cancel();
  if (!conn) {
    browser_err_ = ExplainBrowserStart(conn.error(), *path);
    hooks_.warn(Sprintf("warn: browser init failed: %v\n", browser_err_));
    browser_bin_.clear();
    return nullptr;
  }
  browser_ = std::move(*conn);
  return browser_;
}

Error Fetcher::NoBrowserError() const {
  std::lock_guard lock(browser_mu_);
  // No recorded failure means that no browser was configured, or that none has been tried yet.
  if (!browser_err_) return ErrNoBrowser;
  // Listing all three causes lets a check for ErrNoBrowser succeed here too, while the underlying
  // reason stays findable.
  return lib::base::WrapError(ErrBrowserDidNotStart.Message() + ": " + browser_err_.Message(),
                              {ErrBrowserDidNotStart, ErrNoBrowser, browser_err_});
}

void Fetcher::Close() {
  std::shared_ptr<BrowserConn> conn;
  {
    std::lock_guard lock(browser_mu_);
    // Only the handover happens under the lock; closing after it is released keeps a slow shutdown
    // from blocking other users of the slot. The configured name stays, so a later browser() call
    // would start a new one.
    conn = std::move(browser_);
    browser_.reset();
  }
  if (conn) conn->Close();
}

}  // namespace quarn::scrape
