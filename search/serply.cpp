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
// The pointer parameter is unnamed because only its type matters: it selects the overload for this
// struct. The record is a function-local static, so it is built on first use and shared by
// concurrent searches afterwards.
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

}  // namespace

// Caps what one request asks for: 25 becomes 10 and 3 stays 3. There is no lower bound here, so
// search must turn away limits of zero or less first.
int serplyRequestNum(int limit) {
  return std::min(limit, 10);
}

// 402 has its own text but is not in the retry list, so exhausted credits end the search at the
// first key, while 401, 403 and 429 allow a second one.
Serply::Serply(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : KeyedSearcher({.id = "serply",
                     .retry = {401, 403, 429},
                     .statuses = {{401, invalidKeyText("serply", "serply_api_key")},
                                  {403, invalidKeyText("serply", "serply_api_key")},
                                  {402, "serply: search credits exhausted, top up at " +
                                            std::string(kSerplySite) + " ({key})"},
                                  {429, rateLimitedText("serply")}}},
                    std::move(keys), std::move(client), std::move(endpoint)) {}

std::shared_ptr<Serply> newSerplyWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client) {
  return std::make_shared<Serply>(newKeyPool(keys), client, std::string(kSerplyEndpoint));
}

Result<std::vector<Hit>> Serply::search(const Context& ctx, const std::string& query,
                                        int limit) const {
  // Must stay ahead of the loop below: a negative limit cast to size_t would become a huge number
  // and the size check would not stop anything.
  if (limit <= 0) return std::vector<Hit>{};
  // Built once, since the key travels in a header and the address is the same for both attempts.
  // Escaping keeps characters such as & in the query from starting a new parameter.
  std::string address = lib::base::Sprintf("%s?q=%s&num=%d", endpoint(),
                                           lib::url::QueryEscape(query), serplyRequestNum(limit));
  auto answer = fetch<serplyResponse>([&](const std::string& key) -> Result<lib::http::Request> {
    auto req = lib::http::NewRequest(ctx, "GET", address);
    if (!req) return Fail(req.error());
    req->header.Set("Accept", "application/json");
    if (!key.empty()) req->header.Set("X-Api-Key", key);
    return req;
  });
  if (!answer) return Fail(answer.error());
  std::vector<Hit> out;
  for (auto& h : answer->results) {
    // The caller's limit is enforced here again because the answer may hold more entries than num
    // asked for.
    if (out.size() >= static_cast<size_t>(limit)) break;
    // Trimming serves the blank test alone; the link is stored as received. A skipped entry does
    // not count towards the limit.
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
  // Reported before any request is made, and a key made of spaces counts as none.
  if (key.empty())
    return {health::StatusNoKey,
            keyNotSetDetail("get a free key at", kSerplySite, "serply_api_key")};
  // Error details may quote the request, so they pass through a redactor that knows this key
  // before they enter a verdict.
  auto redact = httpx::NewValueRedactor({key});
  auto resp = health::Get(ctx, *client, std::string(endpoint) + "?q=quarn&num=1",
                          {{"Accept", "application/json"}, {"X-Api-Key", key}});
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  health::Drain(*resp);
  // The verdict rests on the status code alone; the body is not parsed. With the credits flag a
  // 402 counts as a working key whose credits are used up.
  return keyedProbeVerdict(code, "serply_api_key", /*credits=*/true);
}

Provider serplyProvider() {
  // The row ties the settings to the two entry points: make builds a searcher from a list of keys,
  // and probe tests one key against the fixed endpoint.
  return keyedRow(
      {.id = "serply",
       .name = "Serply",
       .auto_rank = 60,
       .min_probe_timeout = std::chrono::seconds(10),
       .setting = "serply_api_key",
       .plural = "serply_api_keys",
       .signup_how = "get a free key at",
       .signup_site = kSerplySite,
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newSerplyWithKeys(keys, client); },
       .probe = [](const Context& ctx, const lib::http::ClientPtr& client,
                   std::string_view k) { return ProbeSerply(ctx, client, kSerplyEndpoint, k); }});
}

}  // namespace quarn::search
