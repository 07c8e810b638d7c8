// Whether a configured browser starts, and why chromium refuses to as root.
#include <unistd.h>

#include "lib/base/format.h"
#include "lib/cdp/launcher.h"
#include "scrape/browser.h"

namespace quarn::scrape {

namespace base = lib::base;

Error ExplainBrowserStart(const Error& err, const std::string& path) {
  if (!err || err.Message().find("without --no-sandbox") == std::string::npos) return err;
  return base::WrapError(
      base::Sprintf(
          "chromium refuses to start as root without --no-sandbox; run quarn as a non-root user "
          "(keeps chromium's sandbox), or point the browser setting at a wrapper script that "
          "adds the flag: printf '#!/bin/sh\\nexec %s --no-sandbox \"$@\"\\n' > "
          "/usr/local/bin/chromium-no-sandbox && chmod 755 /usr/local/bin/chromium-no-sandbox "
          "&& quarn config set browser /usr/local/bin/chromium-no-sandbox",
          path),
      {err});
}

Error CheckBrowserStarts(const Context& ctx, const std::string& path,
                         const std::vector<std::string>& env) {
  lib::cdp::Launcher l;
  l.Bin(path).Headless(true).Env(env).StartTimeout(kBrowserStartCheckTimeout);
  auto proc = l.Launch(ctx);
  if (!proc) return ExplainBrowserStart(base::Errorf("launch browser: %w", proc.error()), path);
  (*proc)->Kill(std::chrono::seconds(0));
  return {};
}

bool RunningAsRoot() {
  return ::geteuid() == 0;
}

}  // namespace quarn::scrape
