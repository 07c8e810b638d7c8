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

// 16 MiB, or 16777216 bytes, applied to the raw event stream before any of it is decoded.
constexpr size_t kMaxAnswer = 16 << 20;

struct youcomHit {
  std::string url, title, description;
  std::vector<std::string> snippets;
};
// Found by overload on the pointer's type, like the records below. Together they describe the
// nested form results, then web, then a list of hits.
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

// Writes a JSON-RPC 2.0 call of the search tool. Each POST carries a single call, so the id can be
// constant. For query q and limit 5 the params are
// {"arguments":{"count":5,"extraction":"none","query":"q"},"name":"you-search"}.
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
  // Closes arguments and not params, so that name becomes its sibling.
  w.EndObject();
  w.Key("name").String("you-search");
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// The {key} marker stays literal here, as this text goes into the status table. youcomToolError
// handles a similar failure but gets the finished label as an argument.
std::string youcomInvalidKey() {
  return "youcom: invalid API key ({key}; get one at " + std::string(kYoucomKeyPage) +
         " then: quarn config set youcom_api_key <key>)";
}

// Turns a tool failure, which arrives inside an otherwise successful answer, into an error. The
// first text block that is not blank decides: if it contains 401 the key is blamed by its label,
// otherwise its text is passed on.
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
  // Reached when there is no text to quote, so the failure is still reported.
  return NewError("youcom search tool returned an error");
}

// Decodes one text block and adds its hits to those already in out. The limit applies to the
// total: with 3 hits present and a limit of 5, at most 2 are added. A decoding error comes before
// the first append, so out is then unchanged.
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
    // The description must be settled before content, which falls back to it. With no description
    // and the snippets a and b, the description becomes a and content holds both on separate
    // lines; without snippets, content repeats the description.
    if (r.description.empty() && !hit.snippets.empty()) r.description = hit.snippets.front();
    r.content = lib::base::Join(hit.snippets, "\n");
    if (r.content.empty()) r.content = r.description;
    out.push_back(std::move(r));
  }
  return Error();
}

}  // namespace

// Without a key the free profile is requested in the address. The suffix starts with a question
// mark, so base must not already have a query.
std::string youcomEndpointFor(std::string_view base, std::string_view key) {
  if (lib::base::TrimSpace(key).empty()) return std::string(base) + "?profile=free";
  return std::string(base);
}

std::string YoucomEndpoint(std::string_view key) {
  return youcomEndpointFor(kYoucomEndpoint, key);
}

// Cancellation and timeout are rebuilt around the bare sentinel, so callers can still recognise
// them with Is while the original text, which may hold the address, is dropped. They must be
// tested first because the final error carries text alone and no cause.
Error safeYoucomRequestError(const Error& err) {
  if (lib::base::Is(err, lib::base::Canceled))
    return Errorf("youcom: request failed: %w", lib::base::Canceled);
  if (lib::base::Is(err, lib::base::DeadlineExceeded))
    return Errorf("youcom: request failed: %w", lib::base::DeadlineExceeded);
  // The transport's reason without the address; the searcher's redactor
  // hides the keys in it on the way out.
  return NewError("youcom: request failed: " + httpx::TransportReason(err));
}

// 402 and 403 have texts but are not retried; 401 and 429 are. The send_error hook passes
// transport failures through safeYoucomRequestError before they leave.
Youcom::Youcom(keyPool keys, lib::http::ClientPtr client, std::string base)
    : KeyedSearcher(
          {.id = "youcom",
           .retry = {401, 429},
           .statuses = {{401, youcomInvalidKey()},
                        {403, youcomInvalidKey()},
                        {402, "youcom: credits exhausted ({key}; see your " +
                                  std::string(kYoucomName) + " plan)"},
                        {429,
                         "youcom: rate limited ({key}; set a key to lift the cap: quarn config "
                         "set youcom_api_key <key>)"}},
           .excerpt = KeyedOutline::Excerpt::Raw,
           .send_error = safeYoucomRequestError},
          std::move(keys), std::move(client), std::move(base)) {}

std::shared_ptr<Youcom> newYoucomWithKeys(const std::vector<std::string>& keys,
                                          const lib::http::ClientPtr& client) {
  // The plain base is passed on purpose: search adds the free profile for each attempt, so an
  // address from YoucomEndpoint could end up with the suffix twice.
  return std::make_shared<Youcom>(newKeyPool(keys), client, std::string(kYoucomEndpoint));
}

Result<std::vector<Hit>> Youcom::search(const Context& ctx, const std::string& query,
                                        int limit) const {
  // Later steps rely on a positive limit: decodeYoucomResults would otherwise stop before its
  // first block and report an answer without text.
  if (limit <= 0) return std::vector<Hit>{};
  const std::string body = youcomRequestBody(query, limit);
  // The body is shared by both attempts, but the address is worked out inside the lambda because
  // it depends on whether this attempt has a key. Without one, no Authorization header is sent.
  auto sent = send([&](const std::string& key) -> Result<lib::http::Request> {
    auto req = lib::http::NewRequest(ctx, "POST", youcomEndpointFor(endpoint(), key), body);
    if (!req) return Fail(Errorf("youcom request failed: %w", req.error()));
    mcp::SetHeaders(req->header);
    if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
    return req;
  });
  if (!sent) return Fail(sent.error());
  // Placed before the read so that each return below still releases the response.
  lib::http::BodyCloser closer{sent->resp};
  auto data = lib::http::ReadAtMost(*sent->resp.body, kMaxAnswer);
  if (!data) return Fail(Errorf("failed to read youcom response: %w", data.error()));
  auto answer = extractYoucomSSEPayload(*data);
  if (!answer) return Fail(answer.error());
  // The label comes from the key that got this answer, which after a retry is not the first one
  // tried, so a rejection reported by the tool names the right key.
  return decodeYoucomResults(*answer, limit, keys().keyLabel(sent->key));
}

// A body without a data payload is an error and not an empty list, so a broken answer can't pass
// for a search without hits.
Result<std::string> extractYoucomSSEPayload(std::string_view body) {
  auto p = mcp::LastSSEData(body);
  if (!p) return Fail(NewError("youcom response contained no SSE data payload"));
  return std::move(*p);
}

// Checks the layers from the outside in: valid JSON, then a JSON-RPC error, then the tool's own
// error flag, and only then the text blocks. An error text is therefore not decoded as search
// results.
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
  // Separates an answer without any text, which is an error, from a text block whose web list is
  // empty, which is a successful search with no hits.
  bool counted = false;
  if (rpc.result) {
    for (const auto& b : rpc.result->content) {
      if (b.type != "text" || !mcp::NotBlank(b.text)) continue;
      // Once the list is full, later blocks are not even decoded, so a malformed one there goes
      // unnoticed. Before that point, one bad block fails the whole answer and the hits gathered
      // so far are discarded.
      if (out.size() >= static_cast<size_t>(limit)) break;
      counted = true;
      if (Error e = appendYoucomResults(out, b.text, limit)) return Fail(e);
    }
  }
  if (!counted) return Fail(NewError("youcom response contained no text results"));
  return out;
}

// Sends the tools list request instead of a search. A missing key is no fault here, as the service
// can be used without one; the caller must then pass an endpoint that fits, as the row below does.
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
  // The key can be blamed only if one was sent. A 401 without a key falls through to the last line
  // and is reported as an unexpected status.
  if ((code == 401 || code == 403) && !key.empty())
    return {health::StatusMisconfigured, keyRejectedDetail("youcom_api_key")};
  // Being rate limited proves that the service answers, so it counts as OK with or without a key.
  if (code == 429) return {health::StatusOK, "reachable (rate limited; set a key to lift the cap)"};
  return {health::StatusUnreachable, lib::base::Sprintf("youcom returned status %d", code)};
}

Provider youcomProvider() {
  // The probe passes k twice: YoucomEndpoint uses it to choose between the plain and the free
  // address, and ProbeYoucom to set the header. Both trim it, so a key of spaces is treated as
  // missing in both places.
  return keyedRow(
      {.id = "youcom",
       .name = std::string(kYoucomName),
       .auto_rank = 100,
       .setting = "youcom_api_key",
       .plural = "youcom_api_keys",
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newYoucomWithKeys(keys, client); },
       .probe = [](const Context& ctx, const lib::http::ClientPtr& client,
                   std::string_view k) { return ProbeYoucom(ctx, client, YoucomEndpoint(k), k); }});
}

}  // namespace quarn::search
