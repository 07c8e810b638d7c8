// The entry's pieces that its tests read; not part of the package's
// interface.
//
// Thread safety: a pure function.
#pragma once

#include <string>

#include "lib/url/url.h"

namespace quarn::extract {

// The link base of a page: "" without a host, else the URL written out
// whole, with "https" when it has no scheme.
std::string linkBase(const lib::url::URL& u);

}  // namespace quarn::extract
