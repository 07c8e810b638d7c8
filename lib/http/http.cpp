/*
 * Implements the client side of HTTP above the transport: header maps, in-memory bodies, reading a
 * body into a string, building a request and the loop that sends it. NewRequest checks method and
 * URL; Client::Do passes the request to a RoundTripper, follows redirects by building new requests
 * from the caller's one, and returns the last response. With a time-out set, one deadline context
 * spans the whole chain and the returned body holds its cancel function, so closing or dropping
 * that body releases it.
 */
#include "lib/http/http.h"

#include <algorithm>
#include <cstring>

#include "lib/base/heap.h"

namespace quarn::lib::http {

using base::MakeError;

namespace {

// Folds A to Z only, whatever the locale; other bytes must match exactly.
bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so a zero byte would pass as a token
  // character without the second test.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

// The form under which Header stores and looks up names: "x-api-KEY" becomes "X-Api-Key" and
// "ETag" becomes "Etag". A name that is not a token is returned unchanged, so it matches only its
// exact spelling.
std::string CanonicalHeaderKey(std::string_view name) {
  if (!ValidHeaderName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view name, std::string value) {
  m_[CanonicalHeaderKey(name)] = std::vector<std::string>{std::move(value)};
}

void Header::Add(std::string_view name, std::string value) {
  m_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

// An absent header and one with an empty value both give ""; Has tells them apart.
std::string Header::Get(std::string_view name) const {
  auto it = m_.find(CanonicalHeaderKey(name));
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  auto it = m_.find(CanonicalHeaderKey(name));
  return it == m_.end() ? std::vector<std::string>{} : it->second;
}

bool Header::Has(std::string_view name) const {
  return m_.contains(CanonicalHeaderKey(name));
}

void Header::Del(std::string_view name) {
  auto it = m_.find(CanonicalHeaderKey(name));
  if (it != m_.end()) m_.erase(it);
}

// ---- bodies ----

namespace {

class MemoryBody : public Body {
 public:
  explicit MemoryBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (closed_) return Fail(base::NewError("http: read on closed response body"));
    // At the end k is 0, which is how a Body reports that no bytes are left.
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void Close() override { closed_ = true; }
  // Counts the bytes still unread, not the whole body.
  int64_t LengthHint() const override { return static_cast<int64_t>(data_.size() - pos_); }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<Body> StringBody(std::string data) {
  return std::make_shared<MemoryBody>(std::move(data));
}

// Returns up to limit bytes; a longer body is cut there without an error, and its rest stays
// unread.
Result<std::string> ReadAtMost(Body& body, size_t limit) {
  // Reads straight into the result, growing it geometrically without
  // clearing the new room first.
  std::string out;
  // An announced length is read into one buffer of its size (with a byte to
  // spare, so that seeing the end needs no growth). The hint comes from the
  // peer, so it sizes at most kMaxPresize bytes up front.
  constexpr size_t kMaxPresize = 32 << 20;
  bool presized = false;
  if (int64_t hint = body.LengthHint(); hint > 0) {
    // With a hint of 100 and a large limit, at least 101 bytes are reserved: the first read can
    // take all 100, and the next still has room to see the end.
    base::ReserveLarge(out, std::min({static_cast<size_t>(hint) + 1, limit, kMaxPresize}));
    presized = true;
  }
  Error err;
  for (bool more = true; more && out.size() < limit;) {
    size_t have = out.size();
    // The free capacity first (all of a presized buffer, however small);
    // double only once it is used up.
    size_t want = have < out.capacity() && (presized || out.capacity() >= 16384)
                      ? out.capacity()
                      : std::max<size_t>(have * 2, 16384);
    // With no hint the first round asks for 16384 bytes, and once the buffer is full the next size
    // is twice what has been read. The cap keeps the body from being asked for bytes beyond limit.
    want = std::min(want, limit);
    if (want > out.capacity()) base::ReserveLarge(out, want);
    // At least 1, because want exceeds have in both branches and the loop runs only while have is
    // below limit. A read of 0 therefore means the end, not a full buffer.
    size_t room = want - have;
    // The lambda returns the new length, and the first have bytes are kept. On failure it returns
    // the old length and passes the error out through err.
    out.resize_and_overwrite(want, [&](char* p, size_t) {
      auto n = body.Read(p + have, room);
      if (!n) {
        err = n.error();
        return have;
      }
      more = *n > 0;
      return have + *n;
    });
    // What was read before the failure is dropped with out.
    if (err) return Fail(err);
  }
  // A body that ended well short of its announced length gives its room back.
  if (out.capacity() > 2 * out.size() + 65536) out.shrink_to_fit();
  return out;
}

Result<std::string> ReadAll(Body& body) {
  return ReadAtMost(body, SIZE_MAX);
}

// ---- requests ----

Request Request::WithContext(Context c) const {
  Request r = *this;
  r.ctx = std::move(c);
  return r;
}

Result<Request> NewRequest(const Context& ctx, std::string_view method, std::string_view rawURL,
                           std::optional<std::string> body) {
  std::string m = method.empty() ? "GET" : std::string(method);
  // A method follows the same token grammar as a header name, so one with a space or line break is
  // refused before it can reach a request line.
  if (!ValidHeaderName(m)) return Fail(Errorf("net/http: invalid method %q", m));
  auto u = url::Parse(rawURL);
  if (!u) return Fail(u.error());
  Request r;
  r.method = std::move(m);
  r.url = std::move(*u);
  r.body = std::move(body);
  r.ctx = ctx;
  return r;
}

// ---- client ----

const Error ErrUseLastResponse = base::NewError("net/http: use last response");

namespace {

// ErrClientTimeout is made from this and given as the cause of the client's own deadline, which
// lets that be told from a deadline of the caller's. Matching DeadlineExceeded as well keeps
// general time-out checks working.
class ClientTimeoutError : public ErrorImpl {
 public:
  std::string Message() const override { return "context deadline exceeded"; }
  bool Is(const Error& target) const override { return target == base::DeadlineExceeded; }
};

// The error a request fails with when the client's own time-out ends it.
class TimeoutMessageError : public ErrorImpl {
 public:
  explicit TimeoutMessageError(std::string msg) : msg_(std::move(msg)) {}
  std::string Message() const override { return msg_; }
  bool Is(const Error& target) const override {
    return target == base::DeadlineExceeded || target == ErrClientTimeout;
  }

 private:
  std::string msg_;
};

const Error kStoppedAfter10 = base::NewError("stopped after 10 redirects");

Error DefaultCheckRedirect(const Request&, const std::vector<std::shared_ptr<const Request>>& via) {
  // via holds every request sent so far, the first included: the tenth redirect is checked with 10
  // entries and passes, the eleventh with 11 and is refused.
  if (via.size() > 10) return kStoppedAfter10;
  return {};
}

// Turns "GET" into "Get" for error texts; the first letter is left as it is.
std::string OpName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i)
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] + 32);
  return op;
}

// The password is taken out of the URL because error texts end up in logs and messages.
Error URLErr(const Request& req, Error cause) {
  return MakeError<url::URLError>(OpName(req.method), url::StripPassword(req.url),
                                  std::move(cause));
}

// scheme://host:port in lower case, the port filled in for http and https.
std::string OriginOf(const url::URL& u) {
  std::string scheme = u.scheme, host = u.Hostname(), port = u.Port();
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // With the port filled in, an https URL without a port and the same one with :443 count as one
  // origin. Any scheme but https gets 80.
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  return scheme + "://" + host + ":" + port;
}

// Headers that carry credentials: they never follow a redirect to another
// origin. X-Api-Key and X-Subscription-Token carry the backends' API keys.
bool IsCredentialHeader(std::string_view name) {
  static const char* const kNames[] = {
      "Authorization", "Www-Authenticate",    "Cookie", "Cookie2", "Proxy-Authorization",
      "X-Api-Key",     "X-Subscription-Token"};
  // Compared without regard to case, since keys put in through map() need not be in canonical
  // form.
  for (const char* n : kNames)
    if (AsciiEqualFold(name, n)) return true;
  return false;
}

// The Referer of a redirect: none from https to http; only the origin when
// the redirect leaves it, so that a path or query (which may carry a token)
// stays with its own site; else the last URL without user and fragment.
std::string RefererFor(const url::URL& last, const url::URL& next) {
  if (last.scheme == "https" && next.scheme == "http") return "";
  if (OriginOf(last) != OriginOf(next)) {
    // Going from /p?t=1 on one host to another host, the Referer names only the first host's root.
    url::URL origin;
    origin.scheme = last.scheme;
    origin.host = last.host;
    origin.path = "/";
    return origin.String();
  }
  url::URL r = last;
  r.user.reset();
  r.fragment.clear();
  r.raw_fragment.clear();
  return r.String();
}

// A body that releases the client's deadline context when it is closed or
// dropped.
class DeadlineBody : public Body {
 public:
  DeadlineBody(std::shared_ptr<Body> inner, base::CancelFunc cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
  ~DeadlineBody() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override {
    auto r = inner_->Read(buf, n);
    if (!r && base::Is(r.error(), ErrClientTimeout))
      return Fail(MakeError<TimeoutMessageError>(
          "context deadline exceeded (Client.Timeout or context cancellation while reading body)"));
    return r;
  }
  int64_t LengthHint() const override { return inner_->LengthHint(); }
  // Runs again from the destructor after an explicit close, so cancel_ is cleared to be called
  // once. inner_ is closed both times.
  void Close() override {
    inner_->Close();
    if (cancel_) {
      cancel_();
      cancel_ = nullptr;
    }
  }

 private:
  std::shared_ptr<Body> inner_;
  base::CancelFunc cancel_;
};

// An HTTP/1 connection can carry another request only after the body has been read to its end, so
// a short rest is read first. A longer one is abandoned after 2048 bytes, and a read error does
// not matter for a response being discarded.
void DrainAndClose(Response& resp) {
  if (!resp.body) return;
  (void)ReadAtMost(*resp.body, 2048);
  resp.body->Close();
}

}  // namespace

const Error ErrClientTimeout = MakeError<ClientTimeoutError>();

// Each turn of the loop sends one request; a turn that starts with a redirect response first
// builds the next request from it. The loop ends with the response to return, or through fail.
Result<Response> Client::Do(const Request& in) const {
  std::shared_ptr<RoundTripper> rt = transport ? transport : DefaultTransport();
  CheckRedirectFunc check = check_redirect ? check_redirect : DefaultCheckRedirect;

  Request req = in;
  base::CancelFunc cancel;
  // The deadline is set once, before the first request, so redirects share it instead of each
  // getting the full time. A time-out of zero or less sets none.
  if (timeout.count() > 0) {
    auto deadline = base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(timeout);
    auto [c, f] = base::WithDeadlineCause(in.ctx, deadline, ErrClientTimeout);
    req.ctx = c;
    cancel = f;
  }
  // Every error return goes through here, so that the deadline context is released and the error
  // names the request that failed.
  auto fail = [&](const Request& r, Error cause) -> Result<Response> {
    if (cancel) cancel();
    if (base::Is(cause, ErrClientTimeout))
      cause = MakeError<TimeoutMessageError>(cause.Message() +
                                             " (Client.Timeout exceeded while awaiting headers)");
    return Fail(URLErr(r, std::move(cause)));
  };

  std::vector<std::shared_ptr<const Request>> via;
  const std::string first_origin = OriginOf(in.url);
  bool strip_credentials = false;
  Response resp;
  bool have_resp = false;
  bool include_body = true;
  std::string redirect_method;

  for (;;) {
    if (have_resp) {
      std::string loc = resp.header.Get("Location");
      // A redirect status without a Location cannot be followed, so the response goes to the
      // caller as it is, its body unread.
      if (loc.empty()) break;
      auto next_url = req.url.Parse(loc);
      if (!next_url) {
        DrainAndClose(resp);
        return fail(req, Errorf("failed to parse Location header %q: %v", loc, next_url.error()));
      }
      Request next;
      next.method = redirect_method;
      next.url = std::move(*next_url);
      next.ctx = req.ctx;
      if (include_body) next.body = in.body;
      // Never cleared again: in a chain that goes from one origin to a second and back, the last
      // request lacks the credentials too, because the second origin chose where it goes.
      if (OriginOf(next.url) != first_origin) strip_credentials = true;
      // Headers are copied from the caller's request, not the previous hop's, so a Referer made
      // for one hop is not carried into the next.
      for (const auto& [k, vs] : in.header.map()) {
        if (strip_credentials && IsCredentialHeader(k)) continue;
        // These describe a body that is no longer sent.
        if (!include_body &&
            (AsciiEqualFold(k, "Content-Type") || AsciiEqualFold(k, "Content-Length")))
          continue;
        next.header.map()[k] = vs;
      }
      std::string ref = RefererFor(req.url, next.url);
      if (!ref.empty() && !next.header.Has("Referer")) next.header.Set("Referer", ref);
      Error err = check(next, via);
      // Leaves before the drain below, so the caller can still read the redirect's own body.
      if (err == ErrUseLastResponse) break;
      DrainAndClose(resp);
      have_resp = false;
      if (err) return fail(next, err);
      req = std::move(next);
    }
    // Tested on each turn, so a redirect to another scheme is refused as well.
    if (req.url.scheme != "http" && req.url.scheme != "https")
      return fail(req, Errorf("unsupported protocol scheme %q", req.url.scheme));
    // One immutable copy serves both via and the response's request, unaffected when req is
    // replaced on the next hop.
    auto sent = std::make_shared<const Request>(req);
    via.push_back(sent);
    auto r = rt->RoundTrip(req);
    if (!r) {
      Error e = r.error();
      // Prefer the context's own error when it ended during the exchange.
      if (Error ce = req.ctx.Err()) e = ce;
      return fail(req, e);
    }
    resp = std::move(*r);
    // The request as the caller's side of the chain made it: lower layers
    // may have added headers (credentials) that must not leak upwards.
    resp.request = sent;
    have_resp = true;
    // A continue in here goes on with the for loop, whose top follows the redirect; the break of
    // the default case leads to the one after the switch, which ends the loop.
    switch (resp.status_code) {
      case 301:
      case 302:
      case 303:
        redirect_method = req.method;
        // A POST becomes a GET, while a HEAD stays a HEAD.
        if (req.method != "GET" && req.method != "HEAD") redirect_method = "GET";
        include_body = false;
        continue;
      case 307:
      case 308:
        redirect_method = req.method;
        // These two statuses repeat the method and body unchanged; the body is a string in memory,
        // so it can be sent again.
        include_body = true;
        continue;
      default:
        break;
    }
    break;
  }
  // The context must outlive Do, since the deadline also covers reading the body; the wrapper
  // takes over the cancel call. A missing body becomes an empty one, so there is always something
  // to hold it.
  if (cancel)
    resp.body = std::make_shared<DeadlineBody>(resp.body ? resp.body : StringBody(""), cancel);
  return resp;
}

Result<Response> Client::Get(const Context& ctx, std::string_view rawURL) const {
  auto req = NewRequest(ctx, "GET", rawURL);
  // A URL that does not parse fails here, before the time-out starts and without the method and
  // URL that Do adds to its errors.
  if (!req) return Fail(req.error());
  return Do(*req);
}

Result<Response> Client::Post(const Context& ctx, std::string_view rawURL,
                              std::string_view content_type, std::string body) const {
  auto req = NewRequest(ctx, "POST", rawURL, std::move(body));
  if (!req) return Fail(req.error());
  req->header.Set("Content-Type", std::string(content_type));
  return Do(*req);
}

}  // namespace quarn::lib::http
