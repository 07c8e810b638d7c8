// Row builders of the code-search registry. Internal to the code package.
#pragma once

#include "code/code.h"

namespace quarn::code {

Provider grepappProvider();
Provider sourcegraphProvider();
Provider githubProvider();

}  // namespace quarn::code
