// Canonical URL keys for matching hits across providers.

#include <set>

#include "lib/base/strings.h"
#include "lib/url/url.h"
#include "search/multi.h"

namespace quarn::search {

namespace {

// Names matched whole and case-sensitively; the utm_ family is matched by prefix in CanonicalURL
// instead.
const std::set<std::string, std::less<>>& trackingKeys() {
  static const std::set<std::string, std::less<>> keys = {
      "fbclid", "gclid",  "gbraid", "wbraid", "dclid",  "msclkid", "yclid",
      "twclid", "igshid", "mc_cid", "mc_eid", "_hsenc", "_hsmi",   "mkt_tok",
  };
  return keys;
}

// Built with the registry, before any caller runs.
[[maybe_unused]] const bool kTrackingReady = (trackingKeys(), true);

}  // namespace

std::string CanonicalURL(std::string_view raw) {
  auto parsed = lib::url::Parse(raw);
  if (!parsed || parsed->host.empty()) return std::string(raw);
  const lib::url::URL& u = *parsed;

  std::string scheme = lib::base::ToLower(u.scheme);
  if (scheme == "http") scheme = "https";

  std::string host = lib::base::ToLower(u.host);
  if (lib::base::HasSuffix(host, ":80"))
    host.resize(host.size() - 3);
  else if (lib::base::HasSuffix(host, ":443"))
    host.resize(host.size() - 4);
  if (lib::base::HasPrefix(host, "www.")) host.erase(0, 4);

  std::string path = u.path;
  if (path.empty()) {
    path = "/";
  } else if (path != "/" && path.back() == '/') {
    // One slash is dropped: /a/ becomes /a, while /a// becomes /a/.
    path.pop_back();
    if (path.empty()) path = "/";
  }

  std::string key = scheme + "://" + host + path;
  auto q = lib::url::ParseQuery(u.raw_query);
  // A query that can't be parsed is kept verbatim, tracking parameters included.
  if (!q) {
    if (!u.raw_query.empty()) key += "?" + u.raw_query;
    return key;
  }
  lib::url::Values kept;
  for (const auto& [k, vs] : q->map()) {
    if (lib::base::HasPrefix(k, "utm_") || trackingKeys().contains(k)) continue;
    kept.map()[k] = vs;
  }
  std::string enc = kept.Encode();
  // When tracking parameters were all there was, no bare "?" remains.
  if (!enc.empty()) key += "?" + enc;
  return key;
}

}  // namespace quarn::search
