// The Exa web-search backend.

#include "search/exa.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/http/body.h"
#include "lib/url/url.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/keyed.h"
#include "search/mcp.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;
using lib::base::NewError;

namespace {

std::string exaRequestBody(const std::string& query, int limit) {
  lib::json::Writer w;
  w.BeginObject();
  w.Key("id").Int(1);
  w.Key("jsonrpc").String("2.0");
  w.Key("method").String("tools/call");
  w.Key("params").BeginObject();
  w.Key("arguments").BeginObject();
  w.Key("contextMaxCharacters").Int(3000);
  w.Key("livecrawl").String("fallback");
  w.Key("numResults").Int(limit);
  w.Key("query").String(query);
  w.Key("type").String("auto");
  w.EndObject();
  w.Key("name").String("web_search_exa");
  w.EndObject();
  w.EndObject();
  return w.Take();
}

std::string exaProbeErrDetail(const Error& err) {
  if (lib::base::Is(err, lib::base::Canceled)) return "request failed: cancelled";
  if (lib::base::IsTimeout(err)) return "request failed: timed out";
  return "request failed: transport error";
}

}  // namespace

std::string exaEndpointFor(std::string_view base, std::string_view key) {
  auto k = lib::base::TrimSpace(key);
  if (k.empty()) return std::string(base);
  lib::url::Values v;
  v.Set("exaApiKey", std::string(k));
  return std::string(base) + "?" + v.Encode();
}

std::string ExaEndpoint(std::string_view key) {
  return exaEndpointFor(kExaEndpoint, key);
}

Error safeEXARequestError(const Error& err) {
  if (lib::base::Is(err, lib::base::Canceled))
    return Errorf("exa: request failed: %w", lib::base::Canceled);
  if (lib::base::Is(err, lib::base::DeadlineExceeded))
    return Errorf("exa: request failed: %w", lib::base::DeadlineExceeded);
  if (lib::base::IsTimeout(err)) return NewError("exa: request failed: timed out");
  return NewError("exa: request failed: transport error");
}

EXA::EXA(keyPool keys, lib::http::ClientPtr client, std::string base)
    : keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      base_(std::move(base)) {}

std::shared_ptr<EXA> newEXAWithKeys(const std::vector<std::string>& keys,
                                    const lib::http::ClientPtr& client) {
  return std::make_shared<EXA>(newKeyPool(keys), client, std::string(kExaEndpoint));
}

Result<lib::http::Response> EXA::request(const Context& ctx, const std::string& body,
                                         const std::string& key) const {
  auto req = lib::http::NewRequest(ctx, "POST", exaEndpointFor(base_, key), body);
  if (!req) return Fail(safeEXARequestError(req.error()));
  mcp::SetHeaders(req->header);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(safeEXARequestError(resp.error()));
  return resp;
}

Result<lib::http::Response> EXA::response(const Context& ctx, const std::string& body) const {
  auto sent = sendWithKeyRetry(keys_, {401, 429},
                               [&](const std::string& key) { return request(ctx, body, key); });
  if (!sent) return Fail(sent.error());
  if (sent->resp.status_code == 200) return std::move(sent->resp);
  int code = sent->resp.status_code;
  closeSearchResponse(sent->resp);
  std::string label = keys_.keyLabel(sent->key);
  if (code == 401)
    return Fail(
        Errorf("exa: invalid API key (%s; set via: quarn config set exa_api_key <key>)", label));
  if (code == 429) return Fail(Errorf("exa: rate limited (%s)", label));
  return Fail(Errorf("exa returned status %d", code));
}

Result<std::vector<Hit>> EXA::Search(const Context& ctx, const std::string& query,
                                     int limit) const {
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<std::vector<Hit>> EXA::search(const Context& ctx, const std::string& query,
                                     int limit) const {
  if (limit <= 0) return std::vector<Hit>{};
  auto resp = response(ctx, exaRequestBody(query, limit));
  if (!resp) return Fail(resp.error());
  lib::http::BodyCloser closer{*resp};
  auto body = lib::http::ReadAll(*resp->body);
  if (!body) return Fail(Errorf("failed to read exa response: %w", body.error()));
  auto answer = extractSSEPayload(*body);
  if (!answer) return Fail(answer.error());
  return decodeEXAResults(*answer, limit);
}

Result<std::string> extractSSEPayload(std::string_view body) {
  auto p = mcp::LastSSEData(body);
  if (!p) return Fail(NewError("exa response contained no data payload"));
  return std::move(*p);
}

Result<std::vector<Hit>> decodeEXAResults(std::string_view answer, int limit) {
  mcp::RPCResponse rpc;
  if (Error e = lib::json::Unmarshal(answer, rpc))
    return Fail(Errorf("failed to decode exa response: %w", e));
  if (rpc.error)
    return Fail(Errorf("exa JSON-RPC error %d: %s", rpc.error->code, rpc.error->message));
  std::vector<Hit> out;
  if (!rpc.result) return out;
  if (rpc.result->is_error) {
    for (const auto& b : rpc.result->content) {
      auto t = lib::base::TrimSpace(b.text);
      if (!t.empty()) return Fail(Errorf("exa search tool returned an error: %s", t));
    }
    return Fail(NewError("exa search tool returned an error"));
  }
  for (const auto& b : rpc.result->content) {
    if (b.type != "text") continue;
    if (out.size() >= static_cast<size_t>(limit)) break;
    for (auto& r : parseContent(b.text, limit - static_cast<int>(out.size())))
      out.push_back(std::move(r));
  }
  return out;
}

std::vector<Hit> parseContent(std::string_view text, int limit) {
  std::vector<Hit> out;
  for (const auto& record : lib::base::Split(text, "\n---\n")) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    std::string title, url;
    std::vector<std::string> content;
    for (const auto& raw : lib::base::Split(record, "\n")) {
      auto line = lib::base::TrimSpace(raw);
      if (lib::base::HasPrefix(line, "Title:")) {
        title = std::string(lib::base::TrimSpace(line.substr(6)));
      } else if (lib::base::HasPrefix(line, "URL:")) {
        url = std::string(lib::base::TrimSpace(line.substr(4)));
      } else if (line.empty() || lib::base::HasPrefix(line, "Highlights:") ||
                 lib::base::HasPrefix(line, "Published date:") ||
                 lib::base::HasPrefix(line, "Author:") || lib::base::HasPrefix(line, "Score:")) {
        continue;
      } else {
        content.emplace_back(line);
      }
    }
    if (title.empty() || url.empty()) continue;
    Hit r;
    r.title = std::move(title);
    r.url = std::move(url);
    if (!content.empty()) r.description = content.front();
    r.content = lib::base::Join(content, "\n");
    out.push_back(std::move(r));
  }
  return out;
}

health::Verdict ProbeExa(const Context& ctx, const lib::http::ClientPtr& client,
                         std::string_view endpoint, bool keyed) {
  auto req = lib::http::NewRequest(ctx, "POST", endpoint, std::string(mcp::kToolsListBody));
  if (!req) return {health::StatusUnreachable, exaProbeErrDetail(req.error())};
  mcp::SetHeaders(req->header);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, exaProbeErrDetail(resp.error())};
  int code = resp->status_code;
  health::Drain(*resp);
  if (code == 200) return {health::StatusOK, ""};
  if ((code == 401 || code == 403) && keyed)
    return {health::StatusMisconfigured, keyRejectedDetail("exa_api_key")};
  if (code == 429) return {health::StatusOK, "reachable, key accepted (rate limited)"};
  return {health::StatusUnreachable, lib::base::Sprintf("exa returned status %d", code)};
}

Provider exaProvider() {
  Provider p;
  p.id = "exa";
  p.name = "Exa";
  p.auto_rank = 80;
  p.usable = [](const Config&) { return true; };
  p.settings = {keyPoolSetting("exa_api_key", "exa_api_keys", {4, 5, 3, 4})};
  p.make = [](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return newEXAWithKeys(c.ExaKeys(), client);
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return health::ProbeKeyPool(c.ExaKeys(), [&](const std::string& k) {
      return ProbeExa(ctx, client, ExaEndpoint(k), !lib::base::TrimSpace(k).empty());
    });
  };
  return p;
}

}  // namespace quarn::search
