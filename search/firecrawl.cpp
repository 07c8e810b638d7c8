// The Firecrawl web-search backend.

#include "search/firecrawl.h"

#include "httpx/origin.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/client.h"
#include "search/keyed.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

// Shown in the 404 hint as a sample API base, so it has no "/v2/search" on the end.
constexpr std::string_view kSelfHostedExample = "http://localhost:3002";

// These three structs mirror the answer's nesting,
// {"data":{"web":[{"title":...,"url":...,"description":...}]}}, with just the fields a Hit is
// filled from.
struct firecrawlResult {
  std::string title, url, description;
};
// The pointer parameter only selects the overload for its type and is never read. The record is a
// function-local static, built on the first call; C++ makes that initialisation thread-safe, which
// concurrent searches need.
const lib::json::Record<firecrawlResult>& JsonRecord(const firecrawlResult*) {
  namespace json = lib::json;
  static const json::Record<firecrawlResult> r(
      "search.firecrawlResult",
      {json::Field("title", &firecrawlResult::title), json::Field("url", &firecrawlResult::url),
       json::Field("description", &firecrawlResult::description)});
  return r;
}
struct firecrawlData {
  std::vector<firecrawlResult> web;
};
const lib::json::Record<firecrawlData>& JsonRecord(const firecrawlData*) {
  static const lib::json::Record<firecrawlData> r("search.firecrawlData",
                                                  {lib::json::Field("web", &firecrawlData::web)});
  return r;
}
struct firecrawlResponse {
  firecrawlData data;
};
const lib::json::Record<firecrawlResponse>& JsonRecord(const firecrawlResponse*) {
  static const lib::json::Record<firecrawlResponse> r(
      "search.firecrawlResponse", {lib::json::Field("data", &firecrawlResponse::data)});
  return r;
}

// The order query, limit, integration is compared as raw text in the tests: "q" with 5 gives
// {"query":"q","limit":5,"integration":"_quarn"}.
std::string firecrawlBody(const std::string& query, int limit) {
  lib::json::Writer w;
  w.BeginObject()
      .Key("query")
      .String(query)
      .Key("limit")
      .Int(limit)
      .Key("integration")
      .String("_quarn")
      .EndObject();
  return w.Take();
}

// Judges the reply to a real one-result search on the hosted service. A verdict can be OK without
// any result: a 429, or a 403 when no key was sent, still shows that the service answers.
health::Verdict firecrawlHostedStatus(int status, bool keyed) {
  const std::string rejected = keyRejectedDetail("firecrawl_api_key");
  switch (status) {
    case 200:
      return {health::StatusOK, ""};
    case 401:
      return {health::StatusMisconfigured,
              keyed ? rejected : "request rejected (quarn config set firecrawl_api_key <key>)"};
    case 402:
      return {health::StatusMisconfigured,
              "credits exhausted (quarn config set firecrawl_api_key <key>)"};
    case 403:
      // The one status here where the key changes the verdict itself and not just its text: a key
      // that was sent is reported as rejected, while a keyless caller has merely been blocked.
      if (keyed) return {health::StatusMisconfigured, rejected};
      return {health::StatusOK, "reachable (keyless blocked; set a key to lift the cap)"};
    case 429:
      return {health::StatusOK, keyed ? "reachable, key accepted (rate limited)"
                                      : "reachable (rate limited; set a key to lift the cap)"};
    default:
      return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", status)};
  }
}

// Judges the reply of a self-hosted instance to an empty JSON object. A 400 counts as healthy,
// because refusing that body shows the search route exists and answers.
health::Verdict firecrawlLivenessStatus(int status, bool keyed) {
  switch (status) {
    case 200:
    case 400:
      return {health::StatusOK, "reachable (liveness only — a real search is not run)"};
    case 401:
    case 402:
    case 403:
      return {health::StatusMisconfigured,
              keyed ? keyRejectedDetail("firecrawl_api_key")
                    : "instance requires an API key (quarn config set firecrawl_api_key <key>)"};
    // The search path is appended to the configured base, so a 404 suggests that firecrawl_url is
    // not the API base; the hint shows what one looks like.
    case 404:
      return {health::StatusUnreachable,
              "returned status 404 — firecrawl_url should be the API base (e.g. " +
                  std::string(kSelfHostedExample) + ")"};
    case 429:
      return {health::StatusOK, "reachable (rate limited)"};
    default:
      return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", status)};
  }
}

// The header values and the pool's keys, hidden together.
httpx::Redactor firecrawlRedactor(const Config& c, const std::vector<std::string>& keys) {
  std::vector<std::string> secrets = keys;
  if (httpx::ValidateOriginHeaders(c.http_headers)) return httpx::NewValueRedactor(secrets);
  // Values for each configured origin are collected, not just those of the instance being
  // searched. Header names are not added and stay readable in errors.
  for (const auto& [origin, headers] : c.http_headers)
    for (const auto& [name, value] : headers) secrets.push_back(value);
  return httpx::NewValueRedactor(secrets);
}

}  // namespace

// A 401, 402 or 429 is tied to the key, so another one may succeed, and each has a second wording
// for a search without a key. A 403 is not in the list: it ends the search and is reported as
// "firecrawl returned status 403: ..." with the body's text.
Firecrawl::Firecrawl(keyPool keys, lib::http::ClientPtr client, std::string endpoint,
                     httpx::Redactor redact)
    : KeyedSearcher(
          {.id = "firecrawl",
           .retry = {401, 402, 429},
           .statuses = {{401, invalidKeyText("firecrawl", "firecrawl_api_key"),
                         "firecrawl: unauthorized (set via: quarn config set firecrawl_api_key "
                         "<key>)"},
                        {402, "firecrawl: payment required ({key})",
                         "firecrawl: payment required (set a key: quarn config set "
                         "firecrawl_api_key <key>)"},
                        {429, rateLimitedText("firecrawl"),
                         "firecrawl: rate limited (set a key to lift the cap: quarn config set "
                         "firecrawl_api_key <key>)"}}},
          std::move(keys), std::move(client), std::move(endpoint), std::move(redact)) {}

Result<std::vector<Hit>> Firecrawl::search(const Context& ctx, const std::string& query,
                                           int limit) const {
  // Ends before any request is built, so a limit of -3 costs no key and no traffic. It also keeps
  // the size_t cast in the loop below from turning a negative limit into a huge one.
  if (limit <= 0) return std::vector<Hit>{};
  const std::string body = firecrawlBody(query, limit);
  // The callback builds a new request for the key it is given, while the body is shared between
  // attempts. Failures in sending, status or decoding arrive together in answer.
  auto answer = fetch<firecrawlResponse>(
      [&](const std::string& key) { return bearerJSONRequest(ctx, endpoint(), body, key); });
  if (!answer) return Fail(answer.error());
  std::vector<Hit> out;
  for (auto& h : answer->data.web) {
    // The cap counts kept hits, so an entry without an address takes no place: one such entry
    // followed by 12 good ones still gives 5 for a limit of 5.
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (h.url.empty()) continue;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    r.description = std::move(h.description);
    out.push_back(std::move(r));
  }
  return out;
}

// Probes one key, or none if rawKey is blank. Whether the endpoint is the hosted one decides both
// the body sent and the table that reads the status, and the two must stay paired: a 400 is
// healthy only as the reply to "{}".
health::Verdict probeFirecrawl(const Context& ctx, const lib::http::ClientPtr& client,
                               const std::string& endpoint, std::string_view rawKey,
                               const std::vector<std::string>& headerNames) {
  std::string key(lib::base::TrimSpace(rawKey));
  bool hosted = lib::base::EqualFold(endpoint, settings::FirecrawlSearchURL(""));
  std::string body = hosted ? R"({"query":"quarn","limit":1,"integration":"_quarn"})" : "{}";
  // Knows only this key. Header values of the instance are hidden later, by the provider's probe.
  auto redact = httpx::NewValueRedactor({key});
  auto req = lib::http::NewRequest(ctx, "POST", endpoint, body);
  if (!req) return {health::StatusUnreachable, redact.String(health::ErrorDetail(req.error()))};
  req->header.Set("Content-Type", "application/json");
  if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  health::Verdict v;
  if (hosted) {
    v = firecrawlHostedStatus(resp->status_code, !key.empty());
  } else {
    v = firecrawlLivenessStatus(resp->status_code, !key.empty());
    // Takes the status and detail chosen so far, and what it returns replaces them. It is given
    // the response, so it has to run before Drain.
    v = health::HeaderHint(*resp, endpoint, headerNames, v.status, v.detail);
  }
  health::Drain(*resp);
  return v;
}

Provider firecrawlProvider() {
  Provider p;
  p.id = "firecrawl";
  p.name = "Firecrawl";
  p.auto_rank = 110;
  // Usable without any setting, because searching with no key is valid and the address has a
  // default.
  p.usable = [](const Config&) { return true; };
  Setting url;
  url.key = "firecrawl_url";
  url.default_value = std::string(settings::kDefaultFirecrawlURL);
  url = settings::Placed(std::move(url));
  // Set after Placed has returned, so this function stands whatever Placed filled in. It shows the
  // address in effect, not just the stored text.
  url.display = [](const Config& c) { return c.EffectiveFirecrawlURL(); };
  p.settings = {settings::KeyPool("firecrawl_api_key", "firecrawl_api_keys"), std::move(url)};
  p.make = [](const Config& c, const lib::http::ClientPtr& base) -> Result<SearcherPtr> {
    auto client = instanceClient(base, c);
    if (!client) return Fail(client.error());
    // Read once and given to both the pool and the redactor, so the keys that may be sent are the
    // same ones that get hidden.
    auto keys = c.FirecrawlKeys();
    return std::make_shared<Firecrawl>(newKeyPool(keys), std::move(*client),
                                       settings::FirecrawlSearchURL(c.EffectiveFirecrawlURL()),
                                       firecrawlRedactor(c, keys));
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& base, const Config& c) {
    auto client = instanceClient(base, c);
    // make fails on this same error; a probe has to return a verdict, so the error becomes a
    // configuration problem.
    if (!client) return health::Verdict{health::StatusMisconfigured, client.error().Message()};
    std::string endpoint = settings::FirecrawlSearchURL(c.EffectiveFirecrawlURL());
    auto names = httpx::OriginHeaderNames(c.http_headers, endpoint);
    auto v = health::ProbeKeyPool(c.FirecrawlKeys(), [&](const std::string& k) {
      return probeFirecrawl(ctx, *client, endpoint, k, names);
    });
    // Applied last, to the verdict for the whole pool, since the redactor inside probeFirecrawl
    // knows one key and no header values.
    if (auto r = instanceRedactor(c)) v.detail = r.String(v.detail);
    return v;
  };
  return p;
}

}  // namespace quarn::search
