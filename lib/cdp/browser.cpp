/*
 * Drives a browser over the Chrome DevTools Protocol: Browser creates, attaches to and closes
 * targets, and Page works within one attached session. Both send commands through a shared Conn. A
 * listener set up with each Page records network activity in a mutex-guarded Net, which WaitStable
 * polls together with a script that reports document changes. Most page operations go through
 * Call, and those that need script results through Evaluate.
 */
#include "lib/cdp/browser.h"

#include <condition_variable>
#include <thread>

namespace quarn::lib::cdp {

using json::Value;

namespace {

Value Obj(std::vector<json::Member> members) {
  return Value::MakeObject(std::move(members));
}

// Records the time since the document last changed; installed once per
// document, read on every poll.
constexpr const char* kMutationProbe = R"JS((() => {
  const k = Symbol.for('quarn.mutations');
  if (!window[k]) {
    const s = { t: performance.now() };
    window[k] = s;
    new MutationObserver(() => { s.t = performance.now(); })
      .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }
  return performance.now() - window[k].t;
})())JS";

// A document that has finished loading will not fire "load" again, so that case resolves at once.
// The promise works because Evaluate asks the browser to await it.
constexpr const char* kLoadProbe = R"JS(new Promise((resolve) => {
  if (document.readyState === 'complete') { resolve(true); return; }
  window.addEventListener('load', () => resolve(true), { once: true });
}))JS";

}  // namespace

Result<VersionInfo> Browser::Version(const Context& ctx) const {
  auto r = conn_->Call(ctx, "Browser.getVersion");
  if (!r) return Fail(r.error());
  VersionInfo v;
  // A missing field becomes an empty string and does not fail the call.
  v.protocol_version = r->GetString("protocolVersion").value_or("");
  v.product = r->GetString("product").value_or("");
  v.user_agent = r->GetString("userAgent").value_or("");
  return v;
}

Result<std::string> Browser::CreateTarget(const Context& ctx, const std::string& url) const {
  auto r = conn_->Call(ctx, "Target.createTarget", Obj({{"url", Value::MakeString(url)}}));
  if (!r) return Fail(r.error());
  auto id = r->GetString("targetId");
  if (!id || id->empty()) return Fail(base::NewError("Target.createTarget: no target id"));
  return *id;
}

Result<std::shared_ptr<Page>> Browser::Attach(const Context& ctx,
                                              const std::string& target_id) const {
  // With "flatten", the session shares this connection and its messages are told apart by session
  // id, which Page passes with each call.
  auto r = conn_->Call(
      ctx, "Target.attachToTarget",
      Obj({{"targetId", Value::MakeString(target_id)}, {"flatten", Value::MakeBool(true)}}));
  if (!r) return Fail(r.error());
  auto session = r->GetString("sessionId");
  if (!session || session->empty())
    return Fail(base::NewError("Target.attachToTarget: no session id"));
  std::shared_ptr<Page> page(new Page(conn_, target_id, *session));
  // Network events are sent only after this. The Page already exists, so its listener is in place
  // for the first of them. Without it the in-flight set would stay empty and WaitStable would miss
  // requests.
  auto e = page->Call(ctx, "Network.enable");
  if (!e) return Fail(e.error());
  return page;
}

Error Browser::CloseTarget(const Context& ctx, const std::string& target_id) const {
  auto r =
      conn_->Call(ctx, "Target.closeTarget", Obj({{"targetId", Value::MakeString(target_id)}}));
  return r ? Error() : r.error();
}

Error Browser::Close(const Context& ctx) const {
  auto r = conn_->Call(ctx, "Browser.close");
  return r ? Error() : r.error();
}

Page::Page(std::shared_ptr<Conn> conn, std::string target, std::string session)
    : conn_(std::move(conn)),
      target_(std::move(target)),
      session_(std::move(session)),
      net_(std::make_shared<Net>()) {
  // Starts the quiet period at attachment, so a page with no traffic still waits out a full span.
  net_->last = base::Clock::now();
  net_listener_ = conn_->Listen(
      session_,
      [net = net_](const Event& ev) {
        bool start = ev.method == "Network.requestWillBeSent";
        bool end = ev.method == "Network.loadingFinished" || ev.method == "Network.loadingFailed";
        if (!start && !end) return;
        std::string id = ev.params.GetString("requestId").value_or("");
        std::lock_guard<std::mutex> l(net->mu);
        // Entries are kept by request id. A redirect announces the same id again, and the single
        // finish event still clears it, which a plain counter would get wrong.
        if (start) {
          net->inflight.insert(id);
        } else {
          // Erasing an unknown id does nothing, which covers requests that began before events
          // were enabled.
          net->inflight.erase(id);
        }
        net->last = ev.received;
      },
      [net = net_](const Error& err) {
        std::lock_guard<std::mutex> l(net->mu);
        net->gone = err;
      });
}

Page::~Page() = default;

Result<Value> Page::Call(const Context& ctx, std::string_view method, Value params,
                         Duration timeout) const {
  return conn_->Call(ctx, method, std::move(params), session_, timeout);
}

void Page::Send(std::string_view method, Value params, Conn::Reply done) const {
  conn_->Send(method, std::move(params), session_, std::move(done));
}

std::unique_ptr<Conn::Listener> Page::Listen(Conn::EventFunc on_event,
                                             Conn::CloseFunc on_close) const {
  return conn_->Listen(session_, std::move(on_event), std::move(on_close));
}

Value Page::NavigateParams(const std::string& url) {
  return Obj({{"url", Value::MakeString(url)}});
}

// Page.navigate can succeed as a command while the navigation itself fails, for example on a name
// that does not resolve; the reason then arrives as "errorText" in the result.
Error Page::NavigateError(const Value& result) {
  std::string text = result.GetString("errorText").value_or("");
  return text.empty() ? Error() : base::NewError(text);
}

Error Page::Navigate(const Context& ctx, const std::string& url) const {
  if (auto r = Call(ctx, "Page.stopLoading"); !r) return r.error();
  auto r = Call(ctx, "Page.navigate", NavigateParams(url));
  if (!r) return r.error();
  return NavigateError(*r);
}

// Returns the script's result as JSON data, waiting first if it is a promise. A thrown exception
// becomes an error, with its description preferred over the more general text.
Result<Value> Page::Evaluate(const Context& ctx, const std::string& expression) const {
  auto r = Call(ctx, "Runtime.evaluate",
                Obj({{"expression", Value::MakeString(expression)},
                     {"returnByValue", Value::MakeBool(true)},
                     {"awaitPromise", Value::MakeBool(true)}}));
  if (!r) return Fail(r.error());
  if (const Value* ex = r->Find("exceptionDetails")) {
    std::string text = ex->GetString("text").value_or("exception");
    if (const Value* e = ex->Find("exception"))
      if (auto d = e->GetString("description")) text = *d;
    return Fail(base::Errorf("evaluate: %s", text));
  }
  // Moves the value out of the reply instead of copying it, as page HTML can be large.
  for (auto& m : r->MutableMembers()) {
    if (m.key != "result") continue;
    for (auto& f : m.value.MutableMembers())
      if (f.key == "value") return std::move(f.value);
  }
  // A script that yields undefined has no "value" field and ends up here.
  return Value();
}

Error Page::WaitLoad(const Context& ctx) const {
  auto r = Evaluate(ctx, kLoadProbe);
  return r ? Error() : r.error();
}

// Needs two things at once: no request in flight and no network event for the span, then no
// document change for the span. The cheap network check comes first, so the script runs only when
// that one passes.
Error Page::WaitStable(const Context& ctx, Duration span) const {
  const double span_ms = std::chrono::duration<double, std::milli>(span).count();
  while (true) {
    if (Error e = ctx.Err()) return e;
    bool quiet = false;
    {
      std::lock_guard<std::mutex> l(net_->mu);
      // A page whose browser or tab went away will not settle.
      if (net_->gone) return net_->gone;
      quiet = net_->inflight.empty() && base::Clock::now() - net_->last >= span;
    }
    if (quiet) {
      // Runs after the lock is released, because it waits on the browser while the listener needs
      // the same mutex. The first probe in a document installs the observer and returns about 0,
      // so a 500 ms span takes at least 500 ms more from there.
      auto dom = Evaluate(ctx, kMutationProbe);
      if (dom) {
        auto ms = dom->AsDouble();
        // Other probe errors are passed over and tried again on the next poll; only a closed
        // connection or a detached session ends the wait here.
        if (ms && *ms >= span_ms) return Error();
      } else if (base::Is(dom.error(), ErrClosed) || base::Is(dom.error(), ErrDetached)) {
        return dom.error();
      }
    }
    if (Error e = ctx.WaitFor(std::chrono::milliseconds(100))) return e;
  }
}

Result<std::string> Page::HTML(const Context& ctx) const {
  // A document without a root element gives an empty string, so the string check below still
  // passes.
  auto r = Evaluate(ctx, "document.documentElement ? document.documentElement.outerHTML : ''");
  if (!r) return Fail(r.error());
  if (!r->IsString()) return Fail(base::NewError("page HTML: not a string"));
  return std::string(r->AsString());
}

Error Page::SetCookies(const Context& ctx, const std::vector<CookieParam>& cookies) const {
  Value list = Value::MakeArray();
  for (const auto& c : cookies) {
    Value o = Value::MakeObject();
    o.Add("name", Value::MakeString(c.name));
    o.Add("value", Value::MakeString(c.value));
    // Empty url, domain and path are left out of the message instead of being sent as empty
    // strings.
    if (!c.url.empty()) o.Add("url", Value::MakeString(c.url));
    if (!c.domain.empty()) o.Add("domain", Value::MakeString(c.domain));
    if (!c.path.empty()) o.Add("path", Value::MakeString(c.path));
    o.Add("secure", Value::MakeBool(c.secure));
    o.Add("httpOnly", Value::MakeBool(c.http_only));
    // Without "expires" the browser keeps it as a session cookie.
    if (c.expires) o.Add("expires", Value::MakeInt(*c.expires));
    list.Push(std::move(o));
  }
  auto r = Call(ctx, "Network.setCookies", Obj({{"cookies", std::move(list)}}));
  return r ? Error() : r.error();
}

Error Page::Close(const Context& ctx) const {
  // Page.close answers before the tab is gone; the session's detachment
  // says it is.
  struct Gone {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto gone = std::make_shared<Gone>();
  // Registered before Page.close is sent, so the detachment cannot slip by unseen. The state is
  // shared because a callback may still hold it when this method returns.
  auto listener = Listen(nullptr, [gone](const Error&) {
    std::lock_guard<std::mutex> l(gone->mu);
    gone->done = true;
    gone->cv.notify_all();
  });
  auto wake = base::AfterFunc(ctx, [gone] {
    // Taking the mutex keeps the notification from falling between the waiter's check of
    // ctx.Done() and its sleep, where it would be lost.
    std::lock_guard<std::mutex> l(gone->mu);
    gone->cv.notify_all();
  });
  auto r = Call(ctx, "Page.close");
  Error err = r ? Error() : r.error();
  // The session may go away before the reply arrives, so ErrDetached counts as progress and not as
  // failure.
  if (!err || base::Is(err, ErrDetached)) {
    std::unique_lock<std::mutex> l(gone->mu);
    gone->cv.wait(l, [&] { return gone->done || ctx.Done(); });
    // If the tab is gone and the context has ended too, the close still counts as a success.
    err = gone->done ? Error() : ctx.Err();
  }
  wake();
  return err;
}

}  // namespace quarn::lib::cdp
