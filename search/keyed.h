// The outline shared by the keyed web-search backends.
//
// A keyed backend is a KeyedSearcher: it holds a key pool, a redactor over the
// pool's keys (or a wider one the backend hands in), the HTTP client and its
// endpoint. Its own file keeps only what is its own: how a request looks for
// one key, the answer's record and how the records map to hits. The base sends
// the request with the pool's retry rule, turns a status other than 200 into
// the backend's status table error and passes every error that leaves Search
// through the redactor. keyedRow builds the registry row of a key-pool backend.
//
// Probe verdicts shared by these backends sit here too.
//
// Thread safety: a KeyedSearcher never changes after construction and may
// serve concurrent searches; the helpers hold no state.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "health/health.h"
#include "httpx/redact.h"
#include "lib/base/format.h"
#include "lib/http/http.h"
#include "lib/json/json.h"
#include "search/keys.h"
#include "search/search.h"

namespace quarn::search {

// "API key not set (<how> <site> then: quarn config set <setting> <key>)",
// with how being e.g. "get one free at".
std::string keyNotSetDetail(std::string_view how, std::string_view site, std::string_view setting);

// "API key rejected (quarn config set <setting> <key>)".
std::string keyRejectedDetail(std::string_view setting);

// The verdict for the HTTP status of a keyed probe: 200 reachable, 401 and
// 403 a rejected key, 429 reachable but rate limited, and, when credits is
// set, 402 reachable with its credits exhausted. Any other status is
// "returned status N".
health::Verdict keyedProbeVerdict(int code, std::string_view setting, bool credits = false);

// Reads a JSON answer body into out (the first value; trailing data is
// ignored). Every failure reads "failed to decode <backend> response: ...".
template <class T>
Error decodeAnswer(lib::http::Body& body, std::string_view backend, T& out) {
  auto data = lib::http::ReadAll(body);
  if (!data) return lib::base::Errorf("failed to decode %s response: %w", backend, data.error());
  auto tree = lib::json::ParseFirst(*data);
  if (!tree) return lib::base::Errorf("failed to decode %s response: %w", backend, tree.error());
  if (Error e = lib::json::Decode(*tree, out))
    return lib::base::Errorf("failed to decode %s response: %w", backend, e);
  return Error();
}

// One row of a backend's status table: the error for an HTTP status other
// than 200. "{key}" in keyed stands for the label of the key that was sent;
// keyless, when not empty, is the whole text for a request sent without a key.
struct StatusText {
  StatusText(int code, std::string keyed, std::string keyless = "")
      : code(code), keyed(std::move(keyed)), keyless(std::move(keyless)) {}
  int code;
  std::string keyed;
  std::string keyless;
};

// "<id>: invalid API key ({key}; set via: quarn config set <setting> <key>)".
std::string invalidKeyText(std::string_view id, std::string_view setting);
// "<id>: rate limited ({key})".
std::string rateLimitedText(std::string_view id);

// What a keyed backend tells the outline about itself.
struct KeyedOutline {
  std::string id{};                    // the name in messages ("brave")
  std::vector<int> retry{};            // statuses that are sent once more with another key
  std::vector<StatusText> statuses{};  // the status table
  // What a status outside the table says: "<id> returned status N: <text>"
  // with the body's first 4096 bytes read through the redactor (Redacted) or
  // as they are (Raw; the whole message is still redacted on the way out), or
  // "<id> returned status N" alone (StatusOnly).
  enum class Excerpt { Redacted, Raw, StatusOnly };
  Excerpt excerpt = Excerpt::Redacted;
  // Whether the table applies only to requests sent with a key (a keyless
  // request then always gets the excerpt).
  bool table_needs_key = false;
  // The error for a failed send; without it, "<id> request failed: <cause>".
  std::function<Error(const Error&)> send_error{};
};

class KeyedSearcher : public Searcher {
 public:
  // Runs search and hides the redactor's secrets in its error.
  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const final;

 protected:
  // The redactor hides the pool's keys.
  KeyedSearcher(KeyedOutline outline, keyPool keys, lib::http::ClientPtr client,
                std::string endpoint);
  KeyedSearcher(KeyedOutline outline, keyPool keys, lib::http::ClientPtr client,
                std::string endpoint, httpx::Redactor redact);

  virtual Result<std::vector<Hit>> search(const Context& ctx, const std::string& query,
                                          int limit) const = 0;

  using RequestFor = std::function<Result<lib::http::Request>(const std::string& key)>;
  // Sends the request built for a picked key under the retry rule; a failed
  // send reads "<id> request failed: ...". Any status but 200 becomes the
  // status table's error (the body closed); a 200 answer is handed back open.
  Result<KeyedResponse> send(const RequestFor& request) const;
  // send, then the 200 answer decoded into T (see decodeAnswer), body closed.
  template <class T>
  Result<T> fetch(const RequestFor& request) const {
    auto sent = send(request);
    if (!sent) return ::quarn::lib::base::Fail(sent.error());
    BodyCloser closer{sent->resp};
    T answer;
    if (Error e = decodeAnswer(*sent->resp.body, outline_.id, answer))
      return ::quarn::lib::base::Fail(e);
    return answer;
  }
  // The table's error for resp, which was sent with key.
  Error statusError(lib::http::Response& resp, const std::string& key) const;

  const keyPool& keys() const { return keys_; }
  const httpx::Redactor& redactor() const { return redact_; }
  const lib::http::ClientPtr& client() const { return client_; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  KeyedOutline outline_;
  keyPool keys_;
  httpx::Redactor redact_;
  lib::http::ClientPtr client_;
  std::string endpoint_;
};

// A POST of a JSON body to address, the key (when set) sent as a bearer token.
Result<lib::http::Request> bearerJSONRequest(const Context& ctx, const std::string& address,
                                             const std::string& body, const std::string& key);

// What keyedRow needs of a key-pool backend.
struct KeyedRow {
  std::string id{}, name{};
  int auto_rank = 0;
  Duration min_probe_timeout{0};
  std::string setting{}, plural{};  // the key-pool setting and its list form
  // When set, the row is usable only with a key and setup names the site.
  std::string_view signup_how{}, signup_site{};
  // The configured keys; without it, the keys the setting reads.
  std::function<std::vector<std::string>(const Config&)> keys{};
  std::function<SearcherPtr(const std::vector<std::string>& keys, const lib::http::ClientPtr&)>
      make{};
  // The probe of one key against the backend's fixed endpoint.
  std::function<health::Verdict(const Context&, const lib::http::ClientPtr&, std::string_view key)>
      probe{};
};

// The registry row: one key-pool setting, make and probe over the pool.
Provider keyedRow(KeyedRow row);

}  // namespace quarn::search
