// quarn browser status and browser install.
#include "scrape/browser.h"

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "cmd/upkeep.h"
#include "config/config.h"
#include "lib/base/format.h"
#include "lib/cdp/download.h"
#include "scrape/install.h"

namespace quarn::cmd {

using lib::base::Sprintf;

// Reports trouble instead of failing: a browser that does not resolve or start becomes a "status:
// error" line and the command still returns no error, so a script has to read the text.
Error runBrowserStatus(const Startup& startup, Command& c, const Args&) {
  const std::string& setting = startup.config.browser;
  std::string out;
  if (setting.empty()) {
    out = "browser_config: (not set)\nstatus: disabled\n";
  } else {
    out = Sprintf("browser_config: %s\n", setting);
    auto path = scrape::ResolveBrowserBin(setting, startup.env.Get("PATH"));
    if (!path) {
      out += Sprintf("status: error (%v)\n", path.error());
    } else {
      out += Sprintf("browser_path: %s\n", *path);
      // As root a browser that resolves may still refuse to start.
      Error start;
      if (scrape::RunningAsRoot())
        start = scrape::CheckBrowserStarts(c.Ctx(), *path, startup.deps.environ);
      // start stays empty when not running as root, so "status: ok" then means only that the path
      // resolved, not that the browser was started.
      out += start ? Sprintf("status: error (%v)\n", start) : std::string("status: ok\n");
    }
  }
  (void)writeOut(c.Out(), out);  // plain output ignores write errors
  return {};
}

// The pinned build is checked before anything is announced or downloaded. Both messages wrap
// ErrNoPinnedBrowser with %w, so callers can still match it.
Error runBrowserInstall(const Startup& startup, Command& c, const Args&) {
  auto build = lib::cdp::PinnedBuild();
  if (!build) {
    // As root that chromium will also need --no-sandbox to start.
    if (scrape::RunningAsRoot())
      return lib::base::Errorf(
          "install failed: %w (running as root, chromium also needs --no-sandbox: "
          "quarn browser status shows the fix once it is configured)",
          scrape::ErrNoPinnedBrowser);
    return lib::base::Errorf("install failed: %w", scrape::ErrNoPinnedBrowser);
  }
  // Progress and the closing hint go through warn, so this command writes nothing to c.Out(). The
  // browser setting is left alone; the user runs the printed command to change it.
  startup.deps.warn("Downloading Chromium...\n");
  auto path = scrape::InstallBrowser(c.Ctx(), startup.env);
  if (!path) return lib::base::Errorf("install failed: %w", path.error());
  startup.deps.warn(
      Sprintf("Installed to: %s\nConfigure with: quarn config set browser %s\n", *path, *path));
  return {};
}

void addBrowserCommand(Command& root, const Startup& s) {
  auto& c = Sub(root, ops::kBrowser);
  auto& install = Sub(c, "install", "Download Chromium for headless rendering");
  install.run = withStartup(s, runBrowserInstall);
  // The same test as in runBrowserInstall, so the help describes the failure exactly when the
  // command is bound to fail.
  if (!lib::cdp::PinnedBuild())
    install.long_help =
        "Download Chromium for headless rendering.\n\nThis build pins no browser to download: "
        "the command names the distribution's\nchromium package to install instead and exits "
        "with code 1.";
  Sub(c, "status", "Check browser configuration and availability").run =
      withStartup(s, runBrowserStatus);
}

}  // namespace quarn::cmd
