// Row builders of the web-search registry, one per backend source file.
// Internal to the search package.
//
// Thread safety: each builder returns a fresh row and is called once, while
// the registry's table is built under its function-local static.
#pragma once

#include "search/search.h"

namespace quarn::search {

Provider braveProvider();
Provider ddgProvider();
Provider searxngProvider();
Provider exaProvider();
Provider firecrawlProvider();
Provider keenableProvider();
Provider tavilyProvider();
Provider tinyfishProvider();
Provider parallelProvider();
Provider serpbaseProvider();
Provider degoogProvider();
Provider serplyProvider();
Provider youcomProvider();

}  // namespace quarn::search
