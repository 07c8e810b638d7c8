// A response body decoded from gzip as it is read.
//
// GzipBody reads the raw (compressed) body in pieces and inflates them
// straight into the caller's buffer, so the cost of a body is what its
// reader takes of it: a reader that stops at a size cap and closes the body
// stops the decoding there, however far the data would expand. Members
// that follow one another are read as one stream, as gzip allows; a
// stream cut short fails with "unexpected EOF", corrupt data with a
// "gzip:" or "flate:" error. Not safe for concurrent use (like any Body);
// Close may be called from another thread, as the raw body allows.
#pragma once

#include <memory>

#include "lib/http/http.h"

namespace quarn::lib::http {

std::shared_ptr<Body> GzipBody(std::shared_ptr<Body> raw);

}  // namespace quarn::lib::http
