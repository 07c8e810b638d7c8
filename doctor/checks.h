// The doctor's pieces below Run, for its own tests: the check list, the
// automatic chain's summary and the probes of the local resources.
//
// Thread safety: runPlanned calls every probe at once, each on its own
// thread, so a probe must be safe beside the others; it returns once all
// have answered. The other functions keep no state of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doctor/doctor.h"

namespace quarn::doctor {

// One check to run, built before any probe starts.
struct plannedCheck {
  Duration min_timeout{0};  // the least time-out the probe gets
  std::string surface;
  std::string backend;
  bool required = false;
  std::function<health::Verdict(const Context&)> probe;
};

// The checks in Run's order; a backend row's probe uses its registry's
// client from deps.
std::vector<plannedCheck> planChecks(const settings::Config& cfg, const httpx::Deps& deps);

// Runs the planned checks at once, each within max(timeout, minTimeout); the
// results keep the planned checks' order.
std::vector<Check> runPlanned(const Context& ctx, const std::vector<plannedCheck>& planned,
                              Duration timeout);

// With `backend` "auto", the chain's summary put first; else checks as given.
std::vector<Check> withAutoChainCheck(const settings::Config& cfg, std::vector<Check> checks);
health::Verdict summarizeAutoChain(const std::vector<std::string>& chain,
                                   const std::vector<Check>& checks);
std::string searchOrderDetail(const std::vector<std::string>& search_order);

// The local probes. checkBrowser launches the browser once when running as
// root (chromium refuses to start as root without --no-sandbox), bounded by
// ctx; the others ignore their context (the store's lock wait bounds them).
health::Verdict checkBrowser(const Context& ctx, const std::string& setting,
                             const std::vector<std::string>& child_env);
// external: a converter command is configured instead of the built-in
// reader; data_dir: where poppler looks for its character maps.
health::Verdict checkPDFReader(bool external, std::string_view data_dir);
health::Verdict checkCookieFile(const std::string& path, const lib::base::Environment& env);
// The page cache and the tag index at the places env names.
health::Verdict checkCache(const lib::base::Environment& env);
health::Verdict checkTags(const lib::base::Environment& env);

// Whether checkBrowser will launch the browser (then its check gets the
// browser's start time as its least time-out).
bool browserCheckStarts(const std::string& setting);

}  // namespace quarn::doctor
