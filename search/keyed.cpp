/*
 * Carries a keyed search from picking a key to the final error text, and builds the probe verdicts
 * and registry rows around it. Search calls the backend's own search, which can go through fetch
 * to send; send asks for one request per key tried and hands back a 200 answer or an error from
 * statusError. Errors travel up as they are and are redacted in Search. The closures made by
 * keyedRow read the keys from the Config at each call.
 */
#include "search/keyed.h"

#include "lib/base/format.h"
#include "search/rows.h"

namespace quarn::search {

std::string keyNotSetDetail(std::string_view how, std::string_view site, std::string_view setting) {
  return "API key not set (" + std::string(how) + " " + std::string(site) +
         " then: quarn config set " + std::string(setting) + " <key>)";
}

std::string keyRejectedDetail(std::string_view setting) {
  return "API key rejected (quarn config set " + std::string(setting) + " <key>)";
}

// 429 is OK because the key was accepted even though it is limited. 402 sits outside the switch
// since it depends on credits: without that flag it ends as "returned status 402".
health::Verdict keyedProbeVerdict(int code, std::string_view setting, bool credits) {
  switch (code) {
    case 200:
      return {health::StatusOK, ""};
    case 401:
    case 403:
      return {health::StatusMisconfigured, keyRejectedDetail(setting)};
    case 429:
      return {health::StatusOK, "reachable, key accepted (rate limited)"};
    default:
      break;
  }
  if (code == 402 && credits)
    return {health::StatusOK, "reachable, key accepted (search credits exhausted)"};
  return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", code)};
}

}  // namespace quarn::search

namespace quarn::search {

// {key} is left in the text on purpose; the label is known only once a request was sent, and
// statusError fills it in.
std::string invalidKeyText(std::string_view id, std::string_view setting) {
  return std::string(id) + ": invalid API key ({key}; set via: quarn config set " +
         std::string(setting) + " <key>)";
}

std::string rateLimitedText(std::string_view id) {
  return std::string(id) + ": rate limited ({key})";
}

// redact_ must be built from keys_, not from the parameter, which has been moved from by then.
// This relies on keys_ being declared before redact_ in the class.
KeyedSearcher::KeyedSearcher(KeyedOutline outline, keyPool keys, lib::http::ClientPtr client,
                             std::string endpoint)
    : outline_(std::move(outline)),
      keys_(std::move(keys)),
      redact_(httpx::NewValueRedactor(keys_.keys())),
      client_(std::move(client)),
      endpoint_(std::move(endpoint)) {}

// The redactor is used as given; the pool's keys are not added to it, so the caller has to cover
// them.
KeyedSearcher::KeyedSearcher(KeyedOutline outline, keyPool keys, lib::http::ClientPtr client,
                             std::string endpoint, httpx::Redactor redact)
    : outline_(std::move(outline)),
      keys_(std::move(keys)),
      redact_(std::move(redact)),
      client_(std::move(client)),
      endpoint_(std::move(endpoint)) {}

Result<std::vector<Hit>> KeyedSearcher::Search(const Context& ctx, const std::string& query,
                                               int limit) const {
  // Backends may return errors that still hold a key, since each one passes through here before a
  // caller sees it.
  auto r = search(ctx, query, limit);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

Result<KeyedResponse> KeyedSearcher::send(const RequestFor& request) const {
  auto sent = sendWithKeyRetry(keys_, outline_.retry, [&](const std::string& key) {
    auto req = request(key);
    if (!req) return Result<lib::http::Response>(Fail(req.error()));
    auto resp = client_->Do(*req);
    if (resp) return resp;
    // A backend's own wording replaces the default text entirely.
    if (outline_.send_error)
      return Result<lib::http::Response>(Fail(outline_.send_error(resp.error())));
    return Result<lib::http::Response>(
        Fail(lib::base::Errorf("%s request failed: %w", outline_.id, resp.error())));
  });
  if (!sent) return Fail(sent.error());
  // The body is still open here and closing it falls to the caller; fetch does so with a
  // BodyCloser.
  if (sent->resp.status_code == 200) return sent;
  // Declared before statusError runs, which may read the body for its excerpt, so the body closes
  // only after that.
  BodyCloser closer{sent->resp};
  return Fail(statusError(sent->resp, sent->key));
}

Error KeyedSearcher::statusError(lib::http::Response& resp, const std::string& key) const {
  // When the table needs a key and none was sent, every row is skipped and the excerpt decides the
  // text.
  bool table = !key.empty() || !outline_.table_needs_key;
  for (const auto& row : outline_.statuses) {
    if (!table || row.code != resp.status_code) continue;
    // A keyless text is final: {key} is not replaced in it.
    if (key.empty() && !row.keyless.empty()) return lib::base::Errorf("%s", row.keyless);
    std::string text = row.keyed;
    // Replaces the first {key} only, 5 being its length: "brave: rate limited ({key})" becomes
    // "brave: rate limited (key 1 of 1)".
    if (auto at = text.find("{key}"); at != std::string::npos)
      text.replace(at, 5, keys_.keyLabel(key));
    // The text goes in as an argument, so a percent sign in it is not taken for a format.
    return lib::base::Errorf("%s", text);
  }
  switch (outline_.excerpt) {
    case KeyedOutline::Excerpt::Redacted:
      return excerptStatusError(outline_.id, resp, redact_);
    case KeyedOutline::Excerpt::Raw:
      return excerptStatusError(outline_.id, resp, httpx::Redactor());
    case KeyedOutline::Excerpt::StatusOnly:
      break;
  }
  return lib::base::Errorf("%s returned status %d", outline_.id, resp.status_code);
}

Result<lib::http::Request> bearerJSONRequest(const Context& ctx, const std::string& address,
                                             const std::string& body, const std::string& key) {
  auto req = lib::http::NewRequest(ctx, "POST", address, body);
  if (!req) return Fail(req.error());
  req->header.Set("Content-Type", "application/json");
  if (!key.empty()) req->header.Set("Authorization", "Bearer " + key);
  return req;
}

Provider keyedRow(KeyedRow row) {
  Provider p;
  p.id = row.id;
  p.name = row.name;
  p.auto_rank = row.auto_rank;
  p.min_probe_timeout = row.min_probe_timeout;
  Setting setting = settings::KeyPool(row.setting, row.plural);
  auto keys = row.keys;
  // Copies setting into the closure, which has to happen before setting is moved into p.settings
  // below.
  if (!keys) keys = [setting](const Config& c) { return setting.Keys(c); };
  // An empty signup site marks a backend that also works without a key.
  if (row.signup_site.empty()) {
    p.usable = [](const Config&) { return true; };
  } else {
    p.setup = row.id + ": " + keyNotSetDetail(row.signup_how, row.signup_site, row.setting);
    p.usable = [keys](const Config& c) { return !keys(c).empty(); };
  }
  p.settings = {std::move(setting)};
  p.make = [keys, make = row.make](const Config& c,
                                   const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return make(keys(c), client);
  };
  p.probe = [keys, probe = row.probe](const Context& ctx, const lib::http::ClientPtr& client,
                                      const Config& c) {
    return health::ProbeKeyPool(keys(c),
                                [&](const std::string& k) { return probe(ctx, client, k); });
  };
  return p;
}

}  // namespace quarn::search
