// The SerpBase web-search backend.

#include "search/serpbase.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/keyed.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

// Limits searches and the probe alike to 1 MiB. A longer answer is cut there and, with status 200,
// fails to decode.
constexpr size_t kMaxAnswer = 1 << 20;

struct serpBaseResult {
  std::string title, link, snippet;
};
const lib::json::Record<serpBaseResult>& JsonRecord(const serpBaseResult*) {
  namespace json = lib::json;
  static const json::Record<serpBaseResult> r(
      "search.serpBaseResult",
      {json::Field("title", &serpBaseResult::title), json::Field("link", &serpBaseResult::link),
       json::Field("snippet", &serpBaseResult::snippet)});
  return r;
}
// The service reports its own code in the body beside the HTTP status, and 0 means success. The
// results are decoded together with the payload, so one record of the wrong type fails the whole
// answer, unlike in SearXNG.
struct serpBasePayload {
  int64_t status = 0;
  std::string error;
  std::vector<serpBaseResult> organic;
};
const lib::json::Record<serpBasePayload>& JsonRecord(const serpBasePayload*) {
  namespace json = lib::json;
  static const json::Record<serpBasePayload> r("search.serpBasePayload",
                                               {json::Field("status", &serpBasePayload::status),
                                                json::Field("error", &serpBasePayload::error),
                                                json::Field("organic", &serpBasePayload::organic)});
  return r;
}

// For the query cats this gives {"q":"cats","hl":"en","gl":"us","page":1}. The writer escapes
// quotes and control characters in the query. No limit is sent; search cuts the list afterwards.
std::string serpBaseBody(const std::string& q) {
  lib::json::Writer w;
  w.BeginObject()
      .Key("q")
      .String(q)
      .Key("hl")
      .String("en")
      .Key("gl")
      .String("us")
      .Key("page")
      .Int(1)
      .EndObject();
  return w.Take();
}

void setHeaders(lib::http::Header& h, const std::string& key) {
  h.Set("Content-Type", "application/json");
  h.Set("Accept", "application/json");
  h.Set("X-SerpBase-Source", "quarn");
  // With an empty key the header is left out instead of being sent blank.
  if (!key.empty()) h.Set("X-API-Key", key);
}

// What one exchange gave, whether it succeeded or not. Both codes and the raw body are kept,
// because retryable and err need them after the response is closed.
struct serpBaseAttempt {
  int http_status = 0;
  std::string raw;
  serpBasePayload payload;

  // True for failures that another key may get past: a rejected key or a rate limit, told by
  // either the HTTP status or the body's code. Exhausted credits (402 or 1020) are not among them
  // and are reported at once.
  bool retryable() const {
    return http_status == 401 || http_status == 403 || http_status == 429 ||
           payload.status == 1001 || payload.status == 1029;
  }
  std::string errorText() const {
    std::string t(lib::base::TrimSpace(payload.error));
    return t.empty() ? "unknown error" : t;
  }
  // Gives ": " and at most 4096 bytes of the trimmed body, or nothing for a blank one, so that the
  // message then ends cleanly after the status number.
  std::string bodyDetail() const {
    auto t = lib::base::TrimSpace(raw);
    if (t.empty()) return "";
    return ": " + std::string(t.substr(0, 4096));
  }
  // The body's code is judged first, being the more exact, and the HTTP status only when that code
  // is not listed. HTTP 403 with code 1020 thus reports exhausted credits and not an invalid key.
  Error err(const std::string& label) const {
    // Success needs both: HTTP 200 with a nonzero code is still an error.
    if (http_status == 200 && payload.status == 0) return Error();
    // These three messages are lambdas because both switches below reach them, and the wording
    // must not depend on which one did.
    auto invalidKey = [&] {
      return Errorf(
          "serpbase: invalid API key (%s; set via: quarn config set serpbase_api_key <key>)",
          label);
    };
    auto credits = [&] {
      return Errorf("serpbase: search credits exhausted — top up at %s (%s)", kSerpbaseSite, label);
    };
    auto rate = [&] { return Errorf("serpbase: rate limited (%s)", label); };
    switch (payload.status) {
      case 1000:
        return Errorf("serpbase: invalid request: %s", errorText());
      case 1001:
        return invalidKey();
      case 1020:
        return credits();
      case 1029:
        return rate();
      default:
        break;
    }
    switch (http_status) {
      // Reached with a nonzero code that the first switch does not list: HTTP 200 with code 1500
      // gives "serpbase returned status 1500: " and the error text.
      case 200:
        return Errorf("serpbase returned status %d: %s", payload.status, errorText());
      case 401:
      case 403:
        return invalidKey();
      case 402:
        return credits();
      case 429:
        return rate();
      default:
        return Errorf("serpbase returned status %d%s", http_status, bodyDetail());
    }
  }
};

// Sends one POST with one key. It fails only when no usable answer arrived; a refusal such as 401
// comes back as an attempt, so that search can decide on a second key before err words the
// failure.
Result<serpBaseAttempt> request(const Context& ctx, const lib::http::Client& client,
                                const std::string& endpoint, const std::string& query,
                                const std::string& key) {
  auto req = lib::http::NewRequest(ctx, "POST", endpoint, serpBaseBody(query));
  if (!req) return Fail(req.error());
  setHeaders(req->header, key);
  auto resp = client.Do(*req);
  if (!resp) return Fail(Errorf("serpbase request failed: %w", resp.error()));
  BodyCloser closer{*resp};
  auto data = lib::http::ReadAtMost(*resp->body, kMaxAnswer);
  if (!data) return Fail(Errorf("failed to read serpbase response: %w", data.error()));
  serpBaseAttempt a;
  a.http_status = resp->status_code;
  a.raw = std::move(*data);
  // Parses a.raw and not *data, which was moved from on the line before.
  auto tree = lib::json::ParseFirst(a.raw);
  Error e = tree ? lib::json::Decode(*tree, a.payload) : tree.error();
  // A body that does not decode matters only with status 200. A 502 with an HTML page is returned
  // as an attempt, and err then reports the status with the page's text.
  if (e && a.http_status == 200) return Fail(Errorf("failed to decode serpbase response: %w", e));
  return a;
}

// The question here is whether the service answers and takes the key. Exhausted credits and a rate
// limit therefore count as OK with a note, though a search would fail on them.
health::Verdict serpBaseProbeStatus(int64_t status) {
  switch (status) {
    case 0:
      return {health::StatusOK, ""};
    case 1000:
      return {health::StatusUnreachable, "returned status 1000 (invalid request)"};
    case 1001:
      return {health::StatusMisconfigured, keyRejectedDetail("serpbase_api_key")};
    case 1020:
      return {health::StatusOK, "reachable, key accepted (search credits exhausted)"};
    case 1029:
      return {health::StatusOK, "reachable, key accepted (rate limited)"};
    default:
      return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", status)};
  }
}

}  // namespace

SerpBase::SerpBase(keyPool keys, lib::http::ClientPtr client, std::string endpoint)
    : KeyedSearcher({.id = "serpbase"}, std::move(keys), std::move(client), std::move(endpoint)) {}

std::shared_ptr<SerpBase> newSerpBaseWithKeys(const std::vector<std::string>& keys,
                                              const lib::http::ClientPtr& client) {
  return std::make_shared<SerpBase>(newKeyPool(keys), client, std::string(kSerpbaseEndpoint));
}

Result<std::vector<Hit>> SerpBase::search(const Context& ctx, const std::string& query,
                                          int limit) const {
  // Comes before a key is picked, so an empty request uses neither a key nor the network.
  if (limit <= 0) return std::vector<Hit>{};
  std::string key = keys().pick();
  auto attempt = request(ctx, *client(), endpoint(), query, key);
  if (!attempt) return Fail(attempt.error());
  // At most one more try, and only when the pool holds more than one key. With a single key the
  // first failure is reported directly.
  if (attempt->retryable() && keys().size() > 1) {
    // key is overwritten because the label passed to err below must name the key of the last
    // attempt. If the second request itself fails, its error replaces the first attempt's.
    key = keys().pickDifferent(key);
    attempt = request(ctx, *client(), endpoint(), query, key);
    if (!attempt) return Fail(attempt.error());
  }
  if (Error e = attempt->err(keys().keyLabel(key))) return Fail(e);
  std::vector<Hit> out;
  for (auto& h : attempt->payload.organic) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    // A result without a link is dropped and does not count towards the limit. Trimming serves
    // only this test; the link is stored as received.
    if (lib::base::TrimSpace(h.link).empty()) continue;
    Hit r;
    r.title = std::move(h.title);
    r.url = std::move(h.link);
    r.description = std::move(h.snippet);
    out.push_back(std::move(r));
  }
  return out;
}

// Sends a real search for a fixed word, with the same body and headers as a search. A blank key is
// reported without a request.
health::Verdict ProbeSerpBase(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view endpoint, std::string_view rawKey) {
  std::string key(lib::base::TrimSpace(rawKey));
  if (key.empty())
    return {health::StatusNoKey,
            keyNotSetDetail("get a free key at", kSerpbaseSite, "serpbase_api_key")};
  // Made from the trimmed key, the very text sent in the header, so a transport error that repeats
  // it is hidden in the detail.
  auto redact = httpx::NewValueRedactor({key});
  auto req = lib::http::NewRequest(ctx, "POST", endpoint, serpBaseBody("quarn"));
  if (!req) return {health::StatusUnreachable, redact.String(health::ErrorDetail(req.error()))};
  setHeaders(req->header, key);
  auto resp = client->Do(*req);
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  auto data = lib::http::ReadAtMost(*resp->body, kMaxAnswer);
  int code = resp->status_code;
  // The status is copied and the response drained before the checks below, so each later return
  // leaves nothing open.
  health::Drain(*resp);
  if (!data) return {health::StatusUnreachable, redact.String(health::ErrorDetail(data.error()))};
  // Other statuses are judged by the HTTP code alone. The body's own code counts only with 200,
  // whereas err looks at it first.
  if (code != 200) return keyedProbeVerdict(code, "serpbase_api_key", /*credits=*/true);
  serpBasePayload p;
  auto tree = lib::json::ParseFirst(*data);
  if (!tree || lib::json::Decode(*tree, p))
    return {health::StatusUnreachable, "returned an unreadable response"};
  return serpBaseProbeStatus(p.status);
}

Provider serpbaseProvider() {
  return keyedRow(
      {.id = "serpbase",
       .name = "SerpBase",
       .auto_rank = 50,
       .min_probe_timeout = std::chrono::seconds(10),
       .setting = "serpbase_api_key",
       .plural = "serpbase_api_keys",
       .signup_how = "get a free key at",
       .signup_site = kSerpbaseSite,
       .keys = [](const Config& c) { return c.SerpBaseKeys(); },
       .make = [](const std::vector<std::string>& keys, const lib::http::ClientPtr& client)
           -> SearcherPtr { return newSerpBaseWithKeys(keys, client); },
       .probe =
           [](const Context& ctx, const lib::http::ClientPtr& client, std::string_view k) {
             // The endpoint is the constant that newSerpBaseWithKeys also uses, so the probe tests
             // the address that searches go to.
             return ProbeSerpBase(ctx, client, kSerpbaseEndpoint, k);
           }});
}

}  // namespace quarn::search
