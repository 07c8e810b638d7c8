/*
 * Sends health probes over HTTP and turns what comes back, be it an error, a status code or a
 * redirect, into a Verdict. A probe builds a request, sends it through the caller's client, judges
 * the answer and drains the body before it returns. ProbeKeyPool does no HTTP itself: it runs the
 * caller's probe for each key in parallel and then folds the outcomes into one. No state is kept
 * between calls.
 */
#include "health/health.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/base/sync.h"

namespace quarn::health {

namespace http = lib::http;
namespace base = lib::base;

namespace {

// The single number is tested first, so a pool of one reads "key 1 of 1" and not "all 1 keys".
// Numbers 1 and 3 out of 3 give "keys 1, 3 of 3".
std::string KeysLabel(const std::vector<int>& nums, int total) {
  if (nums.size() == 1) return Sprintf("key %d of %d", nums[0], total);
  if (static_cast<int>(nums.size()) == total) return Sprintf("all %d keys", total);
  std::vector<std::string> parts;
  for (int n : nums) parts.push_back(std::to_string(n));
  return Sprintf("keys %s of %d", base::Join(parts, ", "), total);
}

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 text, pass
// unchanged.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string EffectivePort(const lib::url::URL& u) {
  if (std::string p = u.Port(); !p.empty()) return p;
  return AsciiLower(u.scheme) == "https" ? "443" : "80";
}

// A move from http to https on the same host is another origin, since the schemes differ.
bool SameOrigin(const lib::url::URL& a, const lib::url::URL& b) {
  return AsciiLower(a.scheme) == AsciiLower(b.scheme) &&
         AsciiLower(a.Hostname()) == AsciiLower(b.Hostname()) &&
         EffectivePort(a) == EffectivePort(b);
}

}  // namespace

int StatusPriority(std::string_view s) {
  if (s == StatusMisconfigured) return 5;
  if (s == StatusUnreachable) return 4;
  if (s == StatusNoKey) return 3;
  if (s == StatusOK) return 2;
  if (s == StatusSkipped) return 1;
  return 0;
}

Verdict ProbeKeyPool(const std::vector<std::string>& keys, const KeyProbe& probe) {
  if (keys.empty()) return probe("");
  // One slot per key, made before the threads start: each call writes only its own element, so no
  // lock is needed and index order stays key order.
  std::vector<Verdict> outcomes(keys.size());
  base::ParallelFor(base::Background(), keys.size(), 0,
                    [&](size_t i) { outcomes[i] = probe(keys[i]); });
  // Starting at ok means that words ranked below it never become the result: two skipped keys fold
  // to ok with "2 keys accepted".
  Status worst = StatusOK;
  for (const auto& o : outcomes)
    if (StatusPriority(o.status) > StatusPriority(worst)) worst = o.status;

  // A list searched in order, not a map, because a map would sort the groups by their text.
  std::vector<std::pair<std::string, std::vector<int>>> details;  // first-seen order
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const auto& o = outcomes[i];
    // Only keys with the worst status add details. An unreachable key with "U" beside a
    // misconfigured one without a detail gives misconfigured and an empty text.
    if (o.status != worst || o.detail.empty()) continue;
    auto it = std::find_if(details.begin(), details.end(),
                           [&](const auto& d) { return d.first == o.detail; });
    // Key numbers in the text count from 1, so index 0 is reported as key 1.
    if (it == details.end())
      details.push_back({o.detail, {static_cast<int>(i + 1)}});
    else
      it->second.push_back(static_cast<int>(i + 1));
  }
  int total = static_cast<int>(keys.size());
  if (details.empty()) {
    // A single accepted key keeps an empty detail; the count appears from two keys on.
    if (worst == StatusOK && total >= 2) return {StatusOK, Sprintf("%d keys accepted", total)};
    return {worst, ""};
  }
  std::vector<std::string> parts;
  for (const auto& [detail, nums] : details)
    parts.push_back(KeysLabel(nums, total) + ": " + detail);
  return {worst, base::Join(parts, "; ")};
}

Result<http::Response> Get(const Context& ctx, const http::Client& client, std::string_view rawURL,
                           const std::map<std::string, std::string>& headers) {
  auto req = http::NewRequest(ctx, "GET", rawURL);
  // A request that cannot be built returns its error before the client is used.
  if (!req) return Fail(req.error());
  for (const auto& [name, value] : headers) req->header.Set(name, value);
  return client.Do(*req);
}

// The cap bounds how much of a huge or endless body is read. A failed read is ignored, as the
// bytes are unwanted, and the body is closed all the same.
void Drain(http::Response& resp) {
  if (!resp.body) return;
  (void)http::ReadAtMost(*resp.body, 4096);
  resp.body->Close();
}

Verdict ProbeMCP(const Context& ctx, const http::Client& client, std::string_view endpoint,
                 std::string_view label) {
  auto req = http::NewRequest(ctx, "POST", endpoint,
                              std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  if (!req) return {StatusUnreachable, ErrorDetail(req.error())};
  req->header.Set("Content-Type", "application/json");
  // MCP over HTTP expects the client to accept both a plain JSON answer and an event stream.
  req->header.Set("Accept", "application/json, text/event-stream");
  auto resp = client.Do(*req);
  if (!resp) return {StatusUnreachable, ErrorDetail(resp.error())};
  int code = resp->status_code;
  Drain(*resp);
  // The status code alone decides; the JSON-RPC answer is drained unparsed.
  if (code == 200) return {StatusOK, ""};
  return {StatusUnreachable, Sprintf("%s returned status %d", label, code)};
}

Verdict ProbeReachableWithHeaders(const Context& ctx, const http::Client& client,
                                  std::string_view rawURL, std::string_view label,
                                  const std::vector<std::string>& header_names) {
  auto resp = Get(ctx, client, rawURL);
  if (!resp) return {StatusUnreachable, ErrorDetail(resp.error())};
  Verdict v;
  // Below 500 the backend has answered, so even a 404 is ok, unless HeaderHint finds a redirect or
  // a rejection. From 500 on the hint is not consulted.
  if (resp->status_code < 500)
    v = HeaderHint(*resp, rawURL, header_names, StatusOK, "");
  else
    v = {StatusUnreachable, Sprintf("%s returned status %d", label, resp->status_code)};
  Drain(*resp);
  return v;
}

Verdict HeaderHint(const http::Response& resp, std::string_view rawURL,
                   const std::vector<std::string>& header_names, Status status,
                   std::string detail) {
  if (header_names.empty()) return {std::move(status), std::move(detail)};
  auto u = lib::url::Parse(base::TrimSpace(rawURL));
  if (!u) return {std::move(status), std::move(detail)};
  std::string label = u->scheme + "://" + u->host;
  // Checked before the status, so a 403 from another origin is reported as a redirect. A response
  // without a request skips this check.
  if (resp.request && !SameOrigin(resp.request->url, *u))
    return {StatusMisconfigured,
            Sprintf("redirected to %s (an auth login page?) \u2014 check http_headers for %s",
                    resp.request->url.host, label)};
  if (resp.status_code == 401 || resp.status_code == 403) {
    std::string hint =
        Sprintf("rejected (HTTP %d); http_headers are set for %s (%s), check they are current",
                resp.status_code, label, base::Join(header_names, ", "));
    // Only an earlier misconfigured detail is carried over; the text of any other verdict is
    // replaced by the hint.
    if (status == StatusMisconfigured && !detail.empty()) hint += "; otherwise: " + detail;
    return {StatusMisconfigured, hint};
  }
  return {std::move(status), std::move(detail)};
}

std::string ErrorDetail(const Error& err) {
  if (!err) return "";
  if (base::Is(err, base::DeadlineExceeded)) return "timed out";
  return err.Message();
}

}  // namespace quarn::health
