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

// Bounds how much of a reply body search reads into memory: 8 << 20 is 8,388,608 bytes, or 8 MiB.
constexpr size_t kMaxAnswer = 8 << 20;

struct parallelEntry {
  std::string url;
  std::string title;
  std::vector<std::string> excerpts;
};
// The pointer parameter is unnamed and never read; its type alone picks this overload. The record
// is a function-local static, so it is built on first use and shared afterwards.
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

// Trims each string and drops those that end up blank, keeping the order. Spacing inside a string
// stays: {"  first   excerpt ", "  ", "second"} gives {"first   excerpt", "second"}.
std::vector<std::string> nonEmptyStrings(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    auto t = lib::base::TrimSpace(s);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Decodes the JSON carried in one text block and appends its usable entries to out. The limit
// applies to out as a whole, not to this block, so search can pass the same vector for block after
// block. The limit must be positive: a negative one would turn into a huge size_t and stop
// nothing.
Error appendParallelResults(std::vector<Hit>& out, const std::string& text, int limit) {
  parallelSearchPayload payload;
  if (Error e = lib::json::Unmarshal(text, payload))
    return Errorf("failed to decode parallel search results: %w", e);
  for (const auto& entry : payload.results) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    // Skipped entries do not count towards the limit, so later entries can still fill it.
    if (!mcp::NotBlank(entry.title) || !mcp::NotBlank(entry.url)) continue;
    auto excerpts = nonEmptyStrings(entry.excerpts);
    Hit r;
    r.title = collapseParallelWhitespace(entry.title);
    // The URL is stored exactly as it arrived, even with blanks around it; the check above only
    // decides whether to skip the entry.
    r.url = entry.url;
    // The description comes from the first non-blank excerpt only, collapsed and shortened, while
    // the content joins them all with their inner spacing intact.
    if (!excerpts.empty()) r.description = boundedParallelDescription(excerpts.front());
    r.content = lib::base::Join(excerpts, "\n");
    out.push_back(std::move(r));
  }
  return Error();
}

}  // namespace

// Splits on white space and joins the pieces with single blanks, so "  A \n title " becomes "A
// title" and a text of white space alone becomes empty.
std::string collapseParallelWhitespace(std::string_view text) {
  return lib::base::Join(lib::base::Fields(text), " ");
}

// Lengths are counted in code points after collapsing, so a multi-byte character is never split.
// 300 code points pass unchanged; 301 become 299 plus the ellipsis, again 300. If the cut falls
// right after a blank, that blank goes too: 298 letters, a blank and three more letters end as 298
// letters and the ellipsis.
std::string boundedParallelDescription(std::string_view text) {
  std::string s = collapseParallelWhitespace(text);
  if (lib::base::RuneCount(s) <= 300) return s;
  // After collapsing, the only white space left is single blanks.
  std::string cut(lib::base::TrimRight(lib::base::TruncateRunes(s, 299), " "));
  return cut + "\u2026";
}

// The order of the writer calls is the order of the bytes sent, so the members are written in
// sorted order by hand. The query goes in twice, as the objective and as the sole search query.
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
  // Closes the arguments object, so that the name below lands in params beside it.
  w.EndObject();
  w.Key("name").String("web_search");
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// Hands the base class its rules for failed statuses. 401 and 429 are on the retry list; 402 has a
// message of its own but is not on that list.
Parallel::Parallel(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : KeyedSearcher(
          {.id = "parallel",
           .retry = {401, 429},
           .statuses = {{401, invalidKeyText("parallel", "parallel_api_key")},
                        {402, "parallel: payment required ({key}; check your Parallel plan)"},
                        {429, rateLimitedText("parallel")}},
           .table_needs_key = true},
          std::move(keys), std::move(client), std::move(endpoint)) {}

std::shared_ptr<Parallel> newParallelWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client) {
  return std::make_shared<Parallel>(newKeyPool(keys), client, std::string(kParallelEndpoint));
}

// Sends the query through the base class, then unwraps the reply in two layers: the JSON-RPC
// envelope first, then the JSON text inside each content block.
Result<std::vector<Hit>> Parallel::search(const Context& ctx, const std::string& query,
                                          int limit) const {
  // A zero or negative limit is a success with no hits and no request. It also keeps the size_t
  // casts of limit further down valid.
  if (limit <= 0) return std::vector<Hit>{};
  const std::string body = parallelRequestBody(query);
  // The request is built inside the callback because its Authorization header depends on the key
  // it is given; the body is the same for any key and is built once outside.
  auto sent = send([&](const std::string& key) -> Result<lib::http::Request> {
    auto req = lib::http::NewRequest(ctx, "POST", endpoint(), body);
    if (!req) return Fail(req.error());
    mcp::SetHeaders(req->header);
    // An empty key means an anonymous call, which must carry no Authorization header at all.
    if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
    return req;
  });
  if (!sent) return Fail(sent.error());
  lib::http::Response& resp = sent->resp;
  lib::http::BodyCloser closer{resp};

  auto data = lib::http::ReadAtMost(*resp.body, kMaxAnswer);
  if (!data) return Fail(Errorf("failed to decode parallel response: %w", data.error()));
  mcp::RPCResponse answer;
  auto tree = lib::json::ParseFirst(*data);
  if (!tree) return Fail(Errorf("failed to decode parallel response: %w", tree.error()));
  if (Error e = lib::json::Decode(*tree, answer))
    return Fail(Errorf("failed to decode parallel response: %w", e));
  // The RPC error is checked before the result, so a reply holding both is reported as an error.
  if (answer.error)
    return Fail(
        Errorf("parallel JSON-RPC error %d: %s", answer.error->code, answer.error->message));
  if (answer.result && answer.result->is_error)
    return Fail(NewError("parallel search tool returned an error"));

  std::vector<Hit> out;
  // Tells a reply without any usable text block, which is a failure, from one whose text lists no
  // results, which is a success with no hits.
  bool counted = false;
  if (answer.result) {
    for (const auto& block : answer.result->content) {
      if (block.type != "text" || !mcp::NotBlank(block.text)) continue;
      counted = true;
      if (Error e = appendParallelResults(out, block.text, limit)) return Fail(e);
      // Stopping here leaves later blocks undecoded, so a malformed one cannot fail an answer that
      // is already full.
      if (out.size() >= static_cast<size_t>(limit)) break;
    }
  }
  if (!counted) return Fail(NewError("parallel response contained no text results"));
  return out;
}

// Sends one tools/list call and judges by the status code alone. It calls the client directly
// rather than through the searcher, so no other key is tried and it must do its own redaction.
health::Verdict ProbeParallel(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view endpoint, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  if (key.empty()) return health::ProbeMCP(ctx, *client, endpoint, "parallel");
  // Keyed branch.
  auto redact = httpx::NewValueRedactor({key});
  // Each verdict of the keyed branch goes through here, so that a transport error quoting the key
  // does not show it.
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
    // A rate limit still counts as OK, since the service answered; the detail tells the user about
    // it.
    case 429:
      return finish(health::StatusOK, "reachable, key accepted (rate limited)");
    default:
      return finish(health::StatusUnreachable,
                    lib::base::Sprintf("parallel returned status %d", code));
  }
}

// The rank must stay nonzero for the row to take part in automatic selection, because
// Provider::InAuto rejects rank 0.
Provider parallelProvider() {
  return keyedRow(
      {.id = "parallel",
       .name = "Parallel",
       .auto_rank = 70,
       .setting = "parallel_api_key",
       .plural = "parallel_api_keys",
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newParallelWithKeys(keys, client); },
       .probe =
           [](const Context& ctx, const lib::http::ClientPtr& client, std::string_view k) {
             return ProbeParallel(ctx, client, kParallelEndpoint, k);
           }});
}

}  // namespace quarn::search
