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
// Maps JSON names to members for the decoder, which finds this overload by the pointer's type. The
// static is initialised once, even when several searches arrive together.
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

// Goes through the JSON writer so that quotes and backslashes in the query are escaped. The limit
// is passed on without a cap: query q with limit 50 gives
// {"query":"q","max_results":50,"search_depth":"basic"}.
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

// 432 and 433 have texts of their own but are not in the retry list, so a reached plan limit is
// reported for the key that met it instead of trying another.
Tavily::Tavily(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : KeyedSearcher({.id = "tavily",
                     .retry = {401, 429},
                     .statuses = {{401, invalidKeyText("tavily", "tavily_api_key")},
                                  {429, rateLimitedText("tavily")},
                                  {432, "tavily: plan limit reached ({key})"},
                                  {433, "tavily: pay-as-you-go limit reached ({key})"}}},
                    std::move(keys), std::move(client), std::move(endpoint)) {}

std::shared_ptr<Tavily> newTavilyWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client) {
  return std::make_shared<Tavily>(newKeyPool(keys), client, std::string(kTavilyEndpoint));
}

Result<std::vector<Hit>> Tavily::search(const Context& ctx, const std::string& query,
                                        int limit) const {
  // Keeps zero and negative limits away from both the request and the size_t cast in the loop,
  // where -2 would turn into a very large bound.
  if (limit <= 0) return std::vector<Hit>{};
  // The body does not depend on the key, so one copy serves the first attempt and the retry; the
  // lambda adds the key to each request.
  const std::string body = tavilyBody(query, limit);
  auto answer = fetch<tavilyResponse>(
      [&](const std::string& key) { return bearerJSONRequest(ctx, endpoint(), body, key); });
  if (!answer) return Fail(answer.error());
  std::vector<Hit> out;
  for (auto& h : answer->results) {
    // Checked before the entry is looked at, so the list stops at the limit even if the service
    // returns more than max_results.
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (h.url.empty()) continue;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    // This has to be a copy and has to come before the next line, which moves the same string into
    // content and leaves the source unspecified. Both fields of the hit carry the full text.
    r.description = h.content;
    r.content = std::move(h.content);
    out.push_back(std::move(r));
  }
  return out;
}

health::Verdict ProbeTavily(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view endpoint, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  // The key was trimmed above, so a setting of spaces ends here and causes no traffic.
  if (key.empty())
    return {health::StatusNoKey, keyNotSetDetail("get one free at", kTavilySite, "tavily_api_key")};
  auto redact = httpx::NewValueRedactor({key});
  // The probe is a real search in the same shape tavilyBody produces, reduced to one result, so it
  // exercises the same endpoint and the same form of authorisation as a normal search.
  auto req = lib::http::NewRequest(
      ctx, "POST", endpoint,
      std::string(R"({"query":"quarn","max_results":1,"search_depth":"basic"})"));
  // A request that cannot be built is reported like one that cannot be sent, and both details pass
  // through the redactor because the key may appear in them.
  if (!req) return {health::StatusUnreachable, redact.String(health::ErrorDetail(req.error()))};
  req->header.Set("Content-Type", "application/json");
  req->header.Set("Authorization", "Bearer " + key);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  health::Drain(*resp);
  // These two codes are picked out before the shared verdict. They mean a limit was reached on a
  // key the service recognised, so the setting is right and the status is OK.
  if (code == 432) return {health::StatusOK, "reachable, key accepted (plan limit)"};
  if (code == 433) return {health::StatusOK, "reachable, key accepted (pay-as-you-go limit)"};
  return keyedProbeVerdict(code, "tavily_api_key");
}

// Unlike a row that names its settings alone, this one also supplies a function that takes the
// keys from the configuration through TavilyKeys. The probe lambda binds the fixed endpoint, so
// callers pass just the key.
Provider tavilyProvider() {
  return keyedRow(
      {.id = "tavily",
       .name = "Tavily",
       .auto_rank = 40,
       .setting = "tavily_api_key",
       .plural = "tavily_api_keys",
       .signup_how = "get one free at",
       .signup_site = kTavilySite,
       .keys = [](const Config& c) { return c.TavilyKeys(); },
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newTavilyWithKeys(keys, client); },
       .probe = [](const Context& ctx, const lib::http::ClientPtr& client,
                   std::string_view k) { return ProbeTavily(ctx, client, kTavilyEndpoint, k); }});
}

}  // namespace quarn::search
