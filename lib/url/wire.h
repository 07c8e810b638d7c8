// The form of a URL that goes on the wire.
//
// A parsed URL keeps the host as it was written and prints a non-ASCII host
// percent-encoded (url.h): that form names the page in cache keys, crawl
// identities and output, and stays as it is. A request needs the form a
// resolver and a server understand: the host's internationalised labels in
// their ASCII ("xn--") form by UTS #46 (non-transitional processing, as
// browsers do), and every byte of the query that a request line cannot
// carry (spaces, controls, bytes above 0x7F) percent-encoded, as the path
// already is.
//
// Thread safety: plain functions without state, safe to call concurrently.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/url/url.h"

namespace quarn::lib::url {

// The host name without port in its ASCII form: an ASCII name unchanged, an
// IPv6 literal without brackets unchanged, a name with non-ASCII letters
// mapped and converted label by label. Fails with "invalid host name %q:
// <reason>" when the name has no ASCII form.
Result<std::string> ASCIIHostname(const URL& u);

// The URL as a request sends it: the ASCII host name (with the port kept),
// the query escaped as above, no fragment. Fails as ASCIIHostname does.
Result<std::string> WireString(const URL& u);

}  // namespace quarn::lib::url
