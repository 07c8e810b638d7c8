// The youcom web-search backend.

#include "search/youcom.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/http/body.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/keyed.h"
#include "search/mcp.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;
using lib::base::NewError;

namespace {

constexpr size_t kMaxAnswer = 16 << 20;

struct youcomHit {
  std::string url, title, description;
  std::vector<std::string> snippets;
};
const lib::json::Record<youcomHit>& JsonRecord(const youcomHit*) {
  namespace json = lib::json;
  static const json::Record<youcomHit> r(
      "search.youcomHit",
      {json::Field("url", &youcomHit::url), json::Field("title", &youcomHit::title),
       json::Field("description", &youcomHit::description),
       json::Field("snippets", &youcomHit::snippets)});
  return r;
}
struct youcomResults {
  std::vector<youcomHit> web;
};
const lib::json::Record<youcomResults>& JsonRecord(const youcomResults*) {
  static const lib::json::Record<youcomResults> r("search.youcomResults",
                                                  {lib::json::Field("web", &youcomResults::web)});
  return r;
}
struct youcomSearchPayload {
  youcomResults results;
};
const lib::json::Record<youcomSearchPayload>& JsonRecord(const youcomSearchPayload*) {
  static const lib::json::Record<youcomSearchPayload> r(
      "search.youcomSearchPayload", {lib::json::Field("results", &youcomSearchPayload::results)});
  return r;
}

std::string youcomRequestBody(const std::string& query, int limit) {
  lib::json::Writer w;
  w.BeginObject();
  w.Key("id").Int(1);
  w.Key("jsonrpc").String("2.0");
  w.Key("method").String("tools/call");
  w.Key("params").BeginObject();
  w.Key("arguments").BeginObject();
  w.Key("count").Int(limit);
  w.Key("extraction").String("none");
  w.Key("query").String(query);
  w.EndObject();
  w.Key("name").String("you-search");
  w.EndObject();
  w.EndObject();
  return w.Take();
}

Error youcomStatusError(lib::http::Response& resp, const std::string& label) {
  switch (resp.status_code) {
    case 401:
    case 403:
      return Errorf(
          "youcom: invalid API key (%s; get one at %s then: quarn config set youcom_api_key <key>)",
          label, kYoucomKeyPage);
    case 402:
      return Errorf("youcom: credits exhausted (%s; see your %s plan)", label, kYoucomName);
    case 429:
      return Errorf(
          "youcom: rate limited (%s; set a key to lift the cap: quarn config set youcom_api_key "
          "<key>)",
          label);
    default:
      break;
  }
  std::string text;
  if (resp.body) {
    auto data = lib::http::ReadAtMost(*resp.body, 4096);
    if (data) text = std::string(lib::base::TrimSpace(*data));
  }
  if (text.empty()) return Errorf("youcom returned status %d", resp.status_code);
  return Errorf("youcom returned status %d: %s", resp.status_code, text);
}

Error youcomToolError(const std::vector<mcp::Block>& content, const std::string& label) {
  for (const auto& b : content) {
    if (b.type != "text" || !mcp::NotBlank(b.text)) continue;
    if (lib::base::Contains(b.text, "401"))
      return Errorf(
          "youcom: API key rejected (%s; get one at %s then: quarn config set youcom_api_key "
          "<key>)",
          label, kYoucomKeyPage);
    return Errorf("youcom search tool returned an error: %s", b.text);
  }
  return NewError("youcom search tool returned an error");
}

Error appendYoucomResults(std::vector<Hit>& out, const std::string& text, int limit) {
  youcomSearchPayload payload;
  if (Error e = lib::json::Unmarshal(text, payload))
    return Errorf("failed to decode youcom search results: %w", e);
  for (const auto& hit : payload.results.web) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (!mcp::NotBlank(hit.url)) continue;
    Hit r;
    r.title = hit.title;
    r.url = hit.url;
    r.description = hit.description;
    if (r.description.empty() && !hit.snippets.empty()) r.description = hit.snippets.front();
    r.content = lib::base::Join(hit.snippets, "\n");
    if (r.content.empty()) r.content = r.description;
    out.push_back(std::move(r));
  }
  return Error();
}

}  // namespace

std::string youcomEndpointFor(std::string_view base, std::string_view key) {
  if (lib::base::TrimSpace(key).empty()) return std::string(base) + "?profile=free";
  return std::string(base);
}

std::string YoucomEndpoint(std::string_view key) {
  return youcomEndpointFor(kYoucomEndpoint, key);
}

Error safeYoucomRequestError(const Error& err) {
  if (lib::base::Is(err, lib::base::Canceled))
    return Errorf("youcom: request failed: %w", lib::base::Canceled);
  if (lib::base::Is(err, lib::base::DeadlineExceeded))
    return Errorf("youcom: request failed: %w", lib::base::DeadlineExceeded);
  return NewError("youcom: request failed: transport error");
}

Youcom::Youcom(keyPool keys, lib::http::ClientPtr client, std::string base)
    : keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      base_(std::move(base)) {}

std::shared_ptr<Youcom> newYoucomWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client) {
  return std::make_shared<Youcom>(newKeyPool(keys), client, std::string(kYoucomEndpoint));
}

Result<lib::http::Response> Youcom::request(const Context& ctx, const std::string& body,
                                            const std::string& key) const {
  auto req = lib::http::NewRequest(ctx, "POST", youcomEndpointFor(base_, key), body);
  if (!req) return Fail(Errorf("youcom request failed: %w", req.error()));
  mcp::SetHeaders(req->header);
  if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(safeYoucomRequestError(resp.error()));
  return resp;
}

Result<KeyedResponse> Youcom::response(const Context& ctx, const std::string& body) const {
  auto sent = sendWithKeyRetry(keys_, {401, 429},
                               [&](const std::string& key) { return request(ctx, body, key); });
  if (!sent) return Fail(sent.error());
  if (sent->resp.status_code == 200) return std::move(*sent);
  lib::http::BodyCloser closer{sent->resp};
  return Fail(youcomStatusError(sent->resp, keys_.keyLabel(sent->key)));
}

Result<std::vector<Hit>> Youcom::Search(const Context& ctx, const std::string& query,
                                        int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> Youcom::search(const Context& ctx, const std::string& query,
                                        int limit) const {
  if (limit <= 0) return std::vector<Hit>{};
  auto sent = response(ctx, youcomRequestBody(query, limit));
  if (!sent) return Fail(sent.error());
  lib::http::BodyCloser closer{sent->resp};
  auto body = lib::http::ReadAtMost(*sent->resp.body, kMaxAnswer);
  if (!body) return Fail(Errorf("failed to read youcom response: %w", body.error()));
  auto answer = extractYoucomSSEPayload(*body);
  if (!answer) return Fail(answer.error());
  return decodeYoucomResults(*answer, limit, keys_.keyLabel(sent->key));
}

Result<std::string> extractYoucomSSEPayload(std::string_view body) {
  auto p = mcp::LastSSEData(body);
  if (!p) return Fail(NewError("youcom response contained no SSE data payload"));
  return std::move(*p);
}

Result<std::vector<Hit>> decodeYoucomResults(std::string_view answer, int limit,
                                             const std::string& keyLabel) {
  mcp::RPCResponse rpc;
  if (Error e = lib::json::Unmarshal(answer, rpc))
    return Fail(Errorf("failed to decode youcom response: %w", e));
  if (rpc.error)
    return Fail(Errorf("youcom JSON-RPC error %d: %s", rpc.error->code, rpc.error->message));
  if (rpc.result && rpc.result->is_error)
    return Fail(youcomToolError(rpc.result->content, keyLabel));
  std::vector<Hit> out;
  bool counted = false;
  if (rpc.result) {
    for (const auto& b : rpc.result->content) {
      if (b.type != "text" || !mcp::NotBlank(b.text)) continue;
      if (out.size() >= static_cast<size_t>(limit)) break;
      counted = true;
      if (Error e = appendYoucomResults(out, b.text, limit)) return Fail(e);
    }
  }
  if (!counted) return Fail(NewError("youcom response contained no text results"));
  return out;
}

health::Verdict ProbeYoucom(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view endpoint, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  auto req = lib::http::NewRequest(ctx, "POST", endpoint, std::string(mcp::kToolsListBody));
  if (!req) return {health::StatusUnreachable, health::ErrorDetail(req.error())};
  mcp::SetHeaders(req->header);
  if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, health::ErrorDetail(resp.error())};
  int code = resp->status_code;
  health::Drain(*resp);
  if (code == 200) return {health::StatusOK, ""};
  if ((code == 401 || code == 403) && !key.empty())
    return {health::StatusMisconfigured, keyRejectedDetail("youcom_api_key")};
  if (code == 429) return {health::StatusOK, "reachable (rate limited; set a key to lift the cap)"};
  return {health::StatusUnreachable, lib::base::Sprintf("youcom returned status %d", code)};
}

Provider youcomProvider() {
  Provider p;
  p.id = "youcom";
  p.name = std::string(kYoucomName);
  p.auto_rank = 100;
  p.usable = [](const Config&) { return true; };
  Setting key = keyPoolSetting("youcom_api_key", "youcom_api_keys", {15, 16, 9, 15});
  p.settings = {key};
  p.make = [key](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return newYoucomWithKeys(key.Keys(c), client);
  };
  p.probe = [key](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return health::ProbeKeyPool(key.Keys(c), [&](const std::string& k) {
      return ProbeYoucom(ctx, client, YoucomEndpoint(k), k);
    });
  };
  return p;
}

}  // namespace quarn::search
