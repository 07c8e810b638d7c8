// The HTTP clients of the code backends.
//
// The two streaming searches (grepapp, Sourcegraph) use clients without an
// overall time-out, bounded by their callers' contexts. Tests replace them
// with ScopedCodeClients before any search starts.
#pragma once

#include "lib/http/http.h"

namespace quarn::code {

lib::http::ClientPtr grepappClient();
lib::http::ClientPtr sourcegraphClient();

// Replaces both streaming clients for its lifetime (tests).
class ScopedCodeClients {
 public:
  explicit ScopedCodeClients(lib::http::ClientPtr client);
  ~ScopedCodeClients();
  ScopedCodeClients(const ScopedCodeClients&) = delete;
  ScopedCodeClients& operator=(const ScopedCodeClients&) = delete;

 private:
  lib::http::ClientPtr previous_;
};

}  // namespace quarn::code
