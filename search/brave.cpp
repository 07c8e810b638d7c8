// The Brave web-search backend.

#include "search/brave.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/url/url.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/keyed.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

struct braveResult {
  std::string title, url, description;
};
const lib::json::Record<braveResult>& JsonRecord(const braveResult*) {
  namespace json = lib::json;
  static const json::Record<braveResult> r(
      "search.braveResult",
      {json::Field("title", &braveResult::title), json::Field("url", &braveResult::url),
       json::Field("description", &braveResult::description)});
  return r;
}
struct braveWeb {
  std::vector<braveResult> results;
};
const lib::json::Record<braveWeb>& JsonRecord(const braveWeb*) {
  static const lib::json::Record<braveWeb> r("search.braveWeb",
                                             {lib::json::Field("results", &braveWeb::results)});
  return r;
}
struct braveResponse {
  braveWeb web;
};
const lib::json::Record<braveResponse>& JsonRecord(const braveResponse*) {
  static const lib::json::Record<braveResponse> r("search.braveResponse",
                                                  {lib::json::Field("web", &braveResponse::web)});
  return r;
}

std::string braveSignupDetail() {
  return keyNotSetDetail("get one free at", kBraveSignup, "brave_api_key");
}

}  // namespace

int braveRequestCount(int limit) {
  return limit <= 0 ? 0 : std::min(limit, 20);
}

Brave::Brave(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      endpoint_(std::move(endpoint)) {}

std::shared_ptr<Brave> newBraveWithKeys(const std::vector<std::string>& keys,
                                        const lib::http::ClientPtr& client) {
  return std::make_shared<Brave>(newKeyPool(keys), client, std::string(kBraveEndpoint));
}

Result<lib::http::Response> Brave::request(const Context& ctx, const std::string& address,
                                           const std::string& key) const {
  auto req = lib::http::NewRequest(ctx, "GET", address);
  if (!req) return Fail(req.error());
  req->header.Set("Accept", "application/json");
  req->header.Set("X-Subscription-Token", key);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("brave request failed: %w", resp.error()));
  return resp;
}

Result<std::vector<Hit>> Brave::Search(const Context& ctx, const std::string& query,
                                       int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> Brave::search(const Context& ctx, const std::string& query,
                                       int limit) const {
  int count = braveRequestCount(limit);
  if (count == 0) return std::vector<Hit>{};
  std::string address =
      lib::base::Sprintf("%s?q=%s&count=%d&text_decorations=false&result_filter=web", endpoint_,
                         lib::url::QueryEscape(query), count);
  auto sent = sendWithKeyRetry(keys_, {401, 429},
                               [&](const std::string& key) { return request(ctx, address, key); });
  if (!sent) return Fail(sent.error());
  BodyCloser closer{sent->resp};
  std::string label = keys_.keyLabel(sent->key);
  switch (sent->resp.status_code) {
    case 401:
      return Fail(Errorf(
          "brave: invalid API key (%s; set via: quarn config set brave_api_key <key>)", label));
    case 429:
      return Fail(Errorf("brave: rate limited (%s)", label));
    case 200:
      break;
    default:
      return Fail(excerptStatusError("brave", sent->resp, redact_));
  }
  braveResponse answer;
  if (Error e = decodeAnswer(*sent->resp.body, "brave", answer)) return Fail(e);
  std::vector<Hit> out;
  for (auto& h : answer.web.results) {
    if (out.size() >= static_cast<size_t>(count)) break;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    r.description = std::move(h.description);
    out.push_back(std::move(r));
  }
  return out;
}

health::Verdict ProbeBrave(const Context& ctx, const lib::http::ClientPtr& client,
                           std::string_view endpoint, std::string_view key) {
  if (key.empty()) return {health::StatusNoKey, braveSignupDetail()};
  auto redact = httpx::NewValueRedactor({std::string(key)});
  auto resp = health::Get(
      ctx, *client,
      std::string(endpoint) + "?q=quarn&count=1&text_decorations=false&result_filter=web",
      {{"Accept", "application/json"}, {"X-Subscription-Token", std::string(key)}});
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  health::Drain(*resp);
  return keyedProbeVerdict(code, "brave_api_key");
}

Provider braveProvider() {
  Provider p;
  p.id = "brave";
  p.name = "Brave";
  p.auto_rank = 30;
  p.setup = "brave: " + keyNotSetDetail("get one free at", kBraveSignup, "brave_api_key");
  p.usable = [](const Config& c) { return !c.BraveKeys().empty(); };
  p.settings = {keyPoolSetting("brave_api_key", "brave_api_keys", {2, 3, 2, 2})};
  p.make = [](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return newBraveWithKeys(c.BraveKeys(), client);
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return health::ProbeKeyPool(c.BraveKeys(), [&](const std::string& k) {
      return ProbeBrave(ctx, client, kBraveEndpoint, k);
    });
  };
  return p;
}

}  // namespace quarn::search
