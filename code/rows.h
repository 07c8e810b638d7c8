// Row builders of the code-search registry. Internal to the code package.
//
// Thread safety: each builder returns a fresh row and is called once, while
// the registry's table is built under its function-local static.
#pragma once

#include "code/code.h"

namespace quarn::code {

Provider grepappProvider();
Provider sourcegraphProvider();
Provider githubProvider();

}  // namespace quarn::code
