// The Serply web-search backend.

#include "search/serply.h"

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

struct serplyResult {
  std::string title, link, description;
};
const lib::json::Record<serplyResult>& JsonRecord(const serplyResult*) {
  namespace json = lib::json;
  static const json::Record<serplyResult> r(
      "search.serplyResult",
      {json::Field("title", &serplyResult::title), json::Field("link", &serplyResult::link),
       json::Field("description", &serplyResult::description)});
  return r;
}
struct serplyResponse {
  std::vector<serplyResult> results;
};
const lib::json::Record<serplyResponse>& JsonRecord(const serplyResponse*) {
  static const lib::json::Record<serplyResponse> r(
      "search.serplyResponse", {lib::json::Field("results", &serplyResponse::results)});
  return r;
}

Error serplyStatusError(lib::http::Response& resp, const std::string& label,
                        const httpx::Redactor& redact) {
  switch (resp.status_code) {
    case 401:
    case 403:
      return Errorf("serply: invalid API key (%s; set via: quarn config set serply_api_key <key>)",
                    label);
    case 402:
      return Errorf("serply: search credits exhausted, top up at %s (%s)", kSerplySite, label);
    case 429:
      return Errorf("serply: rate limited (%s)", label);
    default:
      return excerptStatusError("serply", resp, redact);
  }
}

Setting serplySetting() {
  return config::model::KeyPool("serply_api_key", "serply_api_keys");
}

}  // namespace

int serplyRequestNum(int limit) {
  return std::min(limit, 10);
}

Serply::Serply(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      endpoint_(std::move(endpoint)) {}

std::shared_ptr<Serply> newSerplyWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client) {
  return std::make_shared<Serply>(newKeyPool(keys), client, std::string(kSerplyEndpoint));
}

Result<lib::http::Response> Serply::request(const Context& ctx, const std::string& address,
                                            const std::string& key) const {
  auto req = lib::http::NewRequest(ctx, "GET", address);
  if (!req) return Fail(req.error());
  req->header.Set("Accept", "application/json");
  if (!key.empty()) req->header.Set("X-Api-Key", key);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("serply request failed: %w", resp.error()));
  return resp;
}

Result<std::vector<Hit>> Serply::Search(const Context& ctx, const std::string& query,
                                        int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> Serply::search(const Context& ctx, const std::string& query,
                                        int limit) const {
  if (limit <= 0) return std::vector<Hit>{};
  std::string address = lib::base::Sprintf("%s?q=%s&num=%d", endpoint_,
                                           lib::url::QueryEscape(query), serplyRequestNum(limit));
  auto sent = sendWithKeyRetry(keys_, {401, 403, 429},
                               [&](const std::string& key) { return request(ctx, address, key); });
  if (!sent) return Fail(sent.error());
  BodyCloser closer{sent->resp};
  if (sent->resp.status_code != 200)
    return Fail(serplyStatusError(sent->resp, keys_.keyLabel(sent->key), redact_));
  serplyResponse answer;
  if (Error e = decodeAnswer(*sent->resp.body, "serply", answer)) return Fail(e);
  std::vector<Hit> out;
  for (auto& h : answer.results) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (lib::base::TrimSpace(h.link).empty()) continue;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.link);
    r.description = std::move(h.description);
    out.push_back(std::move(r));
  }
  return out;
}

health::Verdict ProbeSerply(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view endpoint, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  if (key.empty())
    return {health::StatusNoKey,
            keyNotSetDetail("get a free key at", kSerplySite, "serply_api_key")};
  auto redact = httpx::NewValueRedactor({key});
  auto resp = health::Get(ctx, *client, std::string(endpoint) + "?q=quarn&num=1",
                          {{"Accept", "application/json"}, {"X-Api-Key", key}});
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  health::Drain(*resp);
  return keyedProbeVerdict(code, "serply_api_key", /*credits=*/true);
}

Provider serplyProvider() {
  Provider p;
  p.min_probe_timeout = std::chrono::seconds(10);
  p.id = "serply";
  p.name = "Serply";
  p.auto_rank = 60;
  p.setup = "serply: " + keyNotSetDetail("get a free key at", kSerplySite, "serply_api_key");
  Setting key = serplySetting();
  p.settings = {key};
  p.usable = [key](const Config& c) { return !key.Keys(c).empty(); };
  p.make = [key](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return newSerplyWithKeys(key.Keys(c), client);
  };
  p.probe = [key](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return health::ProbeKeyPool(key.Keys(c), [&](const std::string& k) {
      return ProbeSerply(ctx, client, kSerplyEndpoint, k);
    });
  };
  return p;
}

}  // namespace quarn::search
