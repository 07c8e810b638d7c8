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

// Holds the fields read from one result. This struct and the two below mirror the nesting of the
// answer, web.results[], and search copies them into Hits.
struct braveResult {
  std::string title, url, description;
};
// The pointer is never read; its type only selects the overload for this struct. The record is
// built on the first call and shared from then on, and C++ makes that initialisation thread-safe.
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

// Maps a limit to the count to request: 0 or less gives 0, which search takes as "send nothing", 5
// stays 5, and 50 becomes 20.
int braveRequestCount(int limit) {
  return limit <= 0 ? 0 : std::min(limit, 20);
}

// 401 and 429 appear twice on purpose: once in the retry list and once with the text to report for
// them. A change to one list usually concerns the other.
Brave::Brave(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : KeyedSearcher({.id = "brave",
                     .retry = {401, 429},
                     .statuses = {{401, invalidKeyText("brave", "brave_api_key")},
                                  {429, rateLimitedText("brave")}}},
                    std::move(keys), std::move(client), std::move(endpoint)) {}

// Fixes the endpoint to kBraveEndpoint; the constructor takes any other.
std::shared_ptr<Brave> newBraveWithKeys(const std::vector<std::string>& keys,
                                        const lib::http::ClientPtr& client) {
  return std::make_shared<Brave>(newKeyPool(keys), client, std::string(kBraveEndpoint));
}

Result<std::vector<Hit>> Brave::search(const Context& ctx, const std::string& query,
                                       int limit) const {
  int count = braveRequestCount(limit);
  // A limit of 0 or less succeeds with no hits and uses neither a key nor a request.
  if (count == 0) return std::vector<Hit>{};
  // Built once outside the lambda, since only the key differs between requests. Escaping keeps an
  // "&" or "#" in the query from ending the q parameter early.
  std::string address =
      lib::base::Sprintf("%s?q=%s&count=%d&text_decorations=false&result_filter=web", endpoint(),
                         lib::url::QueryEscape(query), count);
  // Builds a new request for whichever key fetch hands in. The lambda captures ctx and address by
  // reference, so it must not be kept beyond this call.
  auto answer = fetch<braveResponse>([&](const std::string& key) -> Result<lib::http::Request> {
    auto req = lib::http::NewRequest(ctx, "GET", address);
    if (!req) return Fail(req.error());
    req->header.Set("Accept", "application/json");
    // The key travels in a header, which keeps it out of the address.
    req->header.Set("X-Subscription-Token", key);
    return req;
  });
  if (!answer) return Fail(answer.error());
  std::vector<Hit> out;
  for (auto& h : answer->web.results) {
    // Applies the cap again on the answer, so that a server sending more than count rows cannot
    // exceed the caller's limit.
    if (out.size() >= static_cast<size_t>(count)) break;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    r.description = std::move(h.description);
    out.push_back(std::move(r));
  }
  return out;
}

// Checks one key with a real search for a single result. An empty key is reported at once without
// a request; otherwise the verdict rests on the status code alone and the body is drained unread.
health::Verdict ProbeBrave(const Context& ctx, const lib::http::ClientPtr& client,
                           std::string_view endpoint, std::string_view key) {
  if (key.empty()) return {health::StatusNoKey, braveSignupDetail()};
  // Set up before the request so that the key is masked if the transport error below happens to
  // quote it.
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

// The registry row. Searcher and probe both use kBraveEndpoint, so a probe tests the same address
// that searches go to.
Provider braveProvider() {
  return keyedRow(
      {.id = "brave",
       .name = "Brave",
       .auto_rank = 30,
       .setting = "brave_api_key",
       .plural = "brave_api_keys",
       .signup_how = "get one free at",
       .signup_site = kBraveSignup,
       .keys = [](const Config& c) { return c.BraveKeys(); },
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newBraveWithKeys(keys, client); },
       .probe = [](const Context& ctx, const lib::http::ClientPtr& client,
                   std::string_view k) { return ProbeBrave(ctx, client, kBraveEndpoint, k); }});
}

}  // namespace quarn::search
