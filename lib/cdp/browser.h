// Browser and page handles over a DevTools connection.
//
// Browser is the connected browser: its version, Browser.close and the
// target (tab) operations. Page is one tab attached as a flattened session:
// navigation, the load and settle waits, script evaluation, the document's
// HTML, cookies, and raw commands and events for anything else (request
// interception). A Page tracks its network requests from the moment it is
// attached, so that WaitStable can tell when the page has gone quiet.
//
// Both are safe to use from several threads; each fetch normally has a Page
// of its own.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/cdp/conn.h"

namespace quarn::lib::cdp {

struct VersionInfo {
  std::string protocol_version;
  std::string product;
  std::string user_agent;
};

// One cookie for Network.setCookies. Either url or domain is set.
struct CookieParam {
  std::string name;
  std::string value;
  std::string url;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::optional<int64_t> expires;  // seconds since the Unix epoch; none for a session cookie
};

class Page;

class Browser {
 public:
  explicit Browser(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}

  const std::shared_ptr<Conn>& conn() const { return conn_; }
  Result<VersionInfo> Version(const Context& ctx) const;
  // A new tab on url; its target id.
  Result<std::string> CreateTarget(const Context& ctx, const std::string& url) const;
  // Attaches a flattened session to the target and starts tracking its
  // network requests.
  Result<std::shared_ptr<Page>> Attach(const Context& ctx, const std::string& target_id) const;
  Error CloseTarget(const Context& ctx, const std::string& target_id) const;
  // Asks the browser to shut down.
  Error Close(const Context& ctx) const;

 private:
  std::shared_ptr<Conn> conn_;
};

class Page {
 public:
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  const std::string& TargetID() const { return target_; }
  const std::string& SessionID() const { return session_; }
  // The main frame's id, which is the target's.
  const std::string& MainFrameID() const { return target_; }
  const std::shared_ptr<Conn>& conn() const { return conn_; }

  // A command in this page's session.
  Result<json::Value> Call(const Context& ctx, std::string_view method, json::Value params = {},
                           Duration timeout = Duration(0)) const;
  // The same without waiting; done must not block (see Conn::Send).
  void Send(std::string_view method, json::Value params, Conn::Reply done) const;
  // Events of this page's session.
  std::unique_ptr<Conn::Listener> Listen(Conn::EventFunc on_event, Conn::CloseFunc on_close) const;

  // Page.stopLoading, then Page.navigate. Fails only for a navigation error
  // the browser reports (its error text, "net::ERR_..."), not for an HTTP
  // error status.
  Error Navigate(const Context& ctx, const std::string& url) const;
  // The params of Page.navigate for url.
  static json::Value NavigateParams(const std::string& url);
  // The error of a Page.navigate result: its errorText, or none.
  static Error NavigateError(const json::Value& result);
  // Until the document has loaded. Like every command it ends when the
  // connection or the session does.
  Error WaitLoad(const Context& ctx) const;
  // Until, for `span`, no network request was under way or started and the
  // document did not change. Ends with ErrClosed or ErrDetached when the
  // connection or the session ends first.
  Error WaitStable(const Context& ctx, Duration span) const;
  // Evaluates a JavaScript expression (promises are awaited) and returns its
  // JSON value; a thrown exception is an error.
  Result<json::Value> Evaluate(const Context& ctx, const std::string& expression) const;
  // The outer HTML of the document's root element.
  Result<std::string> HTML(const Context& ctx) const;
  Error SetCookies(const Context& ctx, const std::vector<CookieParam>& cookies) const;
  // Page.close, then waits until the tab has gone (its session detached).
  Error Close(const Context& ctx) const;

 private:
  friend class Browser;
  Page(std::shared_ptr<Conn> conn, std::string target, std::string session);
  struct Net {
    std::mutex mu;
    std::set<std::string> inflight;
    base::TimePoint last;
    Error gone;  // why the session or the connection ended
  };
  std::shared_ptr<Conn> conn_;
  std::string target_, session_;
  std::shared_ptr<Net> net_;
  std::unique_ptr<Conn::Listener> net_listener_;
};

}  // namespace quarn::lib::cdp
