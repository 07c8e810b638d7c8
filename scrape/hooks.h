// The replaceable parts of a Scraper, for tests, benchmarks and the
// program's own environment.
//
// Thread safety: a Hooks is a value fixed before its Scraper serves tasks;
// the functions and budgets it holds are called from all those tasks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extract/pdf.h"
#include "lib/base/error.h"
#include "lib/base/stderr.h"
#include "lib/base/sync.h"
#include "lib/http/http.h"
#include "scrape/browser.h"

namespace quarn::scrape {

// Replaceable parts, for tests and benchmarks; every empty member takes the
// program's own.
struct Hooks {
  lib::http::ClientPtr client;                       // the shared client
  std::shared_ptr<const extract::PDFExtractor> pdf;  // overrides built-in and external
  BrowserFactory browser_factory;                    // NewBrowserConnOptions
  std::function<Result<std::string>(const std::string&)> resolve_browser;  // ResolveBrowserBin
  // The environment of child processes (the browser, the PDF converter):
  // the program passes its scrubbed one (ApplyDeps); empty: no variables.
  std::function<std::vector<std::string>()> environ;
  std::string user_agent_version = "dev";  // the release named by the default User-Agent
  // Where warnings and notices go (browser fallbacks, shells, a browser
  // that did not start); empty: standard error.
  lib::base::TextSink warn;
  // The memory of the page trees parsed and extracted at once by every
  // caller of the Scraper (a batch's workers, concurrent tool calls), as
  // TreeCost estimates it; empty: a budget of kExtractBudget.
  std::shared_ptr<lib::base::MemoryBudget> extract_budget;
  // The response bodies read and held at once by every caller of the
  // Scraper, from the read to the end of their page's extraction; empty: a
  // budget of kFetchBudget.
  std::shared_ptr<lib::base::MemoryBudget> fetch_budget;
};

}  // namespace quarn::scrape
