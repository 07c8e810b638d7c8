// The TinyFish web-search backend.

#include "search/tinyfish.h"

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

// 1 MiB, or 1048576 bytes: the most that search reads of one answer.
constexpr size_t kMaxAnswer = 1 << 20;

struct tinyfishEntry {
  std::string title, url, snippet;
};
// Selected by overload on the pointer's type; the pointer itself is not used. Building the record
// in a static means the field table is set up once.
const lib::json::Record<tinyfishEntry>& JsonRecord(const tinyfishEntry*) {
  namespace json = lib::json;
  static const json::Record<tinyfishEntry> r(
      "search.tinyfishEntry",
      {json::Field("title", &tinyfishEntry::title), json::Field("url", &tinyfishEntry::url),
       json::Field("snippet", &tinyfishEntry::snippet)});
  return r;
}
struct tinyfishAnswer {
  std::vector<tinyfishEntry> results;
};
const lib::json::Record<tinyfishAnswer>& JsonRecord(const tinyfishAnswer*) {
  static const lib::json::Record<tinyfishAnswer> r(
      "search.tinyfishAnswer", {lib::json::Field("results", &tinyfishAnswer::results)});
  return r;
}

}  // namespace

// Parses the link, unwraps one redirect if there is one, then accepts the result only with an http
// or https scheme and a host. Each failure gives an empty string, which search takes as a reason
// to drop the hit.
std::string tinyfishResultURL(std::string_view link) {
  auto u = lib::url::Parse(lib::base::TrimSpace(link));
  if (!u) return "";
  if (u->scheme.empty() && u->host.empty() && u->path == "/url") {
    auto inner = lib::url::Parse(u->Query().Get("q"));
    if (!inner) return "";
    // The target replaces the link and is not unwrapped again. If it is itself a /url link it has
    // no scheme, so the check below rejects it; a missing q ends the same way.
    u = std::move(inner);
  }
  std::string scheme = lib::base::ToLower(u->scheme);
  if ((scheme != "http" && scheme != "https") || u->Hostname().empty()) return "";
  u->scheme = scheme;
  return u->String();
}

// Each status in the retry list also has a text, so a refusal that outlasts the second key is
// still explained in plain words.
TinyFish::TinyFish(keyPool keys, lib::http::ClientPtr client, std::string api)
    : KeyedSearcher({.id = "tinyfish",
                     .retry = {401, 403, 429},
                     .statuses = {{401, invalidKeyText("tinyfish", "tinyfish_api_key")},
                                  {403, invalidKeyText("tinyfish", "tinyfish_api_key")},
                                  {429, rateLimitedText("tinyfish")}},
                     .excerpt = KeyedOutline::Excerpt::StatusOnly},
                    std::move(keys), std::move(client), std::move(api)) {}

std::shared_ptr<TinyFish> newTinyFishWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client) {
  return std::make_shared<TinyFish>(newKeyPool(keys), client, std::string(kTinyfishAPI));
}

Result<std::vector<Hit>> TinyFish::search(const Context& ctx, const std::string& query,
                                          int limit) const {
  // Returns before a key is used, and guarantees that the cast to size_t in the loop sees a
  // positive number.
  if (limit <= 0) return std::vector<Hit>{};
  std::string address = endpoint() + "?query=" + lib::url::QueryEscape(query);
  // Uses send and not fetch, so the body arrives unread and this method applies its own size bound
  // and decoding. The lambda runs per attempt; the address is shared because the key goes in a
  // header.
  auto sent = send([&](const std::string& key) -> Result<lib::http::Request> {
    auto req = lib::http::NewRequest(ctx, "GET", address);
    if (!req) return Fail(req.error());
    req->header.Set("Accept", "application/json");
    req->header.Set("X-API-Key", key);
    return req;
  });
  if (!sent) return Fail(sent.error());
  // Declared ahead of the reads so that it covers the early returns below as well as the normal
  // end.
  BodyCloser closer{sent->resp};
  auto data = lib::http::ReadAtMost(*sent->resp.body, kMaxAnswer);
  // Reading, parsing and decoding failures share one prefix, and %w keeps the cause attached so
  // that callers can still test for it.
  if (!data) return Fail(Errorf("failed to decode tinyfish response: %w", data.error()));
  auto tree = lib::json::ParseFirst(*data);
  if (!tree) return Fail(Errorf("failed to decode tinyfish response: %w", tree.error()));
  tinyfishAnswer answer;
  if (Error e = lib::json::Decode(*tree, answer))
    return Fail(Errorf("failed to decode tinyfish response: %w", e));
  std::vector<Hit> out;
  for (auto& h : answer.results) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    // The hit gets this normalised address and not the one received. An unusable link is skipped
    // without counting, so later entries can still fill the list up to the limit.
    std::string url = tinyfishResultURL(h.url);
    if (url.empty()) continue;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(url);
    r.description = std::move(h.snippet);
    out.push_back(std::move(r));
  }
  return out;
}

health::Verdict ProbeTinyFish(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view api, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  if (key.empty())
    return {health::StatusNoKey,
            keyNotSetDetail("get a free key at", kTinyfishKeyPage, "tinyfish_api_key")};
  // Created before the request so that a transport error quoting the key can be cleaned before it
  // becomes part of the verdict.
  auto redact = httpx::NewValueRedactor({key});
  auto resp = health::Get(ctx, *client, std::string(api) + "?query=quarn",
                          {{"Accept", "application/json"}, {"X-API-Key", key}});
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  health::Drain(*resp);
  // A rate-limited answer counts as an accepted key, while a code such as 404 is reported as
  // unreachable.
  return keyedProbeVerdict(code, "tinyfish_api_key");
}

Provider tinyfishProvider() {
  // Both lambdas bind fixed TinyFish addresses, so the registry handles keys and a client and
  // needs no knowledge of the endpoint.
  return keyedRow(
      {.id = "tinyfish",
       .name = "TinyFish",
       .auto_rank = 45,
       .setting = "tinyfish_api_key",
       .plural = "tinyfish_api_keys",
       .signup_how = "get a free key at",
       .signup_site = kTinyfishKeyPage,
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newTinyFishWithKeys(keys, client); },
       .probe = [](const Context& ctx, const lib::http::ClientPtr& client,
                   std::string_view k) { return ProbeTinyFish(ctx, client, kTinyfishAPI, k); }});
}

}  // namespace quarn::search
