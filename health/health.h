// Backend health verdicts and the building blocks of health probes.
//
// A probe returns a Verdict: one of the Status words and a detail text. The
// words are ranked for folding, worst first: misconfigured, unreachable,
// no_key, ok, skipped; any other word ranks below them all. Probes never
// fail: every failure becomes a verdict, and error texts pass through
// ErrorDetail. Everything here is safe to call from many threads at once;
// the per-key probes given to ProbeKeyPool run concurrently.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace quarn::health {

using Status = std::string;

inline const Status StatusOK = "ok";
inline const Status StatusSkipped = "skipped";
inline const Status StatusNoKey = "no_key";
inline const Status StatusUnreachable = "unreachable";
inline const Status StatusMisconfigured = "misconfigured";

struct Verdict {
  Status status;
  std::string detail;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// 5 for misconfigured down to 1 for skipped; 0 for any other word.
int StatusPriority(std::string_view s);

using KeyProbe = std::function<Verdict(const std::string& key)>;

// Probes every key at once (one thread per key) and folds the outcomes into
// one verdict with the details grouped by key number. With no keys the
// probe runs once with an empty key and its verdict is returned unchanged.
Verdict ProbeKeyPool(const std::vector<std::string>& keys, const KeyProbe& probe);

// A GET of rawURL bound to ctx, each header set once under its canonical
// name, sent through client.
Result<lib::http::Response> Get(const Context& ctx, const lib::http::Client& client,
                                std::string_view rawURL,
                                const std::map<std::string, std::string>& headers = {});

// Reads at most 4096 bytes of the body, discarding them, then closes it.
void Drain(lib::http::Response& resp);

// POSTs a tools/list call to an MCP endpoint: 200 is ok, any other answer
// "<label> returned status N".
Verdict ProbeMCP(const Context& ctx, const lib::http::Client& client, std::string_view endpoint,
                 std::string_view label);

// A plain GET: below 500 is ok (refined by HeaderHint), 500 and above is
// unreachable.
Verdict ProbeReachableWithHeaders(const Context& ctx, const lib::http::Client& client,
                                  std::string_view rawURL, std::string_view label,
                                  const std::vector<std::string>& header_names);

// Turns a redirect to another origin, or a 401/403, into a hint about the
// per-origin headers configured for rawURL (header_names). Without names,
// or when rawURL does not parse, the given verdict is returned unchanged.
Verdict HeaderHint(const lib::http::Response& resp, std::string_view rawURL,
                   const std::vector<std::string>& header_names, Status status, std::string detail);

// "timed out" for an error that is, or wraps, a passed deadline (a context's
// or the client's own time-out); otherwise the error's text.
std::string ErrorDetail(const Error& err);

}  // namespace quarn::health
