// Per-origin request headers (the http_headers setting).
//
// The setting maps an origin as the user wrote it ("https://search.example")
// to the headers to add to every request for that origin, typically the
// credentials of a self-hosted instance. WithOriginHeaders wraps a client so
// its transport adds them per request, below the redirect loop: each hop of
// a redirect chain gets exactly the headers of its own origin, and the
// caller's request is never changed. The wrapping client and its map never
// change after construction; both are safe to share between threads.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpx/client.h"
#include "lib/base/error.h"
#include "lib/url/url.h"

namespace quarn::httpx {

// origin as written -> header name -> value.
using HTTPHeaders = std::map<std::string, std::map<std::string, std::string>>;
// The canonical form: canonical origin -> canonical header name -> value.
using OriginHeaders = std::map<std::string, std::map<std::string, std::string>>;

// "scheme://host:port" with scheme and host in lower case, the default port
// filled in and an IPv6 host in brackets; empty for a URL that is not http
// or https or has no host name.
std::string Origin(const lib::url::URL& u);

// Validates the map and gives its canonical form; the first failure ends it.
Result<OriginHeaders> ParseOriginHeaders(const HTTPHeaders& headers);
// The validation of ParseOriginHeaders alone.
Error ValidateOriginHeaders(const HTTPHeaders& headers);

// The given client when nothing is configured; the given client and the
// error when the map is invalid; otherwise a copy of the client whose
// transport adds the configured headers for each request's origin.
std::pair<ClientPtr, Error> WithOriginHeaders(ClientPtr client, const HTTPHeaders& headers);

// The canonical names configured for the origin of rawURL, sorted; empty
// when the URL does not parse, the map is invalid or nothing is configured.
std::vector<std::string> OriginHeaderNames(const HTTPHeaders& headers, std::string_view rawURL);

// The header-adding transport layer.
class OriginHeaderTransport : public lib::http::RoundTripper {
 public:
  OriginHeaderTransport(std::shared_ptr<lib::http::RoundTripper> base, OriginHeaders by_origin)
      : base_(std::move(base)), by_origin_(std::move(by_origin)) {}
  Result<lib::http::Response> RoundTrip(const lib::http::Request& req) override;

 private:
  std::shared_ptr<lib::http::RoundTripper> base_;
  OriginHeaders by_origin_;
};

}  // namespace quarn::httpx
