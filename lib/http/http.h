// HTTP requests, responses, transports and the client.
//
// A Request names a method, a URL, headers, an optional body held in memory
// (so it can be sent again on a redirect) and the Context that bounds it. A
// RoundTripper sends one request and returns one response; it never follows
// redirects. The Client runs the redirect loop and the overall time-out on
// top of a RoundTripper chain, so every layer of the chain (per-origin
// headers, cookies, the wire) sees each hop of a redirect chain once.
//
// A Response's Body is read piece by piece and may be closed before its end;
// a body that is dropped is closed by its destructor. Reads honour the
// request's Context: once it ends, Read fails with its error at once.
//
// Headers, requests and responses are plain values. Clients and transports
// are safe for use from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/url/url.h"

namespace quarn::lib::http {

using base::Context;
using base::Duration;

// The canonical form of a header name: the first letter and every letter
// after a hyphen in upper case, the rest in lower case ("content-type" ->
// "Content-Type"). A name holding a byte that is not an HTTP token character
// is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// True for the RFC 9110 token characters (tchar).
bool IsTokenChar(unsigned char c);
// True for a non-empty run of token characters.
bool ValidHeaderName(std::string_view name);

// A multi-valued header map keyed by canonical names. Set, Add, Get, Values,
// Has and Del canonicalise the name they are given; map() gives direct
// access to the stored names for callers that need to see them as stored.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Replaces the values of name with value.
  void Set(std::string_view name, std::string value);
  // Appends value to the values of name.
  void Add(std::string_view name, std::string value);
  // The first value of name, or "".
  std::string Get(std::string_view name) const;
  // All values of name (empty when absent).
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);

  bool empty() const { return m_.empty(); }
  size_t size() const { return m_.size(); }
  const Map& map() const { return m_; }
  Map& map() { return m_; }

  friend bool operator==(const Header&, const Header&) = default;

 private:
  Map m_;
};

// A response body: a pull reader over the bytes of one response. Close may
// be called at any time and more than once; reading after Close fails.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to n bytes into buf. Returns the number read; 0 means the end
  // of the body. Blocks until data, the end or a failure is there.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual void Close() = 0;
  // The length the body announced before it was read (a response's
  // Content-Length), or -1 when unknown. Only a hint for sizing buffers: the
  // body may end sooner or run longer.
  virtual int64_t LengthHint() const { return -1; }
};

// A Body over bytes held in memory.
std::shared_ptr<Body> StringBody(std::string data);

// Reads the rest of the body. A read error is returned with nothing else.
Result<std::string> ReadAll(Body& body);
// Reads until the body ends or `limit` bytes have been read.
Result<std::string> ReadAtMost(Body& body, size_t limit);

struct Request {
  std::string method = "GET";
  url::URL url;
  Header header;
  // The body, held whole so that a redirect can send it again. No value
  // means no body; an empty value is a body of length 0.
  std::optional<std::string> body;
  Context ctx;

  // A copy of this request bound to ctx.
  Request WithContext(Context c) const;
};

// A request for method and rawURL bound to ctx. Fails with fixed texts for an
// invalid method (`net/http: invalid method "G T"`) or a URL that does not
// parse.
Result<Request> NewRequest(const Context& ctx, std::string_view method, std::string_view rawURL,
                           std::optional<std::string> body = std::nullopt);

struct Response {
  int status_code = 0;
  std::string status;              // "200 OK"
  std::string proto = "HTTP/1.1";  // "HTTP/1.1" or "HTTP/2.0"
  Header header;
  // The length the server announced, -1 when unknown (also after the body
  // was decompressed transparently).
  int64_t content_length = -1;
  // True when the body was gzip-decoded transparently; Content-Encoding and
  // Content-Length are then removed from header.
  bool uncompressed = false;
  std::shared_ptr<Body> body;
  // The request that produced this response: after redirects, the last hop.
  std::shared_ptr<const Request> request;
};

// Sends one HTTP request and returns its response, without following
// redirects. An answer with any status is a response, not an error.
// Implementations must not change the request they are given.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<Response> RoundTrip(const Request& req) = 0;
};

// The proxies requests go through, read from the variables HTTP_PROXY,
// HTTPS_PROXY and NO_PROXY (or their lower-case forms). Empty: direct.
struct ProxyConfig {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  bool cgi = false;  // REQUEST_METHOD set: HTTP_PROXY is ignored
};
// The proxy configuration a process's variables give.
ProxyConfig ProxyConfigFrom(const base::Environment& env);
// The proxy choice for a given configuration (rules in proxy.cpp); loopback
// and localhost are never proxied.
std::optional<url::URL> ProxyForURL(const ProxyConfig& cfg, const url::URL& u);

// Settings of the libcurl transport.
struct TransportOptions {
  Duration connect_timeout = std::chrono::seconds(10);  // TCP connect
  // curl times the handshake together with the connect: an https connection
  // may take connect_timeout + tls_handshake_timeout in all.
  Duration tls_handshake_timeout = std::chrono::seconds(10);
  Duration keep_alive = std::chrono::seconds(30);
  Duration idle_conn_timeout = std::chrono::seconds(90);
  Duration expect_continue_timeout = std::chrono::seconds(1);
  int max_idle_conns = 256;
  // Connections kept idle per scheme, host, port and proxy; a transfer that
  // starts while this many to its host are busy closes its connection after.
  int max_idle_conns_per_host = 16;
  bool http2 = true;  // attempted on TLS connections
  // The proxies of the program (its start-up variables); empty: direct.
  ProxyConfig proxies;
  // The proxy for a request URL, or nullopt for a direct connection. Null
  // means ProxyForURL(proxies, url).
  std::function<std::optional<url::URL>(const url::URL&)> proxy;
  // Sent when the request sets no User-Agent.
  std::string user_agent = "quarn-http/1";
};

// The libcurl transport. Each calling thread has an engine (a connection
// pool; threads beyond the engine count share them), which the thread that
// waits on it drives: a request costs no thread of its own and no hand-off
// while its thread is the only one waiting on its engine. Cancelling a
// request's Context, or passing its deadline, ends the transfer at once with
// that context's error.
std::shared_ptr<RoundTripper> NewTransport(TransportOptions opts = {});
// The process-wide default transport (made on first use, never destroyed):
// default options, so it connects directly. The program hands its clients
// in; this serves a client built without a transport.
std::shared_ptr<RoundTripper> DefaultTransport();

// The redirect policy: called before following a redirect with the next
// request and the requests made so far (oldest first). An error stops the
// redirect chain; ErrUseLastResponse returns the redirect response itself.
using CheckRedirectFunc = std::function<Error(
    const Request& next, const std::vector<std::shared_ptr<const Request>>& via)>;
extern const Error ErrUseLastResponse;

// An HTTP client: a transport, an overall time-out and the redirect rules.
// Copying a Client copies its settings and shares its transport.
struct Client {
  std::shared_ptr<RoundTripper> transport;  // null: DefaultTransport()
  // Limits the whole exchange: connecting, every redirect and reading the
  // body. Zero means no limit.
  Duration timeout{0};
  CheckRedirectFunc check_redirect;  // null: stop after 10 redirects

  // Sends req and follows redirects. Errors read `Get "URL": cause`, with
  // any password in the URL shown as "***". The client time-out is an error
  // that is DeadlineExceeded and reads "... (Client.Timeout exceeded while
  // awaiting headers)"; a cancelled or expired request Context gives that
  // context's error.
  Result<Response> Do(const Request& req) const;
  Result<Response> Get(const Context& ctx, std::string_view rawURL) const;
  Result<Response> Post(const Context& ctx, std::string_view rawURL, std::string_view content_type,
                        std::string body) const;
};

using ClientPtr = std::shared_ptr<const Client>;

// The error of a client time-out: identifies as DeadlineExceeded.
extern const Error ErrClientTimeout;

}  // namespace quarn::lib::http
