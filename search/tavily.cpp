// The Tavily web-search backend.

#include "search/tavily.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/keyed.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

struct tavilyResult {
  std::string title, url, content;
  double score = 0;
};
const lib::json::Record<tavilyResult>& JsonRecord(const tavilyResult*) {
  namespace json = lib::json;
  static const json::Record<tavilyResult> r(
      "search.tavilyResult",
      {json::Field("title", &tavilyResult::title), json::Field("url", &tavilyResult::url),
       json::Field("content", &tavilyResult::content), json::Field("score", &tavilyResult::score)});
  return r;
}
struct tavilyResponse {
  std::vector<tavilyResult> results;
};
const lib::json::Record<tavilyResponse>& JsonRecord(const tavilyResponse*) {
  static const lib::json::Record<tavilyResponse> r(
      "search.tavilyResponse", {lib::json::Field("results", &tavilyResponse::results)});
  return r;
}

std::string tavilyBody(const std::string& query, int limit) {
  lib::json::Writer w;
  w.BeginObject()
      .Key("query")
      .String(query)
      .Key("max_results")
      .Int(limit)
      .Key("search_depth")
      .String("basic");
  w.EndObject();
  return w.Take();
}

}  // namespace

Tavily::Tavily(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      endpoint_(std::move(endpoint)) {}

std::shared_ptr<Tavily> newTavilyWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client) {
  return std::make_shared<Tavily>(newKeyPool(keys), client, std::string(kTavilyEndpoint));
}

Result<lib::http::Response> Tavily::request(const Context& ctx, const std::string& body,
                                            const std::string& key) const {
  auto req = lib::http::NewRequest(ctx, "POST", endpoint_, body);
  if (!req) return Fail(req.error());
  req->header.Set("Content-Type", "application/json");
  if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("tavily request failed: %w", resp.error()));
  return resp;
}

Result<std::vector<Hit>> Tavily::Search(const Context& ctx, const std::string& query,
                                        int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> Tavily::search(const Context& ctx, const std::string& query,
                                        int limit) const {
  if (limit <= 0) return std::vector<Hit>{};
  const std::string body = tavilyBody(query, limit);
  auto sent = sendWithKeyRetry(keys_, {401, 429},
                               [&](const std::string& key) { return request(ctx, body, key); });
  if (!sent) return Fail(sent.error());
  BodyCloser closer{sent->resp};
  std::string label = keys_.keyLabel(sent->key);
  switch (sent->resp.status_code) {
    case 200:
      break;
    case 401:
      return Fail(Errorf(
          "tavily: invalid API key (%s; set via: quarn config set tavily_api_key <key>)", label));
    case 429:
      return Fail(Errorf("tavily: rate limited (%s)", label));
    case 432:
      return Fail(Errorf("tavily: plan limit reached (%s)", label));
    case 433:
      return Fail(Errorf("tavily: pay-as-you-go limit reached (%s)", label));
    default:
      return Fail(excerptStatusError("tavily", sent->resp, redact_));
  }
  tavilyResponse answer;
  if (Error e = decodeAnswer(*sent->resp.body, "tavily", answer)) return Fail(e);
  std::vector<Hit> out;
  for (auto& h : answer.results) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (h.url.empty()) continue;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    r.description = h.content;
    r.content = std::move(h.content);
    out.push_back(std::move(r));
  }
  return out;
}

health::Verdict ProbeTavily(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view endpoint, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  if (key.empty())
    return {health::StatusNoKey, keyNotSetDetail("get one free at", kTavilySite, "tavily_api_key")};
  auto redact = httpx::NewValueRedactor({key});
  auto req = lib::http::NewRequest(
      ctx, "POST", endpoint,
      std::string(R"({"query":"quarn","max_results":1,"search_depth":"basic"})"));
  if (!req) return {health::StatusUnreachable, redact.String(health::ErrorDetail(req.error()))};
  req->header.Set("Content-Type", "application/json");
  req->header.Set("Authorization", "Bearer " + key);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  health::Drain(*resp);
  if (code == 432) return {health::StatusOK, "reachable, key accepted (plan limit)"};
  if (code == 433) return {health::StatusOK, "reachable, key accepted (pay-as-you-go limit)"};
  return keyedProbeVerdict(code, "tavily_api_key");
}

Provider tavilyProvider() {
  Provider p;
  p.id = "tavily";
  p.name = "Tavily";
  p.auto_rank = 40;
  p.setup = "tavily: " + keyNotSetDetail("get one free at", kTavilySite, "tavily_api_key");
  p.usable = [](const Config& c) { return !c.TavilyKeys().empty(); };
  p.settings = {keyPoolSetting("tavily_api_key", "tavily_api_keys", {11, 12, 7, 11})};
  p.make = [](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return newTavilyWithKeys(c.TavilyKeys(), client);
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return health::ProbeKeyPool(c.TavilyKeys(), [&](const std::string& k) {
      return ProbeTavily(ctx, client, kTavilyEndpoint, k);
    });
  };
  return p;
}

}  // namespace quarn::search
