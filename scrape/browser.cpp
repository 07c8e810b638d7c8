#include "scrape/browser.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "lib/base/crypto.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "lib/cdp/browser.h"
#include "lib/cdp/launcher.h"
#include "lib/url/url.h"
#include "scrape/browser_internal.h"
#include "scrape/url.h"

namespace quarn::scrape {

namespace cdp = lib::cdp;
namespace base = lib::base;
namespace json = lib::json;
using namespace std::chrono_literals;
using browser_internal::kMaxBrowserBody;

class CdpConn;

namespace {

constexpr auto kTabTimeout = 3s;      // creating, cleaning up and closing a tab
constexpr auto kRenderTimeout = 30s;  // load and settle; FetchContent as a whole
constexpr auto kStableSpan = 1s;

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first response header of that name (any letter case), if any.
std::optional<std::string> PausedHeader(const json::Value& paused, std::string_view name) {
  if (const json::Value* hs = paused.FindExact("responseHeaders")) {
    for (const auto& h : hs->Items()) {
      auto n = h.GetString("name");
      if (n && EqualFoldASCII(*n, name)) return h.GetString("value").value_or("");
    }
  }
  return std::nullopt;
}

// A bounded context that the caller's cancellation does not cut short.
std::pair<Context, base::CancelFunc> Detached(base::Duration d) {
  return base::WithTimeout(base::Background(), d);
}

// The body behind a response stream handle, read piece by piece up to the
// size limit.
Result<std::string> ReadBodyStream(const Context& ctx, const cdp::Page& page,
                                   const std::string& handle) {
  browser_internal::BodyCollector body;
  while (true) {
    json::Value params = json::Value::MakeObject();
    params.Add("handle", json::Value::MakeString(handle));
    params.Add("size", json::Value::MakeInt(browser_internal::kBodyPieceBytes));
    auto piece = page.Call(ctx, "IO.read", std::move(params));
    if (!piece) return Fail(piece.error());
    const json::Value* data = piece->FindExact("data");
    if (data != nullptr && data->IsString()) {
      if (Error e = body.Add(data->AsString(), piece->GetBool("base64Encoded").value_or(false)))
        return Fail(e);
    }
    if (piece->GetBool("eof").value_or(false)) return body.Finish();
  }
}

}  // namespace

class CdpConn final : public BrowserConn, public StatusFetcher, public ContentFetcher {
 public:
  CdpConn(std::shared_ptr<cdp::Browser> browser, std::shared_ptr<cdp::BrowserProcess> launcher,
          cookies::JarPtr jar)
      : browser_(std::move(browser)), launcher_(std::move(launcher)), jar_(std::move(jar)) {}
  ~CdpConn() override { Close(); }

  void Close() override;
  bool Alive() override;
  Result<std::string> Fetch(const Context& ctx, const std::string& url) override;
  StatusFetch FetchStatus(const Context& ctx, const std::string& url) override;
  ContentFetch FetchContent(const Context& ctx, const std::string& url) override;

 private:
  Result<std::shared_ptr<cdp::Page>> OpenPage(const Context& ctx, const std::string& url);
  Result<std::shared_ptr<cdp::Page>> Navigate(const Context& ctx, const std::string& url);
  void ClosePage(const cdp::Page& page);
  int NavigationStatus(const Context& ctx, const cdp::Page& page);
  ContentFetch ResponseContent(const Context& ctx, const cdp::Page& page,
                               const json::Value& paused);

  friend Result<int> browser_internal::OpenTabs(BrowserConn&, const Context&);
  friend std::string browser_internal::BrowserDir(BrowserConn&);

  std::mutex mu_;
  std::shared_ptr<cdp::Browser> browser_;
  std::shared_ptr<cdp::BrowserProcess> launcher_;
  cookies::JarPtr jar_;
};

namespace {

void CloseBrowser(const std::shared_ptr<cdp::Browser>& browser,
                  const std::shared_ptr<cdp::BrowserProcess>& launcher) {
  if (browser) {
    auto [ctx, cancel] = Detached(kTabTimeout);
    (void)browser->Close(ctx);  // best effort on the way out
    cancel();
  }
  if (launcher) launcher->Kill(1s);
}

}  // namespace

void CdpConn::Close() {
  std::shared_ptr<cdp::Browser> b;
  std::shared_ptr<cdp::BrowserProcess> l;
  {
    std::lock_guard<std::mutex> lk(mu_);
    b = std::move(browser_);
    l = std::move(launcher_);
  }
  CloseBrowser(b, l);
}

bool CdpConn::Alive() {
  std::lock_guard<std::mutex> lk(mu_);
  return browser_ && !browser_->conn()->Err();
}

Result<std::shared_ptr<cdp::Page>> CdpConn::OpenPage(const Context& ctx, const std::string& url) {
  if (Error e = ValidateWebURL(url)) return Fail(e);
  if (Error e = ctx.Err()) return Fail(e);
  std::shared_ptr<cdp::Browser> browser;
  {
    std::lock_guard<std::mutex> lk(mu_);
    browser = browser_;
  }
  if (!browser) return Fail(base::Errorf("create page: %w", cdp::ErrClosed));
  std::string target;
  {
    auto [tctx, cancel] = Detached(kTabTimeout);
    auto t = browser->CreateTarget(tctx, "about:blank");
    cancel();
    if (!t) return Fail(base::Errorf("create page: %w", t.error()));
    target = *t;
  }
  auto page = browser->Attach(ctx, target);
  if (!page) {
    auto [tctx, cancel] = Detached(kTabTimeout);
    (void)browser->CloseTarget(tctx, target);  // best effort: the attach failure is the answer
    cancel();
    return Fail(base::Errorf("attach page: %w", page.error()));
  }
  auto params = browser_internal::CookieParams(jar_.get(), url);
  if (!params.empty()) {
    if (Error e = (*page)->SetCookies(ctx, params)) {
      ClosePage(**page);
      return Fail(base::Errorf("set cookies: %w", e));
    }
  }
  return *page;
}

void CdpConn::ClosePage(const cdp::Page& page) {
  auto [ctx, cancel] = Detached(kTabTimeout);
  if (page.Close(ctx)) {
    // The session may be gone while the tab is not.
    // best effort: the tab may be gone already
    (void)cdp::Browser(page.conn()).CloseTarget(ctx, page.TargetID());
  }
  cancel();
}

Result<std::shared_ptr<cdp::Page>> CdpConn::Navigate(const Context& ctx, const std::string& url) {
  auto page = OpenPage(ctx, url);
  if (!page) return page;
  if (Error e = (*page)->Navigate(ctx, url)) {
    ClosePage(**page);
    return Fail(base::Errorf("navigate: %w", e));
  }
  // Whatever the page holds when the waits end (or give up) is used.
  auto [wctx, cancel] = base::WithTimeout(ctx, kRenderTimeout);
  (void)(*page)->WaitLoad(wctx);                 // a page still loading is used as it stands
  (void)(*page)->WaitStable(wctx, kStableSpan);  // a page still changing is used as it stands
  cancel();
  return page;
}

int CdpConn::NavigationStatus(const Context& ctx, const cdp::Page& page) {
  auto r = page.Evaluate(ctx, R"JS((() => {
    const e = performance.getEntriesByType('navigation')[0];
    return e && e.responseStatus ? e.responseStatus : 0;
  })())JS");
  if (!r) return 0;
  return static_cast<int>(r->AsInt64().value_or(0));
}

StatusFetch CdpConn::FetchStatus(const Context& ctx, const std::string& url) {
  StatusFetch out;
  auto page = Navigate(ctx, url);
  if (!page) {
    out.err = page.error();
    return out;
  }
  out.status = NavigationStatus(ctx, **page);
  auto html = (*page)->HTML(ctx);
  if (html) {
    out.html = std::move(*html);
  } else {
    out.err = html.error();
  }
  ClosePage(**page);
  return out;
}

Result<std::string> CdpConn::Fetch(const Context& ctx, const std::string& url) {
  auto r = FetchStatus(ctx, url);
  if (r.err) return Fail(r.err);
  return std::move(r.html);
}

ContentFetch CdpConn::ResponseContent(const Context& ctx, const cdp::Page& page,
                                      const json::Value& paused) {
  ContentFetch out;
  if (auto reason = paused.GetString("responseErrorReason"); reason && !reason->empty()) {
    out.err = base::Errorf("browser document load failed: %s", *reason);
    return out;
  }
  auto status = paused.GetInt64("responseStatusCode");
  if (!status) {
    out.err = base::NewError("browser response has no HTTP status");
    return out;
  }
  out.status = static_cast<int>(*status);
  if (out.status < 200 || out.status > 299) return out;
  // A document announced as too large is refused before its body crosses
  // the pipe.
  if (auto cl = PausedHeader(paused, "Content-Length")) {
    auto n = base::ParseInt(base::TrimSpace(*cl), 10, 64);
    if (n && *n > static_cast<int64_t>(kMaxBrowserBody)) {
      out.err = base::Errorf("browser response exceeds %d bytes", kMaxBrowserBody);
      return out;
    }
  }
  // The body is read as a stream, so that a document of unannounced size
  // is refused once it passes the limit rather than after it has crossed
  // the pipe whole. The paused request is never answered: the caller closes
  // the tab, which cancels it.
  json::Value params = json::Value::MakeObject();
  params.Add("requestId", json::Value::MakeString(paused.GetString("requestId").value_or("")));
  auto stream = page.Call(ctx, "Fetch.takeResponseBodyAsStream", std::move(params));
  if (!stream) {
    out.err = stream.error();
    return out;
  }
  std::string handle = stream->GetString("stream").value_or("");
  auto body = ReadBodyStream(ctx, page, handle);
  json::Value close = json::Value::MakeObject();
  close.Add("handle", json::Value::MakeString(std::move(handle)));
  // Not waited for: closing the tab frees the stream as well.
  page.Send("IO.close", std::move(close), [](Result<json::Value> r) { (void)r; });
  if (!body) {
    out.err = body.error();
    return out;
  }
  out.content = FetchedContent{std::move(*body), PausedHeader(paused, "Content-Type").value_or("")};
  return out;
}

ContentFetch CdpConn::FetchContent(const Context& parent, const std::string& url) {
  ContentFetch out;
  auto [ctx, cancel] = base::WithTimeout(parent, kRenderTimeout);
  auto page = OpenPage(ctx, url);
  if (!page) {
    cancel();
    out.err = page.error();
    return out;
  }
  struct Mailbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<json::Value> paused;
    std::optional<Error> nav;  // set when Page.navigate answered (no error: success)
    Error closed;
  };
  auto box = std::make_shared<Mailbox>();
  auto wake = base::AfterFunc(ctx, [box] {
    std::lock_guard<std::mutex> l(box->mu);
    box->cv.notify_all();
  });
  // The listener only queues; the commands that answer a pause are sent
  // from this thread, never from the reader.
  auto listener = (*page)->Listen(
      [box](const cdp::Event& ev) {
        if (ev.method != "Fetch.requestPaused") return;
        std::lock_guard<std::mutex> l(box->mu);
        box->paused.push_back(ev.params);
        box->cv.notify_all();
      },
      [box](const Error& err) {
        std::lock_guard<std::mutex> l(box->mu);
        if (!box->closed) box->closed = err;
        box->cv.notify_all();
      });
  auto finish = [&](ContentFetch r) {
    listener.reset();
    wake();
    ClosePage(**page);
    cancel();
    return r;
  };

  json::Value pattern = json::Value::MakeObject();
  pattern.Add("resourceType", json::Value::MakeString("Document"));
  pattern.Add("requestStage", json::Value::MakeString("Response"));
  json::Value enable = json::Value::MakeObject();
  enable.Add("patterns", json::Value::MakeArray({std::move(pattern)}));
  enable.Add("handleAuthRequests", json::Value::MakeBool(false));
  if (auto r = (*page)->Call(ctx, "Fetch.enable", std::move(enable)); !r) {
    out.err = r.error();
    return finish(std::move(out));
  }

  (*page)->Send("Page.navigate", cdp::Page::NavigateParams(url), [box](Result<json::Value> r) {
    std::lock_guard<std::mutex> l(box->mu);
    box->nav = r ? cdp::Page::NavigateError(*r) : r.error();
    box->cv.notify_all();
  });

  bool navigated = false;
  while (true) {
    std::unique_lock<std::mutex> l(box->mu);
    box->cv.wait(l, [&] {
      return ctx.Done() || !box->paused.empty() || (!navigated && box->nav) || box->closed;
    });
    if (ctx.Done()) {
      out.err = ctx.Err();
      l.unlock();
      return finish(std::move(out));
    }
    if (!navigated && box->nav) {
      Error e = *box->nav;
      if (e) {
        out.err = base::Errorf("navigate: %w", e);
        l.unlock();
        return finish(std::move(out));
      }
      navigated = true;
      continue;
    }
    if (box->paused.empty()) {
      out.err = base::Errorf("navigate: %w", box->closed);
      l.unlock();
      return finish(std::move(out));
    }
    json::Value ev = std::move(box->paused.front());
    box->paused.pop_front();
    l.unlock();

    if (ev.GetString("frameId").value_or("") == (*page)->MainFrameID() &&
        !browser_internal::IsDocumentRedirect(ev)) {
      // The final document: never continued, the tab is closed instead.
      return finish(ResponseContent(ctx, **page, ev));
    }
    json::Value params = json::Value::MakeObject();
    params.Add("requestId", json::Value::MakeString(ev.GetString("requestId").value_or("")));
    if (auto r = (*page)->Call(ctx, "Fetch.continueRequest", std::move(params)); !r) {
      out.err = r.error();
      return finish(std::move(out));
    }
  }
}

namespace {

// launchBrowser: the launcher with the default switches, headless, the
// given environment and the options; then the connected browser.
Result<std::pair<std::shared_ptr<cdp::BrowserProcess>, std::shared_ptr<cdp::Browser>>>
LaunchBrowser(const Context& ctx, const std::string& path, const std::vector<ConnOption>& opts,
              const std::vector<std::string>& env) {
  cdp::Launcher l;
  l.Bin(path).Headless(true).Env(env);
  for (const auto& o : opts)
    if (o) o(l);
  auto proc = l.Launch(ctx);
  if (!proc) return Fail(base::Errorf("launch browser: %w", proc.error()));
  auto browser = std::make_shared<cdp::Browser>((*proc)->conn());
  // Pages render with the browser's own window size and user agent: no
  // device emulation is applied.
  if (auto r = browser->conn()->Call(ctx, "Target.getTargets"); !r) {
    (*proc)->Kill(0s);
    return Fail(base::Errorf("connect browser: %w", r.error()));
  }
  return std::make_pair(*proc, browser);
}

bool SetsUserAgent(const std::vector<ConnOption>& opts) {
  cdp::Launcher l;
  for (const auto& o : opts)
    if (o) o(l);
  return !l.Get("user-agent").empty();
}

}  // namespace

ConnOption WithUserAgent(std::string user_agent) {
  return [ua = std::move(user_agent)](cdp::Launcher& l) {
    if (!ua.empty()) l.Set("user-agent", ua);
  };
}

std::pair<std::string, bool> StripHeadlessUA(const std::string& user_agent) {
  constexpr std::string_view kMarker = "HeadlessChrome/";
  size_t at = user_agent.find(kMarker);
  if (at == std::string::npos) return {user_agent, false};
  std::string out = user_agent;
  out.replace(at, kMarker.size(), "Chrome/");
  return {out, true};
}

Result<std::string> ResolveBrowserBin(const std::string& setting, std::string_view path_list) {
  if (setting.empty()) return Fail(base::NewError("no browser configured"));
  if (!base::filepath::IsAbs(setting)) return base::LookPath(setting, path_list);
  if (auto st = base::Stat(setting); !st)
    return Fail(base::Errorf("browser not found at %s: %w", setting, st.error()));
  return setting;
}

Result<std::shared_ptr<BrowserConn>> NewBrowserConnOptions(const Context& ctx,
                                                           const std::string& path,
                                                           cookies::JarPtr jar,
                                                           const std::vector<ConnOption>& opts,
                                                           std::vector<std::string> env) {
  auto launched = LaunchBrowser(ctx, path, opts, env);
  if (!launched) return Fail(launched.error());
  auto [proc, browser] = *launched;
  if (!SetsUserAgent(opts)) {
    auto v = browser->Version(ctx);
    if (!v) {
      CloseBrowser(browser, proc);
      return Fail(base::Errorf("browser version: %w", v.error()));
    }
    auto [ua, changed] = StripHeadlessUA(v->user_agent);
    if (changed) {
      // A second launch (with a fresh profile) presents the corrected agent.
      CloseBrowser(browser, proc);
      std::vector<ConnOption> again = opts;
      again.push_back(WithUserAgent(ua));
      launched = LaunchBrowser(ctx, path, again, env);
      if (!launched) return Fail(launched.error());
      std::tie(proc, browser) = *launched;
    }
  }
  return std::shared_ptr<BrowserConn>(std::make_shared<CdpConn>(browser, proc, std::move(jar)));
}

namespace browser_internal {

std::vector<cdp::CookieParam> CookieParams(const cookies::Jar* jar, const std::string& raw) {
  std::vector<cdp::CookieParam> out;
  if (jar == nullptr) return out;
  auto u = lib::url::Parse(raw);
  if (!u) return out;
  for (const auto& c : cookies::For(jar, &*u)) {
    cdp::CookieParam p;
    p.name = c.name;
    p.value = c.value;
    p.path = c.path;
    p.secure = c.secure;
    p.http_only = c.http_only;
    if (c.host_only) {
      p.url = std::string(c.secure ? "https" : "http") + "://" + c.domain + c.path;
    } else {
      p.domain = "." + c.domain;
    }
    if (!c.expires.IsZero()) p.expires = c.expires.Unix();
    out.push_back(std::move(p));
  }
  return out;
}

bool IsDocumentRedirect(const json::Value& paused) {
  switch (paused.GetInt64("responseStatusCode").value_or(0)) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return PausedHeader(paused, "Location").has_value();
    default:
      return false;
  }
}

Error BodyCollector::Append(std::string_view text, bool base64) {
  Error too_large = base::Errorf("browser response exceeds %d bytes", kMaxBrowserBody);
  size_t room = kMaxBrowserBody - body_.size();
  if (!base64) {
    if (text.size() > room) return too_large;
    body_.append(text);
    return {};
  }
  // Padding takes at most two bytes off a group's three.
  if (text.size() / 4 * 3 > room + 2) return too_large;
  auto decoded = base::Base64Decode(text, base::Base64::Std);
  if (!decoded) return decoded.error();
  if (decoded->size() > room) return too_large;
  body_.append(*decoded);
  return {};
}

Error BodyCollector::Add(std::string_view data, bool base64) {
  if (!base64) {
    if (Error e = FlushTail()) return e;
    return Append(data, false);
  }
  std::string text = std::move(tail_);
  tail_.clear();
  text.reserve(text.size() + data.size());
  for (char c : data)
    if (c != '\r' && c != '\n') text.push_back(c);
  size_t whole = text.size() / 4 * 4;
  tail_.assign(text, whole, std::string::npos);
  text.resize(whole);
  return Append(text, true);
}

Error BodyCollector::FlushTail() {
  if (tail_.empty()) return {};
  std::string text = std::move(tail_);
  tail_.clear();
  return Append(text, true);
}

Result<std::string> BodyCollector::Finish() {
  if (Error e = FlushTail()) return Fail(e);
  return std::move(body_);
}

Result<int> OpenTabs(BrowserConn& conn, const Context& ctx) {
  auto* c = dynamic_cast<CdpConn*>(&conn);
  std::shared_ptr<cdp::Browser> b;
  if (c != nullptr) {
    std::lock_guard<std::mutex> lk(c->mu_);
    b = c->browser_;
  }
  if (!b) return Fail(cdp::ErrClosed);
  auto r = b->conn()->Call(ctx, "Target.getTargets");
  if (!r) return Fail(r.error());
  int n = 0;
  if (const json::Value* infos = r->Find("targetInfos"))
    for (const auto& t : infos->Items())
      if (t.GetString("type") == "page") ++n;
  return n;
}

std::string BrowserDir(BrowserConn& conn) {
  auto* c = dynamic_cast<CdpConn*>(&conn);
  if (c == nullptr) return "";
  std::lock_guard<std::mutex> lk(c->mu_);
  return c->launcher_ ? c->launcher_->Dir() : "";
}

}  // namespace browser_internal

}  // namespace quarn::scrape
