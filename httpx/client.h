// The HTTP clients of the whole program.
//
// New builds a client with a transport of its own, configured the same way
// for every outbound call: the proxies handed in (from the start-up
// variables; none: direct), 10 s to connect and
// shake hands, 30 s keep-alive, HTTP/2 on TLS, up to 256 idle connections
// kept for 90 s, a 1 s wait for "100 Continue", at most 10 redirects, and
// transparent gzip unless the caller sets Accept-Encoding. SharedClient is
// one direct client with a 30 s overall time-out, for the parts built
// without the program's clients (tests, benchmarks).
// Clients are safe for use from many threads at once.
#pragma once

#include "lib/base/format.h"
#include "lib/http/http.h"

namespace quarn::httpx {

using lib::http::ClientPtr;

// A client whose whole exchange (connect, redirects, body) is limited to
// timeout; zero means no limit.
ClientPtr New(Duration timeout, lib::http::ProxyConfig proxies = {});

// New(30 s), made once and never destroyed.
const ClientPtr& SharedClient();

}  // namespace quarn::httpx
