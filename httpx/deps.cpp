// The program's own dependencies.

#include "httpx/deps.h"

#include <chrono>
#include <utility>

#include "httpx/client.h"

namespace quarn::httpx {

Deps WithProgramDefaults(Deps d) {
  if (!d.search || !d.docs || !d.pages) {
    // One connection pool for the searches and the page fetches.
    const lib::http::ClientPtr shared = New(std::chrono::seconds(30), d.proxies);
    if (!d.search) d.search = shared;
    if (!d.docs) d.docs = shared;
    if (!d.pages) d.pages = shared;
  }
  // The code searches stream, so their client has no overall limit.
  if (!d.code) d.code = New(lib::base::Duration::zero(), d.proxies);
  if (!d.warn) d.warn = lib::base::StderrWrite;
  if (!d.steady) d.steady = lib::base::Clock::now;
  return d;
}

}  // namespace quarn::httpx
