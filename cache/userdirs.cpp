/*
 * Resolves a per-user folder from an XDG variable, falling back to a folder under $HOME; the two
 * public functions differ only in the names they pass.
 */
#include "cache/userdirs.h"

#include <cstdlib>

namespace quarn::cache {

namespace {

Result<std::string> XdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  std::string dir = v != nullptr ? v : "";
  if (dir.empty()) {
    const char* home = std::getenv("HOME");
    // An empty $HOME counts as unset; otherwise the result would be /.cache, at the root.
    if (home == nullptr || *home == '\0')
      return Fail(base::NewError(std::string("neither $") + var + " nor $HOME are defined"));
    return std::string(home) + "/" + fallback;
  }
  if (dir[0] != '/') return Fail(base::NewError(std::string("path in $") + var + " is relative"));
  return dir;
}

}  // namespace

Result<std::string> UserCacheDir() {
  return XdgDir("XDG_CACHE_HOME", ".cache");
}
Result<std::string> UserConfigDir() {
  return XdgDir("XDG_CONFIG_HOME", ".config");
}

}  // namespace quarn::cache
