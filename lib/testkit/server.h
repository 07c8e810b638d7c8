// A scripted HTTP server on 127.0.0.1 for tests.
//
// LoopbackServer binds an ephemeral port on the loopback address at
// construction and serves on background threads until it is destroyed.
// Replies are scripted per method and path (exact match on the decoded
// path, without the query); anything unscripted gets 404. Every request is
// recorded with its headers and body. Replies can be slow (pieces with
// pauses), chunked, gzip-compressed, cut short, or stalled until Release().
// The server never compresses on its own. All methods are safe to call from
// any thread, also while requests are served.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::lib::testkit {

using std::chrono::milliseconds;

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // the request target as sent ("/p?q=1")
  std::string query;   // the raw query, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  int remote_port = 0;  // the client's end of the connection (tells reuse apart)

  // The first value of a header (case-insensitive name), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> Headers(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  // Empty sends no Content-Type header.
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;

  // Delivery of the body.
  bool chunked = false;               // Transfer-Encoding: chunked instead of Content-Length
  size_t piece = 0;                   // bytes per write; 0 writes the body at once
  milliseconds pause{0};              // wait before each piece after the first
  std::optional<size_t> stall_after;  // after this many body bytes, wait for Release()
  bool stall_headers = false;         // wait for Release() before the headers go out
  std::optional<size_t> cut_after;    // close the connection after this many body bytes
  bool gzip = false;                  // gzip the body and send Content-Encoding: gzip

  Reply& Header(std::string name, std::string value);
  Reply& Slow(size_t piece_bytes, milliseconds pause_each);
  Reply& Chunked(size_t piece_bytes = 0, milliseconds pause_each = milliseconds(0));
  Reply& StallAfter(size_t bytes);
  Reply& StallHeaders();
  Reply& CutAfter(size_t bytes);
  Reply& Gzip();

  static Reply Text(std::string body, int status = 200);
  static Reply Html(std::string body, int status = 200);
  static Reply Json(std::string body, int status = 200);
  static Reply Redirect(std::string location, int status = 302);
  static Reply Status(int status, std::string body = "");
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// gzip (RFC 1952) of data, for fixtures; the other content codings too:
// deflate in the zlib format (or, without the header, a bare stream), br
// and zstd (at the given quality or level).
std::string GzipBytes(std::string_view data);
std::string DeflateBytes(std::string_view data, bool zlib_header = true);
std::string BrotliBytes(std::string_view data, int quality = 5);
std::string ZstdBytes(std::string_view data, int level = 3);

// A loopback port that nothing listens on (it was free a moment ago), for
// "connection refused" cases.
int FreeLoopbackPort();

class LoopbackServer {
 public:
  LoopbackServer();
  // Releases every stall and stops; waits for the serving threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string BaseUrl() const;
  // "http://127.0.0.1:PORT/path"; a path without a leading "/" gets one.
  std::string Url(std::string_view path = "/") const;
  // The "127.0.0.1:PORT" host.
  std::string Host() const;

  // Scripts a method ("GET", "POST", ...; "*" for any) and path. A later
  // script for the same pair replaces the earlier one.
  void Handle(std::string method, std::string path, Handler handler);
  void Serve(std::string method, std::string path, Reply reply);
  // Shorthand for Serve("GET", ...); HEAD requests use GET scripts.
  void Get(std::string path, Reply reply) { Serve("GET", std::move(path), std::move(reply)); }
  // Replaces the 404 answer for unscripted requests.
  void Fallback(Handler handler);

  // Lets every stall of the requests that arrived so far go on, also
  // stalls they have not reached yet.
  void Release();

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Requests to one path.
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  // Waits until at least n requests arrived or the wait passes.
  bool WaitForRequests(size_t n, milliseconds wait = milliseconds(5000)) const;
  void ClearRequests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace quarn::lib::testkit
