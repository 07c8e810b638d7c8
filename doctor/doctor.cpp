/*
 * Runs the health checks of the search, code and docs backends and of the local resources, and
 * reports one result for each. Run first plans the checks from the configuration, then probes them
 * all at once, then puts a summary of the automatic search chain in front if that mode is set, and
 * last redacts secrets from the details. Planning starts no probe: each planned check carries a
 * function that holds its own copy or share of what it needs, because it is called later on
 * another thread.
 */
#include "doctor/doctor.h"

#include <chrono>
#include <map>

#include "code/code.h"
#include "config/config.h"
#include "docs/docs.h"
#include "doctor/checks.h"
#include "extract/pdf.h"
#include "httpx/redact.h"
#include "lib/base/strings.h"
#include "lib/base/sync.h"
#include "scrape/browser.h"
#include "search/auto.h"
#include "search/search.h"

namespace quarn::doctor {

namespace json = lib::json;
using lib::base::Sprintf;

// A skipped check is not bad, so a backend without a probe does not count as a failure. Every
// other status but OK does.
bool Check::Bad() const {
  return status != health::StatusOK && status != health::StatusSkipped;
}

const json::Record<Check>& JsonRecord(const Check*) {
  // "blocking" is computed from the check when written, and its setter does nothing, so a value
  // read from JSON is ignored.
  static const json::Record<Check> r(
      "doctor.Check",
      {
          json::Field("surface", &Check::surface),
          json::Field("backend", &Check::backend),
          json::Field("status", &Check::status),
          json::Field("detail", &Check::detail, json::kOmitEmpty),
          json::Field("latency_ms", &Check::latency_ms),
          json::FieldFn<bool, Check>(
              "blocking", [](const Check& c) { return c.Blocking(); }, [](Check&, bool) {}),
      });
  return r;
}

namespace {

// Every configured secret (the values of the providers' secret settings and
// the header values), so that no probe detail can carry one. Tokens found
// elsewhere (the gh tool) are redacted by their own probe.
struct secretRedactor {
  httpx::Redactor values;
  httpx::Redactor headers;
  // The text passes through both redactors in turn, so a detail that holds both a key and a header
  // value loses both.
  std::string String(std::string_view text) const { return headers.String(values.String(text)); }
};

secretRedactor redactorFor(const settings::Config& cfg) {
  std::vector<std::string> secrets;
  for (const auto& s : config::ProviderSettings()) {
    if (!s.secret) continue;
    // One setting can yield several keys, and each has to be redacted by itself.
    for (auto& k : s.Keys(cfg)) secrets.push_back(std::move(k));
  }
  return {httpx::NewValueRedactor(secrets), httpx::NewRedactor(cfg.http_headers)};
}

std::string joinArrow(const std::vector<std::string>& names) {
  return lib::base::Join(names, " \u2192 ");
}

}  // namespace

std::vector<plannedCheck> planChecks(const settings::Config& config, const httpx::Deps& deps) {
  // The probes outlive this call, so they share ownership of a copy instead of referring to the
  // caller's configuration.
  auto shared = std::make_shared<const settings::Config>(config);
  const settings::Config& cfg = *shared;
  // The rows' probes share one copy of the configuration and their
  // registry's client.
  auto backendProbe =
      [&](const auto& probe,
          const lib::http::ClientPtr& client) -> std::function<health::Verdict(const Context&)> {
    // An empty function stands for "no probe"; runPlanned turns it into a skipped check.
    if (!probe) return {};
    // Captures by value, unlike the enclosing lambda, whose references end with planChecks.
    return [probe, client, shared](const Context& ctx) { return probe(ctx, client, *shared); };
  };
  std::vector<plannedCheck> out;
  // One backend row of a registry; the three registries' rows share the shape.
  auto addRow = [&](const char* surface, const auto& p, Duration min_timeout,
                    const lib::http::ClientPtr& client) {
    out.push_back(
        plannedCheck{min_timeout, surface, p.id, p.Required(cfg), backendProbe(p.probe, client)});
  };
  // Only search rows bring a least time-out of their own; code and docs rows pass zero, which
  // leaves the caller's time-out in force.
  for (const auto& p : search::Providers()) addRow("search", p, p.min_probe_timeout, deps.search);
  for (const auto& p : code::Providers()) addRow("code", p, Duration::zero(), deps.code);
  for (const auto& p : docs::Providers())
    if (!p.hidden) addRow("docs", p, Duration::zero(), deps.docs);
  const std::string& browser = cfg.browser;
  plannedCheck b;
  if (browserCheckStarts(browser)) b.min_timeout = scrape::kBrowserStartCheckTimeout;
  b.surface = "browser";
  b.backend = browser.empty() ? "none" : browser;
  b.required = !browser.empty();
  // Although browser is a reference here, the capture copies the string, so the probe does not
  // depend on this function's locals.
  b.probe = [browser, env = deps.environ](const Context& ctx) {
    return checkBrowser(ctx, browser, env);
  };
  out.push_back(std::move(b));

  const bool external_pdf = !cfg.external_pdf_to_md_converter_command.empty();
  out.push_back(plannedCheck{
      {}, "pdf", external_pdf ? "external" : "built-in", false, [external_pdf](const Context&) {
        return checkPDFReader(external_pdf, extract::kPopplerDataDir);
      }});

  const std::string& jar = cfg.cookie_file;
  out.push_back(
      plannedCheck{{}, "cookies", "jar", !jar.empty(), [jar, env = cfg.Env()](const Context&) {
                     return checkCookieFile(jar, env);
                   }});
  // The cache is marked required and the tags below are not, although both use the same kind of
  // store.
  out.push_back(
      plannedCheck{{}, "cache", std::string(kStoreKind), true, [env = cfg.Env()](const Context&) {
                     return checkCache(env);
                   }});
  out.push_back(
      plannedCheck{{}, "tags", std::string(kStoreKind), false, [env = cfg.Env()](const Context&) {
                     return checkTags(env);
                   }});
  return out;
}

std::vector<Check> runPlanned(const Context& ctx, const std::vector<plannedCheck>& planned,
                              Duration timeout) {
  // Sized up front so that each thread writes only its own slot. That needs no lock and keeps the
  // planned order whichever probe ends first.
  std::vector<Check> slots(planned.size());
  // Every check at once, each with its own time-out; an ended ctx still
  // asks each one, which then answers with the context's error.
  lib::base::ParallelFor(lib::base::Background(), planned.size(), 0, [&](size_t i) {
    const plannedCheck& s = planned[i];
    // The larger value wins: with a time-out of 5 s, a check that needs at least 20 s gets 20 s,
    // and one with a minimum of zero gets 5 s. The context derives from ctx, so cancelling the
    // whole run reaches every probe.
    auto [probe_ctx, cancel] = lib::base::WithTimeout(ctx, std::max(timeout, s.min_timeout));
    auto start = std::chrono::steady_clock::now();
    health::Verdict v =
        s.probe ? s.probe(probe_ctx) : health::Verdict{health::StatusSkipped, "no health probe"};
    auto elapsed = std::chrono::steady_clock::now() - start;
    cancel();
    // The latency is cut to whole milliseconds, so a probe that took 1.9 ms shows 1.
    slots[i] = Check{s.surface,
                     s.backend,
                     std::move(v.status),
                     std::move(v.detail),
                     std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                     s.required};
  });
  return slots;
}

health::Verdict summarizeAutoChain(const std::vector<std::string>& chain,
                                   const std::vector<Check>& checks) {
  if (chain.empty())
    return {health::StatusMisconfigured, "no usable providers in the fallback chain"};
  // Points into checks, which does not change while the map lives. emplace keeps the first entry
  // if a backend appears twice.
  std::map<std::string, const Check*, std::less<>> search;
  for (const auto& c : checks)
    if (c.surface == "search") search.emplace(c.backend, &c);
  std::vector<std::string> healthy;
  // Walks the chain and not the checks, so healthy keeps the chain's order and its first entry is
  // the provider named as serving. With chain a, b, c and only a failing, the text is "b serving,
  // 2 of 3 providers healthy (a → b → c)". A provider without a check counts as not healthy.
  for (const auto& id : chain) {
    auto it = search.find(id);
    if (it != search.end() && it->second->status == health::StatusOK) healthy.push_back(id);
  }
  if (!healthy.empty()) {
    return {health::StatusOK, Sprintf("%s serving, %d of %d providers healthy (%s)", healthy[0],
                                      healthy.size(), chain.size(), joinArrow(chain))};
  }
  return {health::StatusUnreachable,
          Sprintf("no provider in the chain answered (%s)", joinArrow(chain))};
}

// Tells apart two causes of an empty chain: an order that cannot be normalized, and a valid one
// with no usable provider. The second shows the order as configured, not as normalized.
std::string searchOrderDetail(const std::vector<std::string>& search_order) {
  auto normalized = search::NormalizeSearchOrder(search_order);
  if (!normalized) return "invalid search_order: " + normalized.error().Message();
  return Sprintf("no usable providers in search_order (%s)", joinArrow(search_order));
}

std::vector<Check> withAutoChainCheck(const settings::Config& cfg, std::vector<Check> checks) {
  if (cfg.backend != "auto") return checks;
  auto chain = search::AutoChainNames(cfg);
  health::Verdict v = summarizeAutoChain(chain, checks);
  // Only the detail is replaced; the misconfigured status from the summary stays.
  if (chain.empty() && !cfg.search_order.empty()) v.detail = searchOrderDetail(cfg.search_order);
  // Added after the summary is made, from results already at hand, so its latency is 0. It is
  // marked required because the configuration chose "auto".
  checks.insert(checks.begin(), Check{"search", "auto", v.status, v.detail, 0, true});
  return checks;
}

std::vector<Check> Run(const Context& ctx, const settings::Config& cfg, Duration timeout,
                       const httpx::Deps& deps) {
  // Zero or a negative time-out means the default, not an immediate expiry.
  if (timeout <= Duration::zero()) timeout = kDefaultTimeout;
  auto checks = withAutoChainCheck(cfg, runPlanned(ctx, planChecks(cfg, deps), timeout));
  const secretRedactor redact = redactorFor(cfg);
  // Redaction comes last so that it also covers the summary row, whose detail may quote configured
  // text.
  for (auto& c : checks) c.detail = redact.String(c.detail);
  return checks;
}

}  // namespace quarn::doctor
