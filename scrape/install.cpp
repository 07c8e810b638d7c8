/*
 * Puts a pinned browser build into the user's cache folder and returns the path of its executable.
 * InstallBrowser supplies the real pieces, a client that follows the environment's proxies, the
 * pinned build and standard error, and InstallBrowserWith does the work with whatever it is given.
 * That work runs in a fixed order: find the cache folder, require a build, clear that build's old
 * folder, then download.
 */
#include "scrape/install.h"

#include <utility>

#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/stderr.h"

namespace quarn::scrape {

namespace base = lib::base;

const Error ErrNoPinnedBrowser = base::NewError(
    "this build of quarn has no pinned browser to download (a build pins one with "
    "QUARN_BROWSER_URL and QUARN_BROWSER_SHA256): install your distribution's chromium package "
    "(for example: apt install chromium) and point the browser setting at it: quarn config set "
    "browser chromium");

Result<std::string> InstallBrowserWith(const Context& ctx, const base::Environment& env,
                                       const std::optional<lib::cdp::BrowserBuild>& build,
                                       const lib::http::Client& client,
                                       const lib::base::TextSink& progress) {
  auto cache = base::UserCacheDir(env);
  if (!cache) return Fail(base::Errorf("cache dir: %w", cache.error()));
  if (!build) return Fail(ErrNoPinnedBrowser);
  std::string root = base::filepath::Join({*cache, "quarn", "browser"});
  std::string dir = base::filepath::Join({root, build->name});
  // Clears only the folder named after this build; others below root stay. It happens before the
  // download, so a failed download leaves no earlier copy of this build to fall back on.
  if (Error e = base::RemoveAll(dir))
    return Fail(base::Errorf("clear browser cache %s: %w", dir, e));
  auto path = lib::cdp::Download(ctx, *build, root, client,
                                 [&](const std::string& line) { progress(line + "\n"); });
  if (!path)
    return Fail(base::Errorf(
        "download browser to %s: %w (remove that directory and retry, or point quarn at an "
        "existing Chrome with: quarn config set browser <path>)",
        root, path.error()));
  return path;
}

Result<std::string> InstallBrowser(const Context& ctx, const base::Environment& env) {
  // No overall limit: the archive is large; ctx bounds it.
  lib::http::TransportOptions opts;
  // The proxies come from the env passed in, the same one that determines the cache folder.
  opts.proxies = lib::http::ProxyConfigFrom(env);
  lib::http::Client client;
  client.transport = lib::http::NewTransport(std::move(opts));
  return InstallBrowserWith(ctx, env, lib::cdp::PinnedBuild(), client, base::StderrWrite);
}

}  // namespace quarn::scrape
