// The program's own dependencies.

#include "httpx/deps.h"

#include <utility>

#include "httpx/client.h"

namespace quarn::httpx {

Deps WithProgramDefaults(Deps d) {
  if (!d.search) d.search = SharedClient();
  if (!d.docs) d.docs = SharedClient();
  if (!d.code) {
    // Made once: the code searches share one streaming connection pool.
    static const lib::http::ClientPtr streaming = New(lib::base::Duration::zero());
    d.code = streaming;
  }
  if (!d.warn) d.warn = lib::base::StderrWrite;
  if (!d.steady) d.steady = lib::base::Clock::now;
  return d;
}

}  // namespace quarn::httpx
