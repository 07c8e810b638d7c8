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

constexpr size_t kMaxAnswer = 1 << 20;

struct tinyfishEntry {
  std::string title, url, snippet;
};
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

std::string tinyfishResultURL(std::string_view link) {
  auto u = lib::url::Parse(lib::base::TrimSpace(link));
  if (!u) return "";
  if (u->scheme.empty() && u->host.empty() && u->path == "/url") {
    auto inner = lib::url::Parse(u->Query().Get("q"));
    if (!inner) return "";
    u = std::move(inner);
  }
  std::string scheme = lib::base::ToLower(u->scheme);
  if ((scheme != "http" && scheme != "https") || u->Hostname().empty()) return "";
  u->scheme = scheme;
  return u->String();
}

TinyFish::TinyFish(keyPool keys, lib::http::ClientPtr client, std::string api)
    : keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      api_(std::move(api)) {}

std::shared_ptr<TinyFish> newTinyFishWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client) {
  return std::make_shared<TinyFish>(newKeyPool(keys), client, std::string(kTinyfishAPI));
}

Result<lib::http::Response> TinyFish::request(const Context& ctx, const std::string& address,
                                              const std::string& key) const {
  auto req = lib::http::NewRequest(ctx, "GET", address);
  if (!req) return Fail(req.error());
  req->header.Set("Accept", "application/json");
  req->header.Set("X-API-Key", key);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("tinyfish request failed: %w", resp.error()));
  return resp;
}

Result<std::vector<Hit>> TinyFish::Search(const Context& ctx, const std::string& query,
                                          int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> TinyFish::search(const Context& ctx, const std::string& query,
                                          int limit) const {
  if (limit <= 0) return std::vector<Hit>{};
  std::string address = api_ + "?query=" + lib::url::QueryEscape(query);
  auto sent = sendWithKeyRetry(keys_, {401, 403, 429},
                               [&](const std::string& key) { return request(ctx, address, key); });
  if (!sent) return Fail(sent.error());
  BodyCloser closer{sent->resp};
  std::string label = keys_.keyLabel(sent->key);
  switch (sent->resp.status_code) {
    case 200:
      break;
    case 401:
    case 403:
      return Fail(
          Errorf("tinyfish: invalid API key (%s; set via: quarn config set tinyfish_api_key <key>)",
                 label));
    case 429:
      return Fail(Errorf("tinyfish: rate limited (%s)", label));
    default:
      return Fail(Errorf("tinyfish returned status %d", sent->resp.status_code));
  }
  auto data = lib::http::ReadAtMost(*sent->resp.body, kMaxAnswer);
  if (!data) return Fail(Errorf("failed to decode tinyfish response: %w", data.error()));
  auto tree = lib::json::ParseFirst(*data);
  if (!tree) return Fail(Errorf("failed to decode tinyfish response: %w", tree.error()));
  tinyfishAnswer answer;
  if (Error e = lib::json::Decode(*tree, answer))
    return Fail(Errorf("failed to decode tinyfish response: %w", e));
  std::vector<Hit> out;
  for (auto& h : answer.results) {
    if (out.size() >= static_cast<size_t>(limit)) break;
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
  auto redact = httpx::NewValueRedactor({key});
  auto resp = health::Get(ctx, *client, std::string(api) + "?query=quarn",
                          {{"Accept", "application/json"}, {"X-API-Key", key}});
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  health::Drain(*resp);
  return keyedProbeVerdict(code, "tinyfish_api_key");
}

Provider tinyfishProvider() {
  Provider p;
  p.id = "tinyfish";
  p.name = "TinyFish";
  p.auto_rank = 45;
  p.setup =
      "tinyfish: " + keyNotSetDetail("get a free key at", kTinyfishKeyPage, "tinyfish_api_key");
  Setting key = config::model::KeyPool("tinyfish_api_key", "tinyfish_api_keys");
  p.settings = {key};
  p.usable = [key](const Config& c) { return !key.Keys(c).empty(); };
  p.make = [key](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return newTinyFishWithKeys(key.Keys(c), client);
  };
  p.probe = [key](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return health::ProbeKeyPool(key.Keys(c), [&](const std::string& k) {
      return ProbeTinyFish(ctx, client, kTinyfishAPI, k);
    });
  };
  return p;
}

}  // namespace quarn::search
