// The Keenable web-search backend.

#include "search/keenable.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/keyed.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

// The answer's entry as decoded. Both texts are read because keenableText uses description only
// when snippet is empty.
struct keenableResult {
  std::string title, url, snippet, description;
};
// The pointer's value is never read; its type alone picks the overload for a struct. The table is
// a function-local static, so it is built once, on the first call, and the returned reference
// stays valid across searches.
const lib::json::Record<keenableResult>& JsonRecord(const keenableResult*) {
  namespace json = lib::json;
  static const json::Record<keenableResult> r(
      "search.keenableResult",
      {json::Field("title", &keenableResult::title), json::Field("url", &keenableResult::url),
       json::Field("snippet", &keenableResult::snippet),
       json::Field("description", &keenableResult::description)});
  return r;
}
struct keenableResponse {
  std::vector<keenableResult> results;
};
const lib::json::Record<keenableResponse>& JsonRecord(const keenableResponse*) {
  static const lib::json::Record<keenableResponse> r(
      "search.keenableResponse", {lib::json::Field("results", &keenableResponse::results)});
  return r;
}

// The query "q" gives {"query":"q","mode":"pro"}. The body carries no limit, so search has to cut
// the list itself.
std::string keenableBody(const std::string& query) {
  lib::json::Writer w;
  w.BeginObject().Key("query").String(query).Key("mode").String("pro").EndObject();
  return w.Take();
}

// An empty key selects the public path. Search and probe both take their path from here, so a
// probe exercises the same address a search would use. base must not end in a slash, since the
// path brings its own.
std::string searchPath(std::string_view base, const std::string& key) {
  return std::string(base) + (key.empty() ? "/v1/search/public" : "/v1/search");
}

}  // namespace

// The choice looks at the snippet before white space is collapsed. Collapsing comes before the
// cut, so runs of blanks don't use up the 500 code points.
std::string keenableText(std::string_view snippet, std::string_view description) {
  std::string s = lib::base::Join(lib::base::Fields(snippet.empty() ? description : snippet), " ");
  return std::string(lib::base::TruncateRunes(s, 500));
}

// A 401 or 429 is sent once more with another key; any other failing status is reported at once.
// 403 has no row here, so it gets the body excerpt. {key} stays in the texts until statusError
// knows which key was sent.
Keenable::Keenable(keyPool keys, lib::http::ClientPtr client, std::string base)
    : KeyedSearcher({.id = "keenable",
                     .retry = {401, 429},
                     .statuses = {{401, invalidKeyText("keenable", "keenable_api_key")},
                                  {429,
                                   "keenable: rate limited ({key}; set a key to lift the cap: "
                                   "quarn config set keenable_api_key <key>)"}}},
                    std::move(keys), std::move(client), std::move(base)) {}

std::shared_ptr<Keenable> newKeenableWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client) {
  return std::make_shared<Keenable>(newKeyPool(keys), client, std::string(kKeenableAPI));
}

Result<std::vector<Hit>> Keenable::search(const Context& ctx, const std::string& query,
                                          int limit) const {
  // Besides saving a request, this guards the cast to size_t below: a limit of -3 would turn into
  // a huge bound.
  if (limit <= 0) return std::vector<Hit>{};
  const std::string body = keenableBody(query);
  // Runs once per attempt. The path and X-API-Key both depend on the key, so a retry needs a newly
  // built request, while the body is the same for every key and is made once outside.
  auto answer = fetch<keenableResponse>([&](const std::string& key) -> Result<lib::http::Request> {
    auto req = lib::http::NewRequest(ctx, "POST", searchPath(endpoint(), key), body);
    if (!req) return Fail(req.error());
    req->header.Set("Content-Type", "application/json");
    req->header.Set("Accept", "application/json");
    req->header.Set("User-Agent", "keenable-quarn");
    req->header.Set("X-Keenable-Title", "Quarn");
    if (!key.empty()) req->header.Set("X-API-Key", key);
    return req;
  });
  if (!answer) return Fail(answer.error());
  std::vector<Hit> out;
  // With 12 entries and a limit of 5 the first 5 are kept. An entry with an empty url still counts
  // as a hit.
  for (auto& h : answer->results) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.url);
    r.description = keenableText(h.snippet, h.description);
    out.push_back(std::move(r));
  }
  return out;
}

// Works without a KeyedSearcher: one key, one request, no retry, and its own redactor because no
// Search stands above it.
health::Verdict ProbeKeenable(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view base, std::string_view rawKey) {
  // " kk-1 " is sent as "kk-1"; a key of blanks alone becomes empty and is probed on the public
  // path.
  std::string key(lib::base::TrimSpace(rawKey));
  auto redact = httpx::NewValueRedactor({key});
  auto req = lib::http::NewRequest(ctx, "POST", searchPath(base, key),
                                   std::string(R"({"query":"quarn","mode":"pro"})"));
  if (!req) return {health::StatusUnreachable, redact.String(health::ErrorDetail(req.error()))};
  req->header.Set("Content-Type", "application/json");
  req->header.Set("Accept", "application/json");
  req->header.Set("X-Keenable-Title", "Quarn");
  if (!key.empty()) req->header.Set("X-API-Key", key);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  // The verdict rests on the status alone, which was copied before the body is drained.
  health::Drain(*resp);
  if (code == 200) return {health::StatusOK, ""};
  // Unlike in a search, 403 is read here as a rejected key.
  if (code == 401 || code == 403)
    return {health::StatusMisconfigured, keyRejectedDetail("keenable_api_key")};
  // A 429 shows that the service answers, so it counts as OK. The wording does not claim an
  // accepted key, because the probe may have run without one.
  if (code == 429) return {health::StatusOK, "reachable (rate limited; set a key to lift the cap)"};
  return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", code)};
}

// No signup site is given, so keyedRow makes the row usable without a key and leaves its setup
// text unset.
Provider keenableProvider() {
  return keyedRow(
      {.id = "keenable",
       .name = "Keenable",
       .auto_rank = 90,
       .setting = "keenable_api_key",
       .plural = "keenable_api_keys",
       .keys = [](const Config& c) { return c.KeenableKeys(); },
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newKeenableWithKeys(keys, client); },
       .probe = [](const Context& ctx, const lib::http::ClientPtr& client,
                   std::string_view k) { return ProbeKeenable(ctx, client, kKeenableAPI, k); }});
}

}  // namespace quarn::search
