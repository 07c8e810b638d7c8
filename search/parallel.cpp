// The Parallel web-search backend.

#include "search/parallel.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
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

constexpr size_t kMaxAnswer = 8 << 20;

struct parallelEntry {
  std::string url;
  std::string title;
  std::vector<std::string> excerpts;
};
const lib::json::Record<parallelEntry>& JsonRecord(const parallelEntry*) {
  namespace json = lib::json;
  static const json::Record<parallelEntry> r(
      "search.parallelEntry",
      {json::Field("url", &parallelEntry::url), json::Field("title", &parallelEntry::title),
       json::Field("excerpts", &parallelEntry::excerpts)});
  return r;
}

struct parallelSearchPayload {
  std::vector<parallelEntry> results;
};
const lib::json::Record<parallelSearchPayload>& JsonRecord(const parallelSearchPayload*) {
  static const lib::json::Record<parallelSearchPayload> r(
      "search.parallelSearchPayload",
      {lib::json::Field("results", &parallelSearchPayload::results)});
  return r;
}

std::vector<std::string> nonEmptyStrings(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    auto t = lib::base::TrimSpace(s);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

Error appendParallelResults(std::vector<Hit>& out, const std::string& text, int limit) {
  parallelSearchPayload payload;
  if (Error e = lib::json::Unmarshal(text, payload))
    return Errorf("failed to decode parallel search results: %w", e);
  for (const auto& entry : payload.results) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (!mcp::NotBlank(entry.title) || !mcp::NotBlank(entry.url)) continue;
    auto excerpts = nonEmptyStrings(entry.excerpts);
    Hit r;
    r.title = collapseParallelWhitespace(entry.title);
    r.url = entry.url;
    if (!excerpts.empty()) r.description = boundedParallelDescription(excerpts.front());
    r.content = lib::base::Join(excerpts, "\n");
    out.push_back(std::move(r));
  }
  return Error();
}

Error parallelStatusError(lib::http::Response& resp, const httpx::Redactor& redact) {
  std::string excerpt;
  if (resp.body) {
    if (redact) {
      excerpt = redact.Excerpt(*resp.body, 4096);
    } else {
      auto data = lib::http::ReadAtMost(*resp.body, 4096);
      if (data) excerpt = std::move(*data);
    }
  }
  std::string text(lib::base::TrimSpace(excerpt));
  if (text.empty()) return Errorf("parallel returned status %d", resp.status_code);
  return Errorf("parallel returned status %d: %s", resp.status_code, text);
}

}  // namespace

std::string collapseParallelWhitespace(std::string_view text) {
  return lib::base::Join(lib::base::Fields(text), " ");
}

std::string boundedParallelDescription(std::string_view text) {
  std::string s = collapseParallelWhitespace(text);
  if (lib::base::RuneCount(s) <= 300) return s;
  // After collapsing, the only white space left is single blanks.
  std::string cut(lib::base::TrimRight(lib::base::TruncateRunes(s, 299), " "));
  return cut + "\u2026";
}

std::string parallelRequestBody(const std::string& query) {
  lib::json::Writer w;
  w.BeginObject();
  w.Key("id").Int(1);
  w.Key("jsonrpc").String("2.0");
  w.Key("method").String("tools/call");
  w.Key("params").BeginObject();
  w.Key("arguments").BeginObject();
  w.Key("objective").String(query);
  w.Key("search_queries").BeginArray().String(query).EndArray();
  w.EndObject();
  w.Key("name").String("web_search");
  w.EndObject();
  w.EndObject();
  return w.Take();
}

Parallel::Parallel(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      endpoint_(std::move(endpoint)) {}

std::shared_ptr<Parallel> newParallelWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client) {
  return std::make_shared<Parallel>(newKeyPool(keys), client, std::string(kParallelEndpoint));
}

Result<std::vector<Hit>> Parallel::Search(const Context& ctx, const std::string& query,
                                          int limit) const {
  auto res = search(ctx, query, limit);
  if (!res) return Fail(redact_.Error(res.error()));
  return res;
}

Result<lib::http::Response> Parallel::request(const Context& ctx, const std::string& body,
                                              const std::string& key) const {
  auto req = lib::http::NewRequest(ctx, "POST", endpoint_, body);
  if (!req) return Fail(req.error());
  mcp::SetHeaders(req->header);
  if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("parallel request failed: %w", resp.error()));
  return resp;
}

Error Parallel::statusError(lib::http::Response& resp, const std::string& key) const {
  if (!key.empty()) {
    std::string label = keys_.keyLabel(key);
    switch (resp.status_code) {
      case 401:
        return Errorf(
            "parallel: invalid API key (%s; set via: quarn config set parallel_api_key <key>)",
            label);
      case 402:
        return Errorf("parallel: payment required (%s; check your Parallel plan)", label);
      case 429:
        return Errorf("parallel: rate limited (%s)", label);
      default:
        break;
    }
  }
  return parallelStatusError(resp, redact_);
}

Result<std::vector<Hit>> Parallel::search(const Context& ctx, const std::string& query,
                                          int limit) const {
  if (limit <= 0) return std::vector<Hit>{};
  const std::string body = parallelRequestBody(query);
  auto sent = sendWithKeyRetry(keys_, {401, 429},
                               [&](const std::string& key) { return request(ctx, body, key); });
  if (!sent) return Fail(sent.error());
  lib::http::Response& resp = sent->resp;
  lib::http::BodyCloser closer{resp};
  if (resp.status_code != 200) return Fail(statusError(resp, sent->key));

  auto data = lib::http::ReadAtMost(*resp.body, kMaxAnswer);
  if (!data) return Fail(Errorf("failed to decode parallel response: %w", data.error()));
  mcp::RPCResponse answer;
  auto tree = lib::json::ParseFirst(*data);
  if (!tree) return Fail(Errorf("failed to decode parallel response: %w", tree.error()));
  if (Error e = lib::json::Decode(*tree, answer))
    return Fail(Errorf("failed to decode parallel response: %w", e));
  if (answer.error)
    return Fail(
        Errorf("parallel JSON-RPC error %d: %s", answer.error->code, answer.error->message));
  if (answer.result && answer.result->is_error)
    return Fail(NewError("parallel search tool returned an error"));

  std::vector<Hit> out;
  bool counted = false;
  if (answer.result) {
    for (const auto& block : answer.result->content) {
      if (block.type != "text" || !mcp::NotBlank(block.text)) continue;
      counted = true;
      if (Error e = appendParallelResults(out, block.text, limit)) return Fail(e);
      if (out.size() >= static_cast<size_t>(limit)) break;
    }
  }
  if (!counted) return Fail(NewError("parallel response contained no text results"));
  return out;
}

health::Verdict ProbeParallel(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view endpoint, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  if (key.empty()) return health::ProbeMCP(ctx, *client, endpoint, "parallel");
  // Keyed branch.
  auto redact = httpx::NewValueRedactor({key});
  auto finish = [&](health::Status s, std::string detail) {
    return health::Verdict{std::move(s), redact.String(detail)};
  };
  auto req = lib::http::NewRequest(ctx, "POST", endpoint, std::string(mcp::kToolsListBody));
  if (!req) return finish(health::StatusUnreachable, health::ErrorDetail(req.error()));
  mcp::SetHeaders(req->header);
  req->header.Set("Authorization", "Bearer " + key);
  auto resp = client->Do(*req);
  if (!resp) return finish(health::StatusUnreachable, health::ErrorDetail(resp.error()));
  int code = resp->status_code;
  health::Drain(*resp);
  switch (code) {
    case 200:
      return finish(health::StatusOK, "");
    case 401:
    case 403:
      return finish(health::StatusMisconfigured, keyRejectedDetail("parallel_api_key"));
    case 402:
      return finish(health::StatusMisconfigured,
                    "payment required for this API key (check your Parallel plan)");
    case 429:
      return finish(health::StatusOK, "reachable, key accepted (rate limited)");
    default:
      return finish(health::StatusUnreachable,
                    lib::base::Sprintf("parallel returned status %d", code));
  }
}

Provider parallelProvider() {
  Provider p;
  p.id = "parallel";
  p.name = "Parallel";
  p.auto_rank = 70;
  p.usable = [](const Config&) { return true; };
  Setting key = config::model::KeyPool("parallel_api_key", "parallel_api_keys");
  p.settings = {key};
  p.make = [key](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return newParallelWithKeys(key.Keys(c), client);
  };
  p.probe = [key](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    return health::ProbeKeyPool(key.Keys(c), [&](const std::string& k) {
      return ProbeParallel(ctx, client, kParallelEndpoint, k);
    });
  };
  return p;
}

}  // namespace quarn::search
