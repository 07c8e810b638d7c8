// The degoog backend.

#include "search/degoog.h"

#include "httpx/origin.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/url/url.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/keys.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

// Body limits in bytes: 10 << 20 is 10,485,760 for a search and 1 << 20 is 1,048,576 for a probe.
constexpr size_t kMaxAnswer = 10 << 20;
constexpr size_t kMaxProbe = 1 << 20;

struct degoogHit {
  std::string title, url, snippet;
};
// The unnamed pointer is never read; its type alone picks the overload that describes degoogHit.
// The record is built once and shared.
const lib::json::Record<degoogHit>& JsonRecord(const degoogHit*) {
  namespace json = lib::json;
  static const json::Record<degoogHit> r(
      "search.degoogHit",
      {json::Field("title", &degoogHit::title), json::Field("url", &degoogHit::url),
       json::Field("snippet", &degoogHit::snippet)});
  return r;
}
struct degoogAnswer {
  std::vector<degoogHit> results;
};
const lib::json::Record<degoogAnswer>& JsonRecord(const degoogAnswer*) {
  static const lib::json::Record<degoogAnswer> r(
      "search.degoogAnswer", {lib::json::Field("results", &degoogAnswer::results)});
  return r;
}
// Keeps the rows as raw JSON values, so a probe accepts rows of any shape. {"results":[1,"x"]}
// passes here, though those rows aren't the objects a search reads.
struct degoogProbeAnswer {
  std::vector<lib::json::Value> results;
};
const lib::json::Record<degoogProbeAnswer>& JsonRecord(const degoogProbeAnswer*) {
  static const lib::json::Record<degoogProbeAnswer> r(
      "search.degoogProbeAnswer", {lib::json::Field("results", &degoogProbeAnswer::results)});
  return r;
}

std::string trimBase(std::string_view address) {
  return std::string(lib::base::TrimRight(lib::base::TrimSpace(address), "/"));
}

// Turns the status into a verdict and reads the body for a 200 alone. address appears just in the
// message and should already be trimmed.
health::Verdict degoogProbeStatus(lib::http::Response& resp, const std::string& address) {
  switch (resp.status_code) {
    case 200: {
      auto data = lib::http::ReadAtMost(*resp.body, kMaxProbe);
      bool ok = false;
      if (data) {
        auto v = lib::json::ParseFirst(*data);
        degoogProbeAnswer a;
        // The order matters: v is dereferenced only once parsing has succeeded. Decode returns an
        // error, so its negation means success.
        ok = v && v->IsObject() && !lib::json::Decode(*v, a);
      }
      if (ok) return {health::StatusOK, ""};
      return {health::StatusMisconfigured,
              lib::base::Sprintf("returned non-JSON response — is %s a degoog instance?", address)};
    }
    case 401:
    case 403:
      return {health::StatusMisconfigured,
              lib::base::Sprintf("returned status %d — the instance requires an API key for "
                                 "/api/search, which quarn does not send",
                                 resp.status_code)};
    case 429:
      return {health::StatusMisconfigured,
              "rate limited (HTTP 429) — the degoog instance is throttling quarn"};
    default:
      return {health::StatusUnreachable,
              lib::base::Sprintf("returned status %d", resp.status_code)};
  }
}

}  // namespace

Degoog::Degoog(std::string address, lib::http::ClientPtr client, httpx::Redactor redact)
    : base_url_(trimBase(address)), client_(std::move(client)), redact_(std::move(redact)) {}

// Wraps the private search so that each of its failures passes through the redactor in one place.
// A new error path added there is covered without further work.
Result<std::vector<Hit>> Degoog::Search(const Context& ctx, const std::string& query,
                                        int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> Degoog::search(const Context& ctx, const std::string& query,
                                        int limit) const {
  // Returns before any request is made, and guarantees a positive limit for the size_t conversion
  // in the loop below.
  if (limit <= 0) return std::vector<Hit>{};
  auto req = lib::http::NewRequest(ctx, "GET",
                                   base_url_ + "/api/search?q=" + lib::url::QueryEscape(query));
  if (!req) return Fail(Errorf("degoog request failed: %w", req.error()));
  req->header.Set("Accept", "application/json");
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("degoog request failed: %w", resp.error()));
  // Closes the body on all the returns that follow, including the status and decoding failures.
  BodyCloser closer{*resp};
  if (resp->status_code != 200) return Fail(Errorf("degoog returned status %d", resp->status_code));
  // Reading, parsing and decoding failures share one message prefix, so an answer beyond
  // kMaxAnswer is reported as a decoding failure.
  auto data = lib::http::ReadAtMost(*resp->body, kMaxAnswer);
  if (!data) return Fail(Errorf("failed to decode degoog response: %w", data.error()));
  auto tree = lib::json::ParseFirst(*data);
  if (!tree) return Fail(Errorf("failed to decode degoog response: %w", tree.error()));
  degoogAnswer a;
  if (Error e = lib::json::Decode(*tree, a))
    return Fail(Errorf("failed to decode degoog response: %w", e));
  std::vector<Hit> out;
  for (auto& h : a.results) {
    // Compares accepted hits with the limit, so rows without a URL don't count. With a limit of 2
    // and rows A, blank, B, C the result is A and B.
    if (out.size() >= static_cast<size_t>(limit)) break;
    // A row needs a URL, but a missing title or snippet is accepted.
    if (lib::base::TrimSpace(h.url).empty()) continue;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    r.description = std::move(h.snippet);
    out.push_back(std::move(r));
  }
  return out;
}

// Expects a client that already carries the configured headers. headerNames holds names rather
// than values, and is used just for the hint added to the verdict.
health::Verdict probeDegoog(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view rawAddress,
                            const std::vector<std::string>& headerNames) {
  std::string address = trimBase(rawAddress);
  if (address.empty())
    return {health::StatusMisconfigured, "degoog_url not set (quarn config set degoog_url <url>)"};
  auto resp =
      health::Get(ctx, *client, address + "/api/search?q=quarn", {{"Accept", "application/json"}});
  if (!resp) return {health::StatusUnreachable, health::ErrorDetail(resp.error())};
  // The verdict comes first because it may need the body; HeaderHint then refines that status and
  // detail, and Drain comes last, once nothing more is to be read.
  auto v = degoogProbeStatus(*resp, address);
  v = health::HeaderHint(*resp, address, headerNames, v.status, v.detail);
  health::Drain(*resp);
  return v;
}

Provider degoogProvider() {
  Provider p;
  p.id = "degoog";
  p.name = "Degoog";
  p.auto_rank = 20;
  p.setup = "degoog: instance URL not set (quarn config set degoog_url " +
            std::string(kDegoogExample) + ")";
  // Trims before testing, so an address made of blanks counts as unset, as it does in probeDegoog.
  p.usable = [](const Config& c) { return !lib::base::TrimSpace(c.String("degoog_url")).empty(); };
  Setting s = settings::Scalar("degoog_url");
  s.gate_doctor = true;
  p.settings = {std::move(s)};
  p.make = [](const Config& c, const lib::http::ClientPtr& base) -> Result<SearcherPtr> {
    // Invalid http_headers make construction fail here, before a Degoog exists.
    auto client = instanceClient(base, c);
    if (!client) return Fail(client.error());
    return std::make_shared<Degoog>(c.String("degoog_url"), std::move(*client),
                                    instanceRedactor(c));
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& base, const Config& c) {
    auto client = instanceClient(base, c);
    if (!client) return health::Verdict{health::StatusMisconfigured, client.error().Message()};
    std::string address = c.String("degoog_url");
    // The names are looked up under the trimmed address, the same form probeDegoog builds its
    // request from.
    auto v = probeDegoog(ctx, *client, address,
                         httpx::OriginHeaderNames(c.http_headers, trimBase(address)));
    // The detail may quote an error or the address, so configured header values are hidden before
    // it is returned.
    if (auto r = instanceRedactor(c)) v.detail = r.String(v.detail);
    return v;
  };
  return p;
}

}  // namespace quarn::search
