// The user's per-user folders by the XDG rules (as Go's os.UserCacheDir and
// os.UserConfigDir define them).
#pragma once

#include <string>

#include "lib/base/error.h"

namespace quarn::cache {

namespace base = lib::base;

// $XDG_CACHE_HOME (must be absolute), else $HOME/.cache.
Result<std::string> UserCacheDir();
// $XDG_CONFIG_HOME (must be absolute), else $HOME/.config.
Result<std::string> UserConfigDir();

}  // namespace quarn::cache
