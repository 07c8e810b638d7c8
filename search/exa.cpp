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

// Builds the JSON-RPC call as compact text. Keys are written in alphabetical order within each
// object, and the request test compares the body byte for byte, so moving a line here breaks it. A
// limit of 2 gives "numResults":2; decodeEXAResults enforces the same limit again on the answer.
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

// The probe's endpoint carries the key in its query: the reason is read
// through a redactor of it.
std::string exaProbeErrDetail(const Error& err, std::string_view endpoint) {
  // Cancellation and timeouts get fixed words, so the transport's text is quoted only for other
  // failures.
  if (lib::base::Is(err, lib::base::Canceled)) return "request failed: cancelled";
  if (lib::base::IsTimeout(err)) return "request failed: timed out";
  std::vector<std::string> keys;
  // The probe is handed a finished address and not the key, so the key is read back out of the
  // query for the redactor.
  if (auto u = lib::url::Parse(endpoint)) keys.push_back(u->Query().Get("exaApiKey"));
  return "request failed: " + httpx::NewValueRedactor(keys).String(httpx::TransportReason(err));
}

}  // namespace

// Trims the key first, so a blank one gives the same address as none: the bare base, with no "?".
// Otherwise the key is form-encoded, so " a b+c " becomes "?exaApiKey=a+b%2Bc" and its plus sign
// is not read as a space.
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

// Cancellation and deadline are wrapped with %w, so callers can still recognise them with Is after
// the text has changed. The deadline test comes before the general timeout test, which yields a
// plain error without that identity.
Error safeEXARequestError(const Error& err) {
  if (lib::base::Is(err, lib::base::Canceled))
    return Errorf("exa: request failed: %w", lib::base::Canceled);
  if (lib::base::Is(err, lib::base::DeadlineExceeded))
    return Errorf("exa: request failed: %w", lib::base::DeadlineExceeded);
  if (lib::base::IsTimeout(err)) return NewError("exa: request failed: timed out");
  // The transport's reason without the address, which holds the key; the
  // searcher's redactor hides the keys in it on the way out.
  return NewError("exa: request failed: " + httpx::TransportReason(err));
}

// A 401 or 429 concerns the key rather than the query, so the search may go on with another key
// from the pool. The send_error hook gives transport failures the same wording as a request that
// could not be built.
EXA::EXA(keyPool keys, lib::http::ClientPtr client, std::string base)
    : KeyedSearcher(
          {.id = "exa",
           .retry = {401, 429},
           .statuses = {{401, invalidKeyText("exa", "exa_api_key")}, {429, rateLimitedText("exa")}},
           .excerpt = KeyedOutline::Excerpt::StatusOnly,
           .send_error = safeEXARequestError},
          std::move(keys), std::move(client), std::move(base)) {}

std::shared_ptr<EXA> newEXAWithKeys(const std::vector<std::string>& keys,
                                    const lib::http::ClientPtr& client) {
  return std::make_shared<EXA>(newKeyPool(keys), client, std::string(kExaEndpoint));
}

Result<std::vector<Hit>> EXA::search(const Context& ctx, const std::string& query,
                                     int limit) const {
  // Returns an empty success before anything is sent. The decoding steps further on also rely on
  // it: they cast limit to size_t, where -1 would become a huge number and lift the cap.
  if (limit <= 0) return std::vector<Hit>{};
  // Built once outside the callback because the body is the same for each key; only the address
  // changes between attempts.
  const std::string body = exaRequestBody(query, limit);
  auto sent = send([&](const std::string& key) -> Result<lib::http::Request> {
    auto req = lib::http::NewRequest(ctx, "POST", exaEndpointFor(endpoint(), key), body);
    if (!req) return Fail(safeEXARequestError(req.error()));
    mcp::SetHeaders(req->header);
    return req;
  });
  if (!sent) return Fail(sent.error());
  // Takes charge of the body before it is read, so it is closed on each return below, including a
  // failed read.
  lib::http::BodyCloser closer{sent->resp};
  auto data = lib::http::ReadAll(*sent->resp.body);
  if (!data) return Fail(Errorf("failed to read exa response: %w", data.error()));
  auto answer = extractSSEPayload(*data);
  if (!answer) return Fail(answer.error());
  return decodeEXAResults(*answer, limit);
}

// Of several data lines the last one with content wins: "data: X" followed by a blank "data:"
// still gives X. A plain JSON body without the "data:" prefix is an error here, even if it holds a
// valid answer.
Result<std::string> extractSSEPayload(std::string_view body) {
  auto p = mcp::LastSSEData(body);
  if (!p) return Fail(NewError("exa response contained no data payload"));
  return std::move(*p);
}

// Checks run from the outside in: malformed JSON, then a JSON-RPC error, then a tool error, and
// only then the hits. Each failure has its own wording, which the tests compare.
Result<std::vector<Hit>> decodeEXAResults(std::string_view answer, int limit) {
  mcp::RPCResponse rpc;
  if (Error e = lib::json::Unmarshal(answer, rpc))
    return Fail(Errorf("failed to decode exa response: %w", e));
  if (rpc.error)
    return Fail(Errorf("exa JSON-RPC error %d: %s", rpc.error->code, rpc.error->message));
  std::vector<Hit> out;
  // An answer with neither error nor result counts as no hits, not as a failure.
  if (!rpc.result) return out;
  if (rpc.result->is_error) {
    // The block type is not checked here, unlike in the loop below: the first block with non-blank
    // text supplies the reason, so an image block holding "  why \n" reports "why".
    for (const auto& b : rpc.result->content) {
      auto t = lib::base::TrimSpace(b.text);
      if (!t.empty()) return Fail(Errorf("exa search tool returned an error: %s", t));
    }
    return Fail(NewError("exa search tool returned an error"));
  }
  for (const auto& b : rpc.result->content) {
    if (b.type != "text") continue;
    if (out.size() >= static_cast<size_t>(limit)) break;
    // Each block gets only the room that is left. With limit 5 and two blocks of three records,
    // the first adds 3 and the second is parsed with limit 2.
    for (auto& r : parseContent(b.text, limit - static_cast<int>(out.size())))
      out.push_back(std::move(r));
  }
  return out;
}

// Records are separated by a line that is exactly "---". Within a record, known labels are picked
// out or dropped and the other lines become the content. The limit must not be negative, because
// it is cast to size_t.
std::vector<Hit> parseContent(std::string_view text, int limit) {
  std::vector<Hit> out;
  for (const auto& record : lib::base::Split(text, "\n---\n")) {
    // Counts stored hits and not records seen, so a skipped record does not use up the limit.
    if (out.size() >= static_cast<size_t>(limit)) break;
    std::string title, url;
    std::vector<std::string> content;
    for (const auto& raw : lib::base::Split(record, "\n")) {
      auto line = lib::base::TrimSpace(raw);
      // Labels are matched on the trimmed line, with exact case. The 6 here and the 4 below are
      // the lengths of "Title:" and "URL:". If a label repeats within a record, the later value
      // replaces the earlier one.
      if (lib::base::HasPrefix(line, "Title:")) {
        title = std::string(lib::base::TrimSpace(line.substr(6)));
      } else if (lib::base::HasPrefix(line, "URL:")) {
        url = std::string(lib::base::TrimSpace(line.substr(4)));
      } else if (line.empty() || lib::base::HasPrefix(line, "Highlights:") ||
                 lib::base::HasPrefix(line, "Published date:") ||
                 lib::base::HasPrefix(line, "Author:") || lib::base::HasPrefix(line, "Score:")) {
        // The whole line is dropped, including text after the label: "Highlights: skipped text"
        // adds nothing, while lines below a bare "Highlights:" are kept.
        continue;
      } else {
        content.emplace_back(line);
      }
    }
    if (title.empty() || url.empty()) continue;
    Hit r;
    r.title = std::move(title);
    r.url = std::move(url);
    // The first content line serves as the short description and also stays in content: "first
    // line" against "first line\nsecond line".
    if (!content.empty()) r.description = content.front();
    r.content = lib::base::Join(content, "\n");
    out.push_back(std::move(r));
  }
  return out;
}

// Asks for the tool list instead of running a search, and judges by the status code alone. The
// keyed flag must match the endpoint, since it decides whether a 401 or 403 is blamed on the key.
health::Verdict ProbeExa(const Context& ctx, const lib::http::ClientPtr& client,
                         std::string_view endpoint, bool keyed) {
  auto req = lib::http::NewRequest(ctx, "POST", endpoint, std::string(mcp::kToolsListBody));
  if (!req) return {health::StatusUnreachable, exaProbeErrDetail(req.error(), endpoint)};
  mcp::SetHeaders(req->header);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, exaProbeErrDetail(resp.error(), endpoint)};
  int code = resp->status_code;
  health::Drain(*resp);
  if (code == 200) return {health::StatusOK, ""};
  // Without a key there is nothing to call rejected, so a 401 falls through to the unreachable
  // verdict with its status number.
  if ((code == 401 || code == 403) && keyed)
    return {health::StatusMisconfigured, keyRejectedDetail("exa_api_key")};
  if (code == 429) return {health::StatusOK, "reachable, key accepted (rate limited)"};
  return {health::StatusUnreachable, lib::base::Sprintf("exa returned status %d", code)};
}

Provider exaProvider() {
  return keyedRow(
      {.id = "exa",
       .name = "Exa",
       .auto_rank = 80,
       .setting = "exa_api_key",
       .plural = "exa_api_keys",
       .keys = [](const Config& c) { return c.ExaKeys(); },
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newEXAWithKeys(keys, client); },
       .probe =
           [](const Context& ctx, const lib::http::ClientPtr& client, std::string_view k) {
             // The key is trimmed here just as exaEndpointFor trims it, so a key of spaces gives
             // both a bare address and keyed = false.
             return ProbeExa(ctx, client, ExaEndpoint(k), !lib::base::TrimSpace(k).empty());
           }});
}

}  // namespace quarn::search
