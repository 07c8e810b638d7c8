// The SearXNG backend.

#include "search/searxng.h"

#include "httpx/origin.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/http/body.h"
#include "lib/url/url.h"
#include "search/client.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

// The answer is read up to this size; an instance answering more is cut
// there and fails to decode.
constexpr size_t kMaxAnswer = 10 << 20;
// The probe reads at most 1 MiB (1 << 20 = 1048576 bytes), a tenth of the search limit. A longer
// answer is cut mid-value, so it does not parse and is reported as non-JSON.
constexpr size_t kMaxProbe = 1 << 20;

struct searxngHit {
  std::string title, url, content;
};
const lib::json::Record<searxngHit>& JsonRecord(const searxngHit*) {
  namespace json = lib::json;
  // Built on the first call and shared afterwards. Initialisation of a function-local static is
  // thread-safe, so concurrent searches may race to this line.
  static const json::Record<searxngHit> r(
      "search.searxngHit",
      {json::Field("title", &searxngHit::title), json::Field("url", &searxngHit::url),
       json::Field("content", &searxngHit::content)});
  return r;
}
// The records are decoded one by one, so that a bad one drops only itself.
struct searxngAnswer {
  std::vector<lib::json::Value> results;
};
const lib::json::Record<searxngAnswer>& JsonRecord(const searxngAnswer*) {
  static const lib::json::Record<searxngAnswer> r(
      "search.searxngAnswer", {lib::json::Field("results", &searxngAnswer::results)});
  return r;
}
// The records stay undecoded here too: the probe judges only the outer object, so one malformed
// hit does not turn a working instance into a misconfigured one.
struct searxngProbeAnswer {
  std::vector<lib::json::Value> results;
};
const lib::json::Record<searxngProbeAnswer>& JsonRecord(const searxngProbeAnswer*) {
  static const lib::json::Record<searxngProbeAnswer> r(
      "search.searxngProbeAnswer", {lib::json::Field("results", &searxngProbeAnswer::results)});
  return r;
}

// Reads, parses and decodes in turn, and returns the first failure unwrapped so that the caller
// can add its own prefix. An empty Error means that out was decoded.
template <class T>
Error decodeFirst(lib::http::Body& body, size_t limit, T& out) {
  auto data = lib::http::ReadAtMost(body, limit);
  if (!data) return data.error();
  auto v = lib::json::ParseFirst(*data);
  if (!v) return v.error();
  return lib::json::Decode(*v, out);
}

health::Verdict searxngProbeStatus(lib::http::Response& resp, const std::string& address) {
  switch (resp.status_code) {
    // Status 200 alone proves little, since an ordinary web page at the address answers 200 as
    // well. The body must also be a JSON object that decodes.
    case 200: {
      searxngProbeAnswer a;
      auto data = lib::http::ReadAtMost(*resp.body, kMaxProbe);
      bool ok = false;
      // A failed read leaves ok false and so ends in the same verdict as a body that is not JSON.
      if (data) {
        auto v = lib::json::ParseFirst(*data);
        // Decode returns an Error, so the negation means success. IsObject is tested first, which
        // turns down a bare `[]` or `"x"` even though it is valid JSON.
        ok = v && v->IsObject() && !lib::json::Decode(*v, a);
      }
      if (ok) return {health::StatusOK, ""};
      return {
          health::StatusMisconfigured,
          lib::base::Sprintf("returned non-JSON response — is %s a SearXNG instance?", address)};
    }
    case 403:
      return {health::StatusMisconfigured,
              "format=json is blocked (HTTP 403) — enable it in the instance's settings.yml: "
              "search.formats must "
              "include \"json\", then restart SearXNG"};
    case 429:
      return {health::StatusMisconfigured,
              "rate limited (HTTP 429) — the SearXNG limiter is throttling quarn; consider "
              "disabling the limiter "
              "for local instances"};
    default:
      return {health::StatusUnreachable,
              lib::base::Sprintf("returned status %d", resp.status_code)};
  }
}

}  // namespace

SearXNG::SearXNG(std::string baseURL, lib::http::ClientPtr client, httpx::Redactor redact,
                 lib::base::TextSink warn)
    : base_url_(std::move(baseURL)),
      client_(std::move(client)),
      redact_(std::move(redact)),
      warn_(std::move(warn)) {}

std::shared_ptr<SearXNG> NewSearXNG(std::string baseURL, lib::http::ClientPtr client,
                                    httpx::Redactor redact) {
  return std::make_shared<SearXNG>(std::move(baseURL), std::move(client), std::move(redact));
}

// The one place where errors are redacted: search returns them raw from several points, and each
// passes through here. The warning line is no error and misses this step, so search redacts it
// itself.
Result<std::vector<Hit>> SearXNG::Search(const Context& ctx, const std::string& query,
                                         int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> SearXNG::search(const Context& ctx, const std::string& query,
                                         int limit) const {
  // Answers without sending a request. It also guards the cast below, where a limit of -1 would
  // become a huge size_t and lift the cap.
  if (limit <= 0) return std::vector<Hit>{};
  auto req = lib::http::NewRequest(
      ctx, "GET",
      base_url_ + "/search?q=" + lib::url::QueryEscape(query) + "&format=json&pageno=1");
  if (!req) return Fail(Errorf("searxng request failed: %w", req.error()));
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("searxng request failed: %w", resp.error()));
  lib::http::BodyCloser closer{*resp};
  // Checked before decoding, so that a 403 with an HTML page is reported by its status and not as
  // a decode failure.
  if (resp->status_code != 200)
    return Fail(Errorf("searxng returned status %d", resp->status_code));
  searxngAnswer a;
  if (Error e = decodeFirst(*resp->body, kMaxAnswer, a))
    return Fail(Errorf("failed to decode searxng response: %w", e));
  std::vector<Hit> out;
  size_t skipped = 0;
  Error first_skip;
  for (const auto& v : a.results) {
    // The cap counts accepted hits, not records. With limit 2 and the records good, bad, good,
    // good, the first and third are taken, one is counted as skipped and the fourth is never
    // decoded.
    if (out.size() >= static_cast<size_t>(limit)) break;
    searxngHit h;
    if (Error e = lib::json::Decode(v, h)) {
      // The post-increment is 0 only for the first bad record, so first_skip keeps that error
      // while skipped goes on counting.
      if (skipped++ == 0) first_skip = e;
      continue;
    }
    Hit r;
    // A record with an empty url is kept. The service's `content` is its snippet and goes to
    // description; Hit::content stays empty.
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    r.description = std::move(h.content);
    out.push_back(std::move(r));
  }
  // Skipped records are not an error: if no record decodes, the search still succeeds with an
  // empty list. An empty warn_ silences the line.
  if (skipped > 0 && warn_)
    warn_(lib::base::Sprintf("warn: searxng: skipped %d result(s) that did not decode: %s\n",
                             skipped, redact_.String(first_skip.Message())));
  return out;
}

health::Verdict probeSearxng(const Context& ctx, const lib::http::ClientPtr& client,
                             const std::string& address,
                             const std::vector<std::string>& headerNames) {
  if (address.empty())
    return {health::StatusMisconfigured,
            "searxng_url not set (quarn config set searxng_url <url>)"};
  auto resp = health::Get(ctx, *client, address + "/search?q=quarn&format=json&pageno=1");
  if (!resp) return {health::StatusUnreachable, health::ErrorDetail(resp.error())};
  // The verdict is made in two steps: the status and body give a first one, then HeaderHint gets
  // it with the response and header names, and its return value replaces it. The body is closed
  // after both have used the response.
  auto v = searxngProbeStatus(*resp, address);
  v = health::HeaderHint(*resp, address, headerNames, v.status, v.detail);
  if (resp->body) resp->body->Close();
  return v;
}

Provider searxngProvider() {
  Provider p;
  p.min_probe_timeout = std::chrono::seconds(10);
  p.id = "searxng";
  p.name = "SearXNG";
  // Smaller ranks come first, so an eligible SearXNG is tried before SerpBase, which has 50.
  p.auto_rank = 10;
  p.auto_eligible = [](const Config& c) {
    const std::string raw = c.String("searxng_url");
    auto u = lib::base::TrimSpace(raw);
    return !u.empty() && u != kDefaultSearxngURL;
  };
  // The address has a default, so the row can be built at any time and needs no setup text. Bad
  // `http_headers` come to light in make.
  p.usable = [](const Config&) { return true; };
  Setting s;
  s.key = "searxng_url";
  s.always = true;
  s.default_value = std::string(kDefaultSearxngURL);
  s = settings::Placed(std::move(s));
  p.settings = {std::move(s)};
  p.make = [](const Config& c, const lib::http::ClientPtr& base) -> Result<SearcherPtr> {
    auto client = instanceClient(base, c);
    if (!client) return Fail(client.error());
    return NewSearXNG(c.String("searxng_url"), std::move(*client), instanceRedactor(c));
  };
  // Builds its client the same way as make, so the probe runs with the headers a search would use.
  // If that fails, the verdict is misconfigured and no request is sent.
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& base, const Config& c) {
    auto client = instanceClient(base, c);
    if (!client) return health::Verdict{health::StatusMisconfigured, client.error().Message()};
    std::string address = c.String("searxng_url");
    auto v = probeSearxng(ctx, *client, address, httpx::OriginHeaderNames(c.http_headers, address));
    // The detail may quote a transport error that repeats a configured header value, so it is
    // redacted last, after the hints are in.
    if (auto r = instanceRedactor(c)) v.detail = r.String(v.detail);
    return v;
  };
  return p;
}

}  // namespace quarn::search
