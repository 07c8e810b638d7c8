/*
 * Serves scripted answers over a local HTTP server and keeps a record of what clients sent.
 * Catch-all routes lead each request to Dispatch, which records it, looks up its handler and turns
 * the Reply into either a plain body or a provider that writes piece by piece. Test threads and
 * serving threads share the scripts, the records, the release count and the stop flag under one
 * mutex, and one condition variable announces changes to waiters. Hooks before and after routing
 * hide two habits of the library: compressing answers and adding a Content-Type.
 */
#include "lib/testkit/server.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quarn::lib::testkit {

namespace {

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97); other bytes must match exactly,
// whatever the locale.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The header under which the pre-routing step keeps the client's
// Accept-Encoding (removed so that the library never compresses by itself).
constexpr const char* kSavedAcceptEncoding = "X-Testkit-Saved-Accept-Encoding";
// Marks an answer that must go out without Content-Type (the library adds
// "text/plain" to any body otherwise); removed after routing.
constexpr const char* kNoContentType = "X-Testkit-No-Content-Type";

}  // namespace

// A missing header and one with an empty value both give ""; HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) return v;
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) return true;
  return false;
}

std::vector<std::string> RecordedRequest::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) out.push_back(v);
  return out;
}

Reply& Reply::Header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
// Leaves the chunked flag alone, so a reply that is already chunked stays so and only gets new
// piece and pause values.
Reply& Reply::Slow(size_t piece_bytes, milliseconds pause_each) {
  piece = piece_bytes;
  pause = pause_each;
  return *this;
}
// Overwrites piece and pause even with its defaults: Slow(10, 5ms) followed by Chunked() sends the
// body in one piece without pauses.
Reply& Reply::Chunked(size_t piece_bytes, milliseconds pause_each) {
  chunked = true;
  piece = piece_bytes;
  pause = pause_each;
  return *this;
}
Reply& Reply::StallAfter(size_t bytes) {
  stall_after = bytes;
  return *this;
}
Reply& Reply::StallHeaders() {
  stall_headers = true;
  return *this;
}
Reply& Reply::CutAfter(size_t bytes) {
  cut_after = bytes;
  return *this;
}
Reply& Reply::Gzip() {
  gzip = true;
  return *this;
}

Reply Reply::Text(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
Reply Reply::Html(std::string body, int status) {
  Reply r = Text(std::move(body), status);
  r.content_type = "text/html; charset=utf-8";
  return r;
}
Reply Reply::Json(std::string body, int status) {
  Reply r = Text(std::move(body), status);
  r.content_type = "application/json";
  return r;
}
Reply Reply::Redirect(std::string location, int status) {
  Reply r = Text("", status);
  r.content_type.clear();
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
Reply Reply::Status(int status, std::string body) {
  return Text(std::move(body), status);
}

namespace {
// data packed by zlib with the given window bits (15 + 16: gzip; 15: the
// zlib format; -15: a bare deflate stream).
std::string ZlibBytes(std::string_view data, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return {};
  // The buffer covers zlib's upper bound for the output, so the single Z_FINISH call below can
  // complete the stream; total_out then gives the real length.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
}  // namespace

std::string GzipBytes(std::string_view data) {
  return ZlibBytes(data, 15 + 16);
}

std::string DeflateBytes(std::string_view data, bool zlib_header) {
  return ZlibBytes(data, zlib_header ? 15 : -15);
}

std::string BrotliBytes(std::string_view data, int quality) {
  size_t n = BrotliEncoderMaxCompressedSize(data.size());
  if (n == 0) n = 16;  // the bound of an empty or huge input
  std::string out(n, '\0');
  // n goes in as the capacity of the buffer and comes back as the number of bytes written.
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(n);
  return out;
}

std::string ZstdBytes(std::string_view data, int level) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back. The socket never
  // listens, and the result stays 0 if a step fails.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

struct LoopbackServer::Impl {
  httplib::Server svr;
  std::thread thread;

  // Guards the fields from handlers to stopping. Reply handlers run without it, so a handler may
  // itself call the server's methods.
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // requests arrived, releases, stop
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  Handler fallback;
  std::vector<RecordedRequest> requests;
  // Counts Release() calls. A request that arrived at count 3 waits while the count is 3; once it
  // is 4, its later stalls pass at once, while a request arriving now notes 4 and waits for 5.
  uint64_t release_gen = 0;
  bool stopping = false;

  // Waits for a Release() later than generation `gen`, or the server's
  // end; false when the server stops.
  bool Stall(uint64_t gen) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return stopping || release_gen != gen; });
    return !stopping;
  }

  // Sleeps, waking early when the server stops; false when it stops.
  bool Pause(milliseconds d) {
    if (d.count() <= 0) return true;
    std::unique_lock<std::mutex> l(mu);
    // The variable is also notified for arrivals and releases; the predicate looks only at
    // stopping, so those do not shorten the pause.
    cv.wait_for(l, d, [&] { return stopping; });
    return !stopping;
  }

  // Tries the exact method, then "*", then the fallback, which may be empty. HEAD is looked up as
  // GET. The handler is returned as a copy, so it can run after the lock is gone even if a test
  // replaces the script meanwhile.
  Handler Find(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> l(mu);
    std::string m = method == "HEAD" ? "GET" : method;
    if (auto it = handlers.find({m, path}); it != handlers.end()) return it->second;
    if (auto it = handlers.find({"*", path}); it != handlers.end()) return it->second;
    return fallback;
  }

  RecordedRequest Record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // Undoes the renaming of the pre-routing step, so tests see the header the client sent, and
      // drops the four address entries the library adds itself.
      if (k == kSavedAcceptEncoding) {
        r.headers.emplace_back("Accept-Encoding", v);
      } else if (!(k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" ||
                   k == "LOCAL_PORT")) {
        r.headers.emplace_back(k, v);
      }
    }
    r.body = req.body;
    r.remote_port = req.remote_port;
    return r;
  }

  void Dispatch(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = Record(req);
    uint64_t gen;  // a Release() after the request arrived ends its stalls
    {
      // The generation is read and the request recorded under one lock. A test that sees the
      // request in WaitForRequests and then calls Release() is therefore sure to raise the count
      // above gen and free it.
      std::lock_guard<std::mutex> l(mu);
      gen = release_gen;
      requests.push_back(rec);
    }
    cv.notify_all();
    Handler h = Find(req.method, req.path);
    // Runs outside the lock, so a slow handler does not hold up other requests.
    Reply reply = h ? h(rec) : Reply::Text("404 page not found\n", 404);
    if (reply.stall_headers && !Stall(gen)) {
      res.status = 503;
      return;
    }
    res.status = reply.status;
    // The library's header map allows repeated names, so two Set-Cookie entries both go out.
    for (auto& [k, v] : reply.headers) res.headers.emplace(k, v);
    std::string body = std::move(reply.body);
    // Compression comes before the delivery settings are applied, so piece, stall and cut offsets
    // count compressed bytes.
    if (reply.gzip) {
      body = GzipBytes(body);
      res.headers.emplace("Content-Encoding", "gzip");
    }
    // With an empty content_type, a Content-Type among the reply's own headers still goes out; if
    // there is none, the marker asks the post-routing step to strip the library's default.
    if (!reply.content_type.empty())
      res.set_header("Content-Type", reply.content_type);
    else if (!res.has_header("Content-Type"))
      res.set_header(kNoContentType, "1");

    bool plain = !reply.chunked && reply.piece == 0 && !reply.stall_after && !reply.cut_after;
    // An empty body has nothing to split or cut, so it takes the plain way too unless a stall is
    // asked for.
    if (plain || (body.empty() && !reply.stall_after)) {
      res.body = std::move(body);
      return;
    }
    // The library calls the provider after Dispatch has returned, so the body and the stall flag
    // live in shared pointers that the copies of the lambda hold together.
    auto shared = std::make_shared<std::string>(std::move(body));
    size_t piece = reply.piece ? reply.piece : shared->size();
    std::optional<size_t> stall = reply.stall_after, cut = reply.cut_after;
    milliseconds pause = reply.pause;
    auto stalled = std::make_shared<bool>(false);
    // Writes the next piece from `offset`; false aborts the connection.
    auto step = [this, shared, piece, stall, cut, pause, stalled, gen](
                    size_t offset, httplib::DataSink& sink, bool chunked) {
      const std::string& b = *shared;
      // The cut is tested before the stall, so with both at 4 the connection closes without
      // waiting.
      if (cut && offset >= *cut) return false;
      if (stall && offset >= *stall && !*stalled) {
        *stalled = true;
        if (!Stall(gen)) return false;
      }
      // Reached in a chunked reply when the last piece left the stream open for a stall at the end
      // of the body.
      if (offset >= b.size()) {
        if (chunked) sink.done();
        return true;
      }
      if (offset > 0 && !Pause(pause)) return false;
      // Pieces are shortened to end exactly at a stall or cut. With 10 bytes, piece 4, stall 6 and
      // cut 9, the writes cover 0-4 and 4-6, then comes the stall, then 6-9, and the next call
      // aborts.
      size_t n = std::min(piece, b.size() - offset);
      if (stall && offset < *stall) n = std::min(n, *stall - offset);
      if (cut && offset < *cut) n = std::min(n, *cut - offset);
      if (!sink.write(b.data() + offset, n)) return false;
      // Ends the stream with the last piece unless a stall at the end is still due: for 10 bytes
      // and StallAfter(10) it stays open, and the next call, at offset 10, waits and then ends it.
      if (chunked && offset + n >= b.size() && !(stall && *stall >= b.size() && !*stalled))
        sink.done();
      return true;
    };
    std::string ctype = res.has_header("Content-Type") ? res.get_header_value("Content-Type") : "";
    if (reply.chunked) {
      res.set_chunked_content_provider(ctype, [step](size_t offset, httplib::DataSink& sink) {
        return step(offset, sink, true);
      });
    } else {
      // The full size is announced even when a cut is set, so 10 bytes with CutAfter(6) reach the
      // client as a body shorter than its Content-Length.
      res.set_content_provider(shared->size(), ctype,
                               [step](size_t offset, size_t, httplib::DataSink& sink) {
                                 return step(offset, sink, false);
                               });
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  // A connection keeps its thread while its reply stalls or pauses, so the pool size limits how
  // many can be served at once. The library takes ownership of the pool.
  im->svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  im->svr.set_keep_alive_timeout(2);
  // The library closes a connection after five requests unless told
  // otherwise, and its listen queue holds five: a client of several
  // connections then reconnects all the time, and a connect that finds the
  // queue full waits for the kernel's one-second SYN retry.
  im->svr.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this each answer
  // would wait for the client's delayed ACK.
  im->svr.set_tcp_nodelay(true);
  im->svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The request object belongs to the serving thread; moving the header
    // aside keeps the library from compressing answers on its own.
    auto& r = const_cast<httplib::Request&>(req);
    auto it = r.headers.find("Accept-Encoding");
    if (it != r.headers.end()) {
      // The value is copied first because erasing the entry invalidates the iterator.
      std::string v = it->second;
      r.headers.erase(it);
      r.headers.emplace(kSavedAcceptEncoding, v);
    }
    // Unhandled lets the request go on to the routes below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  im->svr.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.has_header(kNoContentType)) {
      res.headers.erase(kNoContentType);
      res.headers.erase("Content-Type");
    }
  });
  // The raw pointer stays valid because the destructor joins the serving thread before Impl is
  // freed.
  auto h = [im](const httplib::Request& req, httplib::Response& res) { im->Dispatch(req, res); };
  // The library also sends HEAD requests to the Get routes, so they reach Dispatch without a route
  // of their own.
  im->svr.Get(".*", h);
  im->svr.Post(".*", h);
  im->svr.Put(".*", h);
  im->svr.Patch(".*", h);
  im->svr.Delete(".*", h);
  im->svr.Options(".*", h);
  // Binding here, before the thread starts, makes the port known when the constructor returns and
  // lets a failure throw while there is no thread to join.
  port_ = im->svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("testkit: cannot bind 127.0.0.1");
  im->thread = std::thread([im] { im->svr.listen_after_bind(); });
  // Wait until the accept loop runs, so the first request is never refused.
  for (int i = 0; i < 2000 && !im->svr.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    // The flag must be set and announced before the join: a handler in a stall would otherwise
    // keep its thread waiting and the join would not return. Setting it under the lock keeps a
    // thread about to wait from missing the notice.
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackServer::Host() const {
  return "127.0.0.1:" + std::to_string(port_);
}
std::string LoopbackServer::BaseUrl() const {
  return "http://" + Host();
}

// The path goes in without percent-encoding, while scripts match the decoded form: Url("/a%20b")
// reaches the script for "/a b".
std::string LoopbackServer::Url(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  return BaseUrl() + p;
}

void LoopbackServer::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::Serve(std::string method, std::string path, Reply reply) {
  // Each request gets its own copy of the reply, so Dispatch can move the body out and the script
  // still serves the next request.
  Handle(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void LoopbackServer::Fallback(Handler handler) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->fallback = std::move(handler);
}

void LoopbackServer::Release() {
  {
    // Raising the count under the lock means a stall either sees the new value or is already
    // waiting when the notice comes.
    std::lock_guard<std::mutex> l(impl_->mu);
    ++impl_->release_gen;
  }
  impl_->cv.notify_all();
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests;
}

size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests.size();
}

// Compares with the decoded path, so requests that differ only in their query are returned
// together.
std::vector<RecordedRequest> LoopbackServer::RequestsTo(std::string_view path) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

// Counts the requests on record, so after ClearRequests the count starts again from 0. Returns
// false if the time passes first.
bool LoopbackServer::WaitForRequests(size_t n, milliseconds wait) const {
  std::unique_lock<std::mutex> l(impl_->mu);
  return impl_->cv.wait_for(l, wait, [&] { return impl_->requests.size() >= n; });
}

// Scripts and the release count stay as they are, and requests still being served go on.
void LoopbackServer::ClearRequests() {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->requests.clear();
}

}  // namespace quarn::lib::testkit
